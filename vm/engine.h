// Engine records: Python functions, exception payloads, the outcomes
// of a loop run and of an in-loop call, and the temporary-roots guard.
//
// Value-stack layout during a call:
//   [ caller operands | released call slots | locals | operands ]
//                                           ^locals_base ^past the locals
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vm/code.h"
#include "vm/dict.h"
#include "vm/frame.h"
#include "vm/shape.h"
#include "vm/value.h"

namespace tessaran {

enum class EvalStatus : uint8_t { Returned, Yielded, Raised };

struct EvalOutcome {
  EvalStatus status;
  Value value;  // returned value, yielded value or exception
};

enum class CallOutcome : uint8_t { Continue, Raised };

// What one resumption of a generator gives back (also one step of
// delegation, where Returned means the subiterator finished and its result
// is in the Vm's delegate_result).
struct GeneratorStep {
  enum Kind : uint8_t { Returned, Yielded, Raised } kind;
  Value value;  // returned value, yielded value or exception
};

enum class ResumeMode : uint8_t { Send, Throw };

// The payload of a function object, built only by MakeFunction.
struct FunctionObject {
  // Members start from their initializers only: a value-initialized record
  // would be zero-filled first, a block fill on every function made.
  FunctionObject() {}

  std::vector<Value> defaults;
  std::vector<std::pair<Value, Value>> kwdefaults;
  std::vector<Value> closure;
  CodeRef code;
  Value globals = Value::undef();
  Value name = Value::undef();
  Value qualname = Value::undef();
  std::unique_ptr<PyDict> dict;  // absent until a first attribute is stored
  Value annotations = Value::none();
  // The argument count a call may bind by the short path (positional
  // arguments only, not resumable; cells of its own and a closure are
  // allowed), else -1.
  int32_t simple_argc = -1;
  // What a frame of the short path takes as its cells.
  enum class FrameCells : uint8_t { None, Closure, Own };
  FrameCells frame_cells = FrameCells::None;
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

struct ProfileEntry {
  const CodeObject* code;
  std::string name, filename;
  double self_ms = 0, total_ms = 0;
  uint32_t firstlineno = 0;
};

// Present only while profiling: time per code object, sampled every 64th
// instruction.
struct Profiler {
  std::vector<ProfileEntry> entries;
  double last_sample = 0;
  uint64_t samples = 0;
  uint32_t tick = 0;
};

// One step of an iterator: an item, exhausted, not handled inline (Slow), or
// a raised exception (in the item).
enum class IterStep : uint8_t { Item, Done, Slow, Raised };

// Which built-in construction a class's instances use (a call of the class
// dispatches on it); 36 is an ordinary class.
enum class BuiltinTypeTag : uint8_t {
  object = 0, type = 1, int_ = 2, bool_ = 3, float_ = 4, str = 5, bytes = 6, bytearray = 7,
  list = 8, tuple = 9, dict = 10, set = 11, frozenset = 12, none_type = 13, function = 14,
  module = 15, range = 16, slice = 17, property = 18, staticmethod = 19, classmethod = 20,
  exception = 21, template_ = 22, interpolation = 23, generator = 24, coroutine = 25,
  async_generator = 26, cell = 27, iterator = 28, not_implemented_type = 29, ellipsis = 30,
  owner = 31, signal = 32, memo = 33, effect = 34, render_effect = 35, ordinary = 36,
};

struct ClassCacheEntry {
  Value name = Value::undef();
  Value result = Value::undef();  // undef with a name set: absent from the MRO
};

// The record behind every object of kind type.
struct ClassObject {
  std::vector<Value> bases;
  std::vector<Value> mro;  // the class itself first
  PyDict dict;
  Value name;
  Value module = Value::none();
  // Look-up caches (this one, plain_init, instance_attrs): no roots (the
  // collector prunes them), so readers of a const class may refill them.
  mutable ClassCacheEntry cache[32];
  Value metaclass = Value::none();  // None: the metaclass is type
  uint32_t version = 0;
  mutable uint32_t cache_stamp = 0;
  // Vm::plain_init_for's answer, trusted while plain_init_stamp equals the
  // Vm's class version (0: not computed).
  mutable Value plain_init = Value::undef();
  mutable uint32_t plain_init_stamp = 0;
  // The most own attributes an instance of this class has held (capped), so
  // that new instances start with room for them.
  mutable uint32_t instance_attrs = 0;
  // The empty layout of this class's instances, made on the first (Vm-owned).
  mutable const Shape* root_shape = nullptr;
  // The classes whose MRO holds this one after themselves and whose caches
  // were filled: each adds itself to its bases' lists on its first fill, so
  // a store that only swaps a value here can drop just their entries of it.
  // Weak: the collector prunes the dead.
  mutable std::vector<Value> below;
  mutable uint32_t linked_mro = 0;  // the MRO length `below` was filled for
  BuiltinTypeTag tag = BuiltinTypeTag::ordinary;
};

}  // namespace tessaran
