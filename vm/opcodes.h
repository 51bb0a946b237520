// The instruction set: the one list every user of opcodes is generated from
// (enum, names, disassembler, stack-effect table, the loop's dispatch table).
// The numbers are stored in TBC2 files and must never change.
#pragma once

#include <cstdint>

namespace tessaran {

// How an instruction's argument is read.
enum class ArgKind : uint8_t {
  None,      // carries 0
  Const,     // index into constants
  Local,     // local slot (index into varnames)
  Deref,     // cell index: cellvars first, then freevars
  Name,      // index into names
  Target,    // absolute instruction index
  Count,     // an item, argument or piece count
  Depth,     // how deep below the top the target container sits (>= 1)
  Operator,  // BinaryOp / UnaryOp / CompareOp index
  Flags,     // bits whose meaning the instruction gives
};

// Where control goes after an instruction.
enum class Flow : uint8_t {
  Next,     // falls through to the next instruction
  Jump,     // only to the target
  Branch,   // either the next instruction or the target
  Exit,     // leaves the frame (return, raise)
};

// X(number, Name, ArgKind, Flow, pops, pushes, "stack effect")
// pops/pushes are expressions in the argument `a` and describe the path to
// the next instruction; the jump path of Branch instructions is given by
// jump_pushes() in code.cpp (only ForIter and the JumpIf*OrPop pair differ).
#define TESSARAN_OPCODES(X)                                                                  \
  X(0, Nop, None, Next, 0, 0, "none")                                                        \
  X(1, PopTop, None, Next, 1, 0, "x ->")                                                     \
  X(2, DupTop, None, Next, 1, 2, "x -> x x")                                                 \
  X(3, DupTopTwo, None, Next, 2, 4, "a b -> a b a b")                                        \
  X(4, RotTwo, None, Next, 2, 2, "a b -> b a")                                               \
  X(5, RotThree, None, Next, 3, 3, "a b c -> c a b")                                         \
  X(6, LoadConst, Const, Next, 0, 1, "-> constant")                                          \
  X(7, LoadFast, Local, Next, 0, 1, "-> value")                                              \
  X(8, StoreFast, Local, Next, 1, 0, "value ->")                                             \
  X(9, DeleteFast, Local, Next, 0, 0, "none")                                                \
  X(10, LoadDeref, Deref, Next, 0, 1, "-> value")                                            \
  X(11, StoreDeref, Deref, Next, 1, 0, "value ->")                                           \
  X(12, LoadClosure, Deref, Next, 0, 1, "-> cell")                                           \
  X(13, LoadGlobal, Name, Next, 0, 1, "-> value")                                            \
  X(14, StoreGlobal, Name, Next, 1, 0, "value ->")                                           \
  X(15, DeleteGlobal, Name, Next, 0, 0, "none")                                              \
  X(16, LoadName, Name, Next, 0, 1, "-> value")                                              \
  X(17, StoreName, Name, Next, 1, 0, "value ->")                                             \
  X(18, DeleteName, Name, Next, 0, 0, "none")                                                \
  X(19, LoadAttr, Name, Next, 1, 1, "obj -> value")                                          \
  X(20, StoreAttr, Name, Next, 2, 0, "value obj ->")                                         \
  X(21, DeleteAttr, Name, Next, 1, 0, "obj ->")                                              \
  X(22, BinarySubscr, None, Next, 2, 1, "container key -> value")                            \
  X(23, StoreSubscr, None, Next, 3, 0, "value container key ->")                             \
  X(24, DeleteSubscr, None, Next, 2, 0, "container key ->")                                  \
  X(25, BinaryOp, Operator, Next, 2, 1, "left right -> result")                              \
  X(26, InplaceOp, Operator, Next, 2, 1, "left right -> result")                             \
  X(27, UnaryOp, Operator, Next, 1, 1, "x -> result")                                        \
  X(28, CompareOp, Operator, Next, 2, 1, "left right -> result")                             \
  X(29, IsOp, Flags, Next, 2, 1, "a b -> bool")                                              \
  X(30, ContainsOp, Flags, Next, 2, 1, "item container -> bool")                             \
  X(31, Jump, Target, Jump, 0, 0, "none")                                                    \
  X(32, PopJumpIfFalse, Target, Branch, 1, 0, "x ->")                                        \
  X(33, PopJumpIfTrue, Target, Branch, 1, 0, "x ->")                                         \
  X(34, JumpIfFalseOrPop, Target, Branch, 1, 0, "x -> x (jumping) | x -> (not)")             \
  X(35, JumpIfTrueOrPop, Target, Branch, 1, 0, "x -> x (jumping) | x -> (not)")              \
  X(36, GetIter, None, Next, 1, 1, "iterable -> iterator")                                   \
  X(37, ForIter, Target, Branch, 1, 2, "iterator -> iterator item | iterator -> (exhausted)") \
  X(38, Call, Count, Next, (a) + 1, 1, "callable a1..an -> result")                          \
  X(39, CallKw, Count, Next, (a) + 2, 1, "callable a1..an names -> result")                  \
  X(40, CallEx, Flags, Next, 2 + ((a)&1), 1, "callable args [kwargs] -> result")            \
  X(41, MakeFunction, Flags, Next, 2 + std::popcount((a)&15u), 1,                             \
    "[annotations] [defaults] [kwdefaults] [closure] code name -> function")                 \
  X(42, BuildClass, Flags, Next, 2 + ((a)&0x7fffffffu) + ((a) >> 31), 1,                    \
    "body name b1..bn [keywords] -> class")                                                  \
  X(43, BuildTuple, Count, Next, (a), 1, "a1..an -> tuple")                                  \
  X(44, BuildList, Count, Next, (a), 1, "a1..an -> list")                                    \
  X(45, BuildSet, Count, Next, (a), 1, "a1..an -> set")                                      \
  X(46, BuildMap, Count, Next, 2 * (a), 1, "k1 v1..kN vN -> dict")                           \
  X(47, BuildSlice, Count, Next, (a) == 3 ? 3 : 2, 1, "start stop [step] -> slice")          \
  X(48, BuildString, Count, Next, (a), 1, "s1..sn -> str")                                   \
  X(49, ListAppend, Depth, Next, 1, 0, "list .. value -> list ..")                           \
  X(50, SetAdd, Depth, Next, 1, 0, "set .. value -> set ..")                                 \
  X(51, MapAdd, Depth, Next, 2, 0, "dict .. key value -> dict ..")                           \
  X(52, ListExtend, Depth, Next, 1, 0, "list .. iterable -> list ..")                        \
  X(53, SetUpdate, Depth, Next, 1, 0, "set .. iterable -> set ..")                           \
  X(54, DictUpdate, Depth, Next, 1, 0, "dict .. mapping -> dict ..")                         \
  X(55, ListToTuple, None, Next, 1, 1, "iterable -> tuple")                                  \
  X(56, UnpackSequence, Count, Next, 1, (a), "seq -> xn..x1")                                \
  X(57, UnpackEx, Flags, Next, 1, ((a)&0xffffu) + ((a) >> 16) + 1,                          \
    "seq -> after items, list, before items")                                                \
  X(58, FormatValue, Flags, Next, 1 + (((a) >> 2) & 1), 1, "value [spec] -> str")           \
  X(59, BuildInterpolation, Flags, Next, 2 + (((a) >> 2) & 1), 1,                            \
    "text value [spec] -> Interpolation")                                                    \
  X(60, BuildTemplate, Count, Next, (a) + 1, 1, "strings i1..in -> Template")                \
  X(61, ReturnValue, None, Exit, 1, 0, "value ->")                                           \
  X(62, Raise, Flags, Exit, (a) == 0 ? 0 : (a) == 1 ? 1 : 2, 0, "[exc [cause]] ->")          \
  X(63, Reraise, None, Exit, 1, 0, "exc ->")                                                 \
  X(64, PopExcept, Count, Next, 0, 0, "none")                                                \
  X(65, CheckExcMatch, None, Next, 2, 2, "exc cls -> exc bool")                              \
  X(66, WithExceptExit, Target, Jump, 2, 0, "exit exc ->")                                   \
  X(67, ImportName, Name, Next, 2, 1, "level fromlist -> module")                            \
  X(68, ImportFrom, Name, Next, 1, 2, "module -> module value")                              \
  X(69, ImportStar, None, Next, 1, 0, "module ->")                                           \
  X(70, YieldValue, None, Next, 1, 1, "value -> sent")                                       \
  X(71, YieldFrom, None, Next, 2, 1, "subiterator value -> result")                          \
  X(72, GetAwaitable, None, Next, 1, 1, "obj -> iterator")                                   \
  X(73, GetAIter, None, Next, 1, 1, "obj -> async iterator")                                 \
  X(74, GetANext, None, Next, 1, 2, "aiter -> aiter awaitable")                              \
  X(75, LoadBuildClass, None, Exit, 0, 0, "none")                                            \
  X(76, LoadMethod, Name, Next, 1, 2, "obj -> callable receiver")                            \
  X(77, CallMethod, Count, Next, (a) + 2, 1, "callable receiver a1..an -> result")           \
  X(78, RaiseAssertion, Flags, Exit, (a) == 1 ? 1 : 0, 0, "[message] ->")

enum class Opcode : uint8_t {
#define TESSARAN_OP_ENUM(num, name, ...) name = num,
  TESSARAN_OPCODES(TESSARAN_OP_ENUM)
#undef TESSARAN_OP_ENUM
};

inline constexpr int kOpcodeCount = 79;

// Static facts about one opcode, indexed by its number.
struct OpcodeInfo {
  const char* name;
  ArgKind arg;
  Flow flow;
  const char* effect;
};

extern const OpcodeInfo kOpcodeInfo[kOpcodeCount];

inline const char* opcode_name(Opcode op) { return kOpcodeInfo[static_cast<uint8_t>(op)].name; }

// Values popped and pushed on the path to the next instruction (for Branch
// instructions: the fall-through path); 64-bit so that no argument overflows.
int64_t stack_pops(Opcode op, uint32_t arg);
int64_t stack_pushes(Opcode op, uint32_t arg);
// Net pushes on the jump path of a Branch or Jump instruction, after its pops.
int64_t jump_pushes(Opcode op, uint32_t arg);

}  // namespace tessaran
