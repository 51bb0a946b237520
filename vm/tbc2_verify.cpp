// Load-time verification of code objects read from TBC2 files. The loop
// trusts its code (no operand or stack checks while dispatching), so code from
// outside must be proven well-formed here: every operand index within its
// table, every jump and handler inside the code, no path that falls off the
// end, and one operand-stack depth per instruction that never goes below the
// frame's operand base.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "vm/tbc2_format.h"

namespace tessaran::tbc2 {

namespace {

constexpr int64_t kMaxDepth = int64_t{1} << 32;

bool operand_ok(const RawCode& c, Opcode op, uint32_t arg) {
  switch (kOpcodeInfo[static_cast<uint8_t>(op)].arg) {
    case ArgKind::Const: return arg < c.constants.size();
    case ArgKind::Local: return arg < c.varnames.size();
    case ArgKind::Deref: return arg < c.cellvars.size() + c.freevars.size();
    case ArgKind::Name: return arg < c.names.size();
    case ArgKind::Target: return arg < c.instructions.size();
    case ArgKind::Depth: return arg >= 1;
    case ArgKind::Operator:
      switch (op) {
        case Opcode::UnaryOp: return arg <= 3;
        case Opcode::CompareOp: return arg <= 5;
        default: return arg <= 12;
      }
    default:
      if (op == Opcode::BuildSlice) return arg == 2 || arg == 3;
      return true;
  }
}

// Instructions exempt from the row-depth rule: they raise nothing, or
// (LoadFast) only an unbound-local error, for which the unwinder pads the
// stack. A return inside try-in-for pops the loop's iterator inside the
// protected range and then runs exactly these.
bool cannot_raise_below(Opcode op) {
  switch (op) {
    case Opcode::Nop: case Opcode::PopTop: case Opcode::DupTop: case Opcode::RotTwo:
    case Opcode::RotThree: case Opcode::LoadConst: case Opcode::LoadFast: case Opcode::StoreFast:
    case Opcode::Jump: case Opcode::ReturnValue: case Opcode::PopExcept:
      return true;
    default:
      return false;
  }
}

bool verify_one(const RawCode& c, std::string& error) {
  const size_t n = c.instructions.size();
  if (n == 0) {
    error = "code object has no instructions";
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const auto& ins = c.instructions[i];
    auto op = static_cast<Opcode>(ins.op);
    if (!operand_ok(c, op, ins.arg)) {
      error = fmt::format("bad operand {} of {} at instruction {}", ins.arg, opcode_name(op), i);
      return false;
    }
  }
  for (const auto& h : c.handlers) {
    if (h.start > h.end || h.end > n || h.handler >= n) {
      error = "bad exception table row";
      return false;
    }
  }
  for (const auto& p : c.cell_pairs) {
    if (p.local_slot >= c.varnames.size() || p.cell_index >= c.cellvars.size()) {
      error = "bad cell pair";
      return false;
    }
  }
  if (c.posonlyargcount > c.argcount) {
    error = "bad parameter counts";
    return false;
  }
  uint64_t params = uint64_t{c.argcount} + c.kwonlyargcount + ((c.flags & 1) ? 1 : 0) +
                    ((c.flags & 2) ? 1 : 0);
  if (params > c.varnames.size()) {
    error = "bad parameter counts";
    return false;
  }

  // Depth of the operand stack before each instruction; -1 = not reached yet.
  std::vector<int64_t> depth(n, -1);
  std::vector<uint32_t> work;
  auto reach = [&](size_t target, int64_t d, size_t from) -> bool {
    if (target >= n) {
      error = fmt::format("code runs past its end at instruction {}", from);
      return false;
    }
    if (d > kMaxDepth) {
      error = fmt::format("bad stack depth at instruction {}", target);
      return false;
    }
    if (depth[target] == -1) {
      depth[target] = d;
      work.push_back(static_cast<uint32_t>(target));
    } else if (depth[target] != d) {
      error = fmt::format("inconsistent stack depth at instruction {}", target);
      return false;
    }
    return true;
  };
  if (!reach(0, 0, 0)) return false;
  for (const auto& h : c.handlers)
    if (!reach(h.handler, int64_t{h.depth} + 1, h.handler)) return false;
  while (!work.empty()) {
    uint32_t i = work.back();
    work.pop_back();
    const auto& ins = c.instructions[i];
    auto op = static_cast<Opcode>(ins.op);
    int64_t d = depth[i];
    int64_t pops = stack_pops(op, ins.arg);
    if (pops > d || (kOpcodeInfo[ins.op].arg == ArgKind::Depth && d - pops < ins.arg)) {
      error = fmt::format("stack underflow at instruction {}", i);
      return false;
    }
    int64_t after = d - pops;
    switch (kOpcodeInfo[ins.op].flow) {
      case Flow::Next:
        if (!reach(i + 1, after + stack_pushes(op, ins.arg), i)) return false;
        break;
      case Flow::Jump:
        if (!reach(ins.arg, after + jump_pushes(op, ins.arg), i)) return false;
        break;
      case Flow::Branch:
        if (!reach(i + 1, after + stack_pushes(op, ins.arg), i)) return false;
        if (!reach(ins.arg, after + jump_pushes(op, ins.arg), i)) return false;
        break;
      case Flow::Exit: break;
    }
  }
  // An unwind cuts the stack down to a row's depth, never up to it: every
  // covered instruction must keep at least that many operands. Range minima
  // come from a segment tree so that many rows over long code stay cheap.
  size_t size = 1;
  while (size < n) size <<= 1;
  std::vector<int64_t> tree(2 * size, INT64_MAX);
  for (size_t i = 0; i < n; ++i) {
    if (depth[i] < 0) continue;
    const auto& ins = c.instructions[i];
    auto op = static_cast<Opcode>(ins.op);
    if (cannot_raise_below(op)) continue;
    // GetANext reads the async iterator in place: it never leaves the stack.
    int64_t kept = op == Opcode::GetANext ? 1 : 0;
    tree[size + i] = depth[i] - stack_pops(op, ins.arg) + kept;
  }
  for (size_t i = size - 1; i >= 1; --i) tree[i] = std::min(tree[2 * i], tree[2 * i + 1]);
  for (const auto& h : c.handlers) {
    int64_t low = INT64_MAX;
    for (size_t l = h.start + size, r = h.end + size; l < r; l >>= 1, r >>= 1) {
      if (l & 1) low = std::min(low, tree[l++]);
      if (r & 1) low = std::min(low, tree[--r]);
    }
    if (low < int64_t{h.depth}) {
      error = "bad exception table depth";
      return false;
    }
  }
  return true;
}

}  // namespace

bool verify_code(const RawCode& code, std::string& error) {
  if (!verify_one(code, error)) return false;
  for (const auto& sub : code.nested)
    if (!verify_code(*sub, error)) return false;
  return true;
}

}  // namespace tessaran::tbc2
