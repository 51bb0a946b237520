// Frame: one activation of a code object on the Vm's frame stack. Plain data;
// the interpreter loop owns its discipline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vm/value.h"

namespace tessaran {

struct CodeObject;

struct Frame {
  // Members start from their initializers only: a value-initialized Frame
  // would be zero-filled first, a slow block fill on every call.
  Frame() {}

  std::vector<Value> cells;           // cellvars' new cells, then closure cells
  std::vector<Value> saved_operands;  // a suspended generator's stack values
  // The running code. A function's frame reaches it through `function`
  // (which the collector keeps alive), so only frames without a function
  // hold a reference of their own; calls then copy no reference count.
  const CodeObject* code = nullptr;
  std::shared_ptr<CodeObject> code_owner;
  size_t locals_base = 0;             // value-stack index of local slot 0
  size_t operand_base = 0;            // locals_base + number of varnames
  Value globals;
  Value locals;                       // undef in plain function frames
  Value function;                     // undef for code run by run_code
  size_t exc_depth = 0;               // handled-exception height at entry
  size_t released = 0;                // call slots below locals_base
  uint32_t pc = 0;
  uint8_t constructor = 0;            // __init__ frame of an in-loop instantiation
  uint8_t generator = 0;              // a generator's: a yield suspends it in place
  // The generator a for loop of this run resumed in place (undef otherwise):
  // its yield, return or escaping exception goes back to that loop.
  Value inline_gen;
  // While suspended: the exceptions its handlers were handling (above
  // exc_depth), so a yield inside except or finally keeps them.
  std::vector<Value> saved_handled;
};

}  // namespace tessaran
