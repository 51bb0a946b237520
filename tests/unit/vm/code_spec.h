// Test-side description of a code object: built by hand in tests, then either
// written as a TBC2 image (write_tbc2) or turned into a runnable CodeObject
// directly (build_code, in builder.h). Nothing here is used by the runtime.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vm/opcodes.h"

namespace tessaran::test {

struct ConstSpec {
  enum Kind : uint8_t { None, True, False, Int, Float, Str, Bytes, Tuple, Code, Ellipsis, Undef };
  Kind kind = None;
  int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<ConstSpec> items;

  static ConstSpec none() { return {}; }
  static ConstSpec integer(int64_t v) { ConstSpec c; c.kind = Int; c.i = v; return c; }
  static ConstSpec real(double v) { ConstSpec c; c.kind = Float; c.f = v; return c; }
  static ConstSpec str(std::string v) { ConstSpec c; c.kind = Str; c.s = std::move(v); return c; }
  static ConstSpec bytes(std::string v) { ConstSpec c; c.kind = Bytes; c.s = std::move(v); return c; }
  static ConstSpec code(int64_t nested) { ConstSpec c; c.kind = Code; c.i = nested; return c; }
  static ConstSpec tuple(std::vector<ConstSpec> v) { ConstSpec c; c.kind = Tuple; c.items = std::move(v); return c; }
  static ConstSpec boolean(bool b) { ConstSpec c; c.kind = b ? True : False; return c; }
};

struct HandlerSpec { uint32_t start, end, handler, depth, handled_depth; };

struct CodeSpec {
  std::string name = "<module>", qualname = "<module>", filename = "test.py";
  uint32_t firstlineno = 1, argcount = 0, posonlyargcount = 0, kwonlyargcount = 0, flags = 0;
  std::vector<std::pair<Opcode, uint32_t>> code;
  std::vector<std::pair<uint32_t, uint32_t>> lines;  // (instruction index, line)
  std::vector<HandlerSpec> handlers;
  std::vector<std::string> names, varnames, cellvars, freevars;
  std::vector<std::pair<uint32_t, uint32_t>> cell_pairs;
  std::vector<CodeSpec> nested;
  std::vector<ConstSpec> constants;

  // Appends an instruction and returns its index (for jump targets).
  uint32_t emit(Opcode op, uint32_t arg = 0) {
    code.emplace_back(op, arg);
    return static_cast<uint32_t>(code.size() - 1);
  }
  uint32_t here() const { return static_cast<uint32_t>(code.size()); }
  void patch(uint32_t at, uint32_t arg) { code[at].second = arg; }
  // Marks the next instruction as coming from `line`.
  void line(uint32_t l) { lines.emplace_back(here(), l); }
  uint32_t konst(ConstSpec c) {
    constants.push_back(std::move(c));
    return static_cast<uint32_t>(constants.size() - 1);
  }
  uint32_t name_index(const std::string& n) { return index_of(names, n); }
  uint32_t local(const std::string& n) { return index_of(varnames, n); }

  static uint32_t index_of(std::vector<std::string>& list, const std::string& n) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == n) return static_cast<uint32_t>(i);
    list.push_back(n);
    return static_cast<uint32_t>(list.size() - 1);
  }
};

// Writes the spec as a TBC2 image following the writer rules (string table in
// first-use order, shortest varints, line and exception rows as deltas and
// lengths).
std::string write_tbc2(const CodeSpec& code);

// Primitive encoders, for hand-made malformed images.
void put_varint(std::string& out, uint64_t v);
void put_zigzag(std::string& out, int64_t v);

}  // namespace tessaran::test
