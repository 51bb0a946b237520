// Tables generated from the opcode list.
#include "vm/opcodes.h"

#include <bit>

namespace tessaran {

// Expands the opcode list into a table of static facts and switches that compute stack effects.
// Table entries land by position, not by their number, so the list must stay in ascending order
// without gaps.
const OpcodeInfo kOpcodeInfo[kOpcodeCount] = {
#define TESSARAN_OP_INFO(num, name, kind, flow, pops, pushes, effect) \
  {#name, ArgKind::kind, Flow::flow, effect},
    TESSARAN_OPCODES(TESSARAN_OP_INFO)
#undef TESSARAN_OP_INFO
};

int64_t stack_pops(Opcode op, uint32_t arg) {
  switch (op) {
#define TESSARAN_OP_POPS(num, name, kind, flow, pops, pushes, effect) \
  case Opcode::name: {                                                 \
    [[maybe_unused]] uint32_t ua = arg;                                \
    return static_cast<int64_t>(pops);                                 \
  }
// The list's expressions are written in terms of a, so this alias must be in force while the cases
// expand.
#define a ua
    TESSARAN_OPCODES(TESSARAN_OP_POPS)
#undef a
#undef TESSARAN_OP_POPS
  }
  return 0;
}

// UnpackEx with arg 0x20001 pushes 1 + 2 + 1 = 4.
int64_t stack_pushes(Opcode op, uint32_t arg) {
  switch (op) {
#define TESSARAN_OP_PUSHES(num, name, kind, flow, pops, pushes, effect) \
  case Opcode::name: {                                                   \
    [[maybe_unused]] uint64_t ua = arg;                                  \
    return static_cast<int64_t>(pushes);                                 \
  }
#define a ua
    TESSARAN_OPCODES(TESSARAN_OP_PUSHES)
#undef a
#undef TESSARAN_OP_PUSHES
  }
  return 0;
}

int64_t jump_pushes(Opcode op, uint32_t) {
  switch (op) {
    // stack_pops already counts x as popped, so 1 - 1 leaves the depth unchanged when jumping.
    case Opcode::JumpIfFalseOrPop:
    case Opcode::JumpIfTrueOrPop: return 1;  // keeps x
    default: return 0;  // ForIter pops the iterator; the others pop their operands
  }
}

}  // namespace tessaran
