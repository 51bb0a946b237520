// Code object queries and the disassembler.
#include "vm/code.h"

#include <algorithm>

#include <fmt/format.h>

namespace tessaran {

uint32_t line_of(const CodeObject& code, uint32_t index) {
  const auto& rows = code.line_table;
  // A long function's rows are searched by halves when they are in order
  // (unwinding asks once per frame it passes); the answer is the scan's.
  if (rows.size() > 8) {
    if (code.line_order == 0)
      code.line_order = std::is_sorted(rows.begin(), rows.end(),
                                       [](const LineTableEntry& a, const LineTableEntry& b) {
                                         return a.index < b.index;
                                       })
                            ? 1
                            : -1;
    if (code.line_order > 0) {
      auto past = std::upper_bound(rows.begin(), rows.end(), index,
                                   [](uint32_t i, const LineTableEntry& row) { return i < row.index; });
      return past == rows.begin() ? code.firstlineno : std::prev(past)->line;
    }
  }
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

uint32_t compute_frame_size(const CodeObject& code) {
  // Depth before each instruction (-1: not reached). Paths that join at
  // different depths keep the larger, so the answer is an upper bound even
  // for code no verifier has seen; the cap stops a path that grows forever.
  constexpr int64_t kCap = int64_t{1} << 24;
  const size_t n = code.instructions.size();
  std::vector<int64_t> depth(n, -1);
  std::vector<uint32_t> work;
  int64_t peak = 0;
  auto reach = [&](size_t target, int64_t d) {
    if (target >= n || d <= depth[target]) return;
    depth[target] = std::min(d, kCap);
    work.push_back(static_cast<uint32_t>(target));
  };
  reach(0, 0);
  for (const auto& h : code.exception_table) reach(h.handler, int64_t{h.depth} + 1);
  while (!work.empty()) {
    const uint32_t i = work.back();
    work.pop_back();
    const Instruction ins = code.instructions[i];
    const int64_t d = depth[i];
    const int64_t after = std::max<int64_t>(d - stack_pops(ins.op, ins.arg), 0);
    const int64_t next = after + stack_pushes(ins.op, ins.arg);
    peak = std::max({peak, d, next});
    switch (kOpcodeInfo[static_cast<uint8_t>(ins.op)].flow) {
      case Flow::Next: reach(i + 1, next); break;
      case Flow::Jump: reach(ins.arg, after + jump_pushes(ins.op, ins.arg)); break;
      case Flow::Branch:
        reach(i + 1, next);
        reach(ins.arg, after + jump_pushes(ins.op, ins.arg));
        break;
      case Flow::Exit: break;
    }
  }
  return static_cast<uint32_t>(std::min<int64_t>(peak, kCap) + int64_t(code.varnames.size()));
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
