// The runtime instance (engine stand-in until the runtime base lands): heap,
// interned names, builtins, exception classes, the host, and the engine's
// members (vm_engine.inc).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vm/frame.h"
#include "vm/heap.h"
#include "vm/value.h"

namespace tessaran {

struct VmResult {
  bool error = false;
  Value value;
  static VmResult ok(Value v) { return {false, v}; }
  static VmResult err(Value v) { return {true, v}; }
  bool is_err() const { return error; }
};

class Host {
 public:
  virtual ~Host() = default;
  virtual void write_stdout(std::string_view) {}
  virtual void write_stderr(std::string_view) {}
  virtual double now_ms();
};

enum class ExcClass : uint8_t {
  BaseException, Exception, TypeError, ValueError, KeyError, IndexError, AttributeError,
  RuntimeError, NotImplementedError, StopIteration, StopAsyncIteration, ZeroDivisionError,
  ArithmeticError, LookupError, NameError, UnboundLocalError, ImportError, ModuleNotFoundError,
  AssertionError, OverflowError, OSError, UnicodeError, RecursionError, TimeoutError,
  GeneratorExit, SyntaxError, CancelledError, KeyboardInterrupt, SystemExit, Warning,
  DeprecationWarning, UserWarning,
};
inline constexpr int kExcClassCount = 32;

enum class StaticName : uint8_t { Init, New, Call };

struct ClassObject {
  Value name;
  std::vector<Value> bases;
  std::vector<Value> mro;  // the class itself first
  PyDict dict;
};

struct ProfileEntry {
  const CodeObject* code;
  std::string qualname, filename;
  double self_ms = 0, total_ms = 0;
  uint32_t firstlineno = 0;
};

struct Profiler {
  std::vector<ProfileEntry> entries;
  double last_sample = 0;
  uint64_t samples = 0;
  uint32_t tick = 0;
};

enum class IterStep : uint8_t { Item, Done, Slow, Raised };

class Vm {
 public:
  explicit Vm(std::unique_ptr<Host> host);
  static std::unique_ptr<Vm> create(std::unique_ptr<Host> host) {
    return std::make_unique<Vm>(std::move(host));
  }

  Heap heap;
  std::unique_ptr<Host> host;
  Value sys_modules;
  Value builtins;
  Value exc_classes[kExcClassCount];
  Value object_class;
  Value static_names[3];

  [[noreturn]] static void fatal(const char* what);

  // strings
  Value intern(std::string_view text);
  Value new_str(std::string_view text);
  Value new_str_owned(std::string text);
  Value permanent_str(std::string_view text);
  std::string debug_text(Value v);

  // objects
  Value alloc_permanent(HeapObject&& o);
  Value new_int(int64_t v);
  Value permanent_int(int64_t v);
  Value permanent_bytes(std::string_view b);
  Value permanent_tuple(std::vector<Value> items);
  Value permanent_code(CodeRef code);
  Value new_tuple(std::vector<Value> items);
  Value new_list(std::vector<Value> items);
  Value new_cell(Value v);
  Value cell_get(Value cell);
  bool cell_set(Value cell, Value v);
  Value new_slice(Value start, Value stop, Value step);
  Value new_template(Value strings, Value interps);
  Value new_range(int64_t start, int64_t stop, int64_t step);
  Value new_builtin_function(std::string_view name, NativeFn fn);
  Value new_class(std::string_view name, std::vector<Value> bases);
  Value new_instance(Value cls);
  Value new_module(std::string_view name);
  Value module_dict(Value module);
  bool is_tuple(Value v);
  size_t tuple_size(Value v);
  Value tuple_item(Value v, size_t i);
  bool is_class(Value v);
  std::span<const Value> class_mro(Value cls);
  bool is_exception(Value v);
  ExceptionObject& exception_object(Value v);
  FunctionObject& function_object(Value v);
  const CodeObject& function_code(Value v) { return *function_object(v).code; }
  std::pair<Value, Value> method_parts(Value m);
  Value staticmethod_target(Value v);
  Value exc_class(ExcClass c) { return exc_classes[static_cast<int>(c)]; }
  Value static_name(StaticName n) { return static_names[static_cast<int>(n)]; }
  void list_append_value(Value list, Value v);
  Value list_to_tuple(Value list);

  // dictionaries (built-in equality)
  Value new_dict_value();
  Value dict_get(Value dict, Value key);
  void dict_set(Value dict, Value key, Value value);
  Value dict_pop(Value dict, Value key);
  Value dict_get_text(Value dict, std::string_view key);
  void dict_set_text(Value dict, std::string_view key, Value value);
  uint32_t dict_version(Value dict);
  uint64_t dict_identity(Value dict);

  // semantics the loop calls into (ops.cpp, attr.cpp)
  VmResult binary_op(uint32_t op, Value l, Value r);
  VmResult inplace_op(uint32_t op, Value l, Value r);
  VmResult unary_op(uint32_t op, Value v);
  VmResult compare(uint32_t op, Value l, Value r);
  VmResult truth(Value v);
  bool is_identical(Value a, Value b) { return a == b; }
  VmResult contains(Value container, Value item);
  VmResult getattr(Value obj, Value name);
  VmResult setattr(Value obj, Value name, Value value);
  VmResult delattr(Value obj, Value name);
  VmResult load_method(Value obj, Value name, Value& callable, Value& receiver);
  VmResult getitem(Value c, Value k);
  VmResult setitem(Value c, Value k, Value v);
  VmResult delitem(Value c, Value k);
  VmResult iter(Value v);
  IterStep iter_next_inline(Value it, Value& item);
  IterStep iter_next(Value it, Value& item);
  VmResult collect_iterable(Value v);
  VmResult build_class(Value body, Value name, std::span<const Value> bases, Value keywords);
  VmResult instantiate(Value cls, std::span<const Value> args, std::span<const KwArg> kwargs);
  VmResult call_native(Value fn, std::span<const Value> args, std::span<const KwArg> kwargs);
  Value lookup_special(Value obj, Value name);
  Value plain_init_for(Value cls);
  Value type_of(Value v);
  std::string class_name(Value cls);
  std::string exception_str(Value exc);
  VmResult import_module(std::string_view name);

#include "vm/vm_engine.inc"

 private:
  struct SvHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Value, SvHash, std::equal_to<>> interned_;
  uint64_t next_dict_serial_ = 1;
  friend struct GcAccess;
};

}  // namespace tessaran
