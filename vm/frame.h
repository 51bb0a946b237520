// Engine records: frames, Python functions, exception payloads, the outcomes
// of a loop run and of an in-loop call, and the temporary-roots guard.
//
// Value-stack layout during a call:
//   [ caller operands | released call slots | locals | operands ]
//                                           ^locals_base ^operand_base
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vm/code.h"
#include "vm/dict.h"
#include "vm/value.h"

namespace tessaran {

struct Frame {
  std::vector<Value> cells;           // cellvars' new cells, then the closure
  std::vector<Value> saved_operands;  // only while a generator is suspended
  CodeRef code;
  size_t locals_base = 0;
  size_t operand_base = 0;
  Value globals = Value::undef();
  Value locals = Value::undef();    // mapping of the name instructions, or undef
  Value function = Value::undef();  // undef for run_code frames
  size_t exc_depth = 0;
  size_t released = 0;  // call slots below locals_base removed with the frame
  uint32_t pc = 0;
  bool constructor = false;  // return gives local 0 (the new instance)
};

enum class EvalStatus : uint8_t { Returned, Yielded, Raised };

struct EvalOutcome {
  EvalStatus status;
  Value value;   // returned value, yielded value or exception
  Frame frame;   // the suspended entry frame (Yielded only)
};

enum class CallOutcome : uint8_t { Continue, Raised };

// The payload of a function object, built only by MakeFunction.
struct FunctionObject {
  std::vector<Value> defaults;
  std::vector<std::pair<Value, Value>> kwdefaults;
  std::vector<Value> closure;
  CodeRef code;
  Value globals = Value::undef();
  Value name = Value::undef();
  Value qualname = Value::undef();
  std::unique_ptr<PyDict> dict;
  Value annotations = Value::none();
};

struct TracebackEntry {
  Value name;
  Value file;
  uint32_t line;
};

// The payload of an exception instance.
struct ExceptionObject {
  std::vector<Value> args;
  std::vector<TracebackEntry> traceback;  // innermost first
  PyDict attrs;
  Value cls = Value::undef();
  Value cause = Value::none();
  Value context = Value::none();
  bool suppress_context = false;
};

// Keeps values alive across anything that can run script code (and so reach
// a collection): pushes onto the Vm's temporary roots and truncates them back
// to the height it found when it goes out of scope, on every exit path.
class TempRoots {
 public:
  explicit TempRoots(std::vector<Value>& roots) : roots_(roots), mark_(roots.size()) {}
  TempRoots(const TempRoots&) = delete;
  TempRoots& operator=(const TempRoots&) = delete;
  ~TempRoots() { roots_.resize(mark_); }
  void push(Value v) { roots_.push_back(v); }
  template <typename It>
  void push(It first, It last) { roots_.insert(roots_.end(), first, last); }

 private:
  std::vector<Value>& roots_;
  size_t mark_;
};

}  // namespace tessaran
