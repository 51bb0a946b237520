// Code object queries and the disassembler.
#include "vm/code.h"

#include <fmt/format.h>

namespace tessaran {

uint32_t line_of(const CodeObject& code, uint32_t index) {
  uint32_t line = code.firstlineno;
  for (const auto& row : code.line_table) {
    if (row.index > index) break;
    line = row.line;
  }
  return line;
}

const ExceptionTableEntry* handler_for(const CodeObject& code, uint32_t index) {
  for (const auto& row : code.exception_table)
    if (row.start <= index && index < row.end) return &row;
  return nullptr;
}

uint32_t co_flags(const CodeObject& code) {
  uint32_t f = 0;
  if (code.flags & kCoVarargs) f |= 0x04;
  if (code.flags & kCoVarkw) f |= 0x08;
  if (code.flags & kCoGenerator) f |= 0x20;
  if (code.flags & kCoCoroutine) f |= 0x80;
  return f;
}

std::string disassemble(const CodeObject& code) {
  std::string out;
  for (size_t i = 0; i < code.instructions.size(); ++i) {
    const auto& ins = code.instructions[i];
    const auto& info = kOpcodeInfo[static_cast<uint8_t>(ins.op)];
    if (info.arg == ArgKind::None)
      out += fmt::format("{:4}  {}\n", i, info.name);
    else
      out += fmt::format("{:4}  {:<18} {}\n", i, info.name, ins.arg);
  }
  return out;
}

}  // namespace tessaran
