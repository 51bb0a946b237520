// The runtime instance and its object constructors (engine stand-in until
// the runtime base lands).
#include "vm/vm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tessaran {

double Host::now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

namespace {
uint64_t fnv1a(std::string_view s) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}
const char* const kExcNames[kExcClassCount] = {
    "BaseException", "Exception", "TypeError", "ValueError", "KeyError", "IndexError",
    "AttributeError", "RuntimeError", "NotImplementedError", "StopIteration",
    "StopAsyncIteration", "ZeroDivisionError", "ArithmeticError", "LookupError", "NameError",
    "UnboundLocalError", "ImportError", "ModuleNotFoundError", "AssertionError", "OverflowError",
    "OSError", "UnicodeError", "RecursionError", "TimeoutError", "GeneratorExit", "SyntaxError",
    "CancelledError", "KeyboardInterrupt", "SystemExit", "Warning", "DeprecationWarning",
    "UserWarning"};
// Parent of each exception class (index into the list; -1 = object).
const int kExcParent[kExcClassCount] = {-1, 0, 1, 1, 13, 13, 1, 1, 7, 1, 1, 12, 1, 1, 1, 14,
                                        1,  16, 1, 12, 1, 3, 7, 20, 0, 1, 0, 0, 0, 1, 29, 29};
}  // namespace

Value Heap::alloc(HeapObject&& o) {
  ++allocations;
  if (!free_list.empty()) {
    uint32_t i = free_list.back();
    free_list.pop_back();
    slots[i] = std::move(o);
    return Value::ref(i);
  }
  slots.push_back(std::move(o));
  return Value::ref(static_cast<uint32_t>(slots.size() - 1));
}

HeapObject& Heap::get(Value v) {
  if (!v.is_ref()) return slots[0];
  if (v.slot() >= slots.size()) Vm::fatal("heap reference beyond the slot array");
  return slots[v.slot()];
}

std::optional<std::string_view> Heap::as_str(Value v) {
  if (!v.is_ref()) return std::nullopt;
  HeapObject& o = get(v);
  if (o.kind != ObjectKind::Str) return std::nullopt;
  return std::string_view(o.text);
}

void Vm::fatal(const char* what) {
  std::fprintf(stderr, "fatal internal error: %s\n", what);
  std::abort();
}

Vm::Vm(std::unique_ptr<Host> h) : host(std::move(h)) {
  frames.reserve(64);
  stack.reserve(4096);
  static_names[0] = intern("__init__");
  static_names[1] = intern("__new__");
  static_names[2] = intern("__call__");
  sys_modules = new_dict_value();
  heap.permanent.push_back(sys_modules);
  builtins = new_dict_value();
  heap.permanent.push_back(builtins);
  object_class = new_class("object", {});
  heap.permanent.push_back(object_class);
  for (int i = 0; i < kExcClassCount; ++i) {
    Value base = kExcParent[i] < 0 ? object_class : exc_classes[kExcParent[i]];
    exc_classes[i] = new_class(kExcNames[i], {base});
    heap.permanent.push_back(exc_classes[i]);
    dict_set_text(builtins, kExcNames[i], exc_classes[i]);
  }
  dict_set_text(builtins, "object", object_class);
}

Value Vm::alloc_permanent(HeapObject&& o) {
  Value v = heap.alloc(std::move(o));
  heap.permanent.push_back(v);
  return v;
}

Value Vm::intern(std::string_view text) {
  auto it = interned_.find(text);
  if (it != interned_.end()) return it->second;
  HeapObject o;
  o.kind = ObjectKind::Str;
  o.text = std::string(text);
  o.hash = fnv1a(text);
  Value v = alloc_permanent(std::move(o));
  interned_.emplace(std::string(text), v);
  return v;
}

Value Vm::new_str(std::string_view text) {
  if (text.size() <= 1) return intern(text);
  HeapObject o;
  o.kind = ObjectKind::Str;
  o.text = std::string(text);
  o.hash = fnv1a(text);
  return heap.alloc(std::move(o));
}

Value Vm::new_str_owned(std::string text) {
  if (text.size() <= 1) return intern(text);
  HeapObject o;
  o.kind = ObjectKind::Str;
  o.hash = fnv1a(text);
  o.text = std::move(text);
  return heap.alloc(std::move(o));
}

Value Vm::permanent_str(std::string_view text) {
  Value v = new_str(text);
  heap.permanent.push_back(v);
  return v;
}

std::string Vm::debug_text(Value v) {
  if (v.is_small_int()) return fmt::format("int({})", v.as_small_int());
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_none()) return "None";
  if (v.is_undef()) return "<undef>";
  if (v.is_ref()) return fmt::format("obj#{}", v.slot());
  return fmt::format("float({})", v.as_double());
}

Value Vm::new_int(int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Value::small_int(static_cast<int32_t>(v));
  HeapObject o;
  o.kind = ObjectKind::Int;
  o.i = v;
  return heap.alloc(std::move(o));
}

Value Vm::permanent_int(int64_t v) {
  Value r = new_int(v);
  if (r.is_ref()) heap.permanent.push_back(r);
  return r;
}

Value Vm::permanent_bytes(std::string_view b) {
  HeapObject o;
  o.kind = ObjectKind::Bytes;
  o.text = std::string(b);
  return alloc_permanent(std::move(o));
}

Value Vm::permanent_tuple(std::vector<Value> items) {
  Value v = new_tuple(std::move(items));
  heap.permanent.push_back(v);
  return v;
}

Value Vm::permanent_code(CodeRef code) {
  HeapObject o;
  o.kind = ObjectKind::Code;
  o.code = std::move(code);
  return alloc_permanent(std::move(o));
}

Value Vm::new_tuple(std::vector<Value> items) {
  HeapObject o;
  o.kind = ObjectKind::Tuple;
  o.items = std::move(items);
  return heap.alloc(std::move(o));
}

Value Vm::new_list(std::vector<Value> items) {
  HeapObject o;
  o.kind = ObjectKind::List;
  o.items = std::move(items);
  return heap.alloc(std::move(o));
}

Value Vm::new_cell(Value v) {
  HeapObject o;
  o.kind = ObjectKind::Cell;
  o.a = v;
  return heap.alloc(std::move(o));
}

Value Vm::cell_get(Value cell) {
  HeapObject& o = heap.get(cell);
  return o.kind == ObjectKind::Cell ? o.a : Value::undef();
}

bool Vm::cell_set(Value cell, Value v) {
  HeapObject& o = heap.get(cell);
  if (o.kind != ObjectKind::Cell) return false;
  o.a = v;
  return true;
}

Value Vm::new_slice(Value start, Value stop, Value step) {
  HeapObject o;
  o.kind = ObjectKind::Slice;
  o.a = start;
  o.b = stop;
  o.c = step;
  return heap.alloc(std::move(o));
}

Value Vm::new_template(Value strings, Value interps) {
  HeapObject o;
  o.kind = ObjectKind::Template;
  o.a = strings;
  o.b = interps;
  return heap.alloc(std::move(o));
}

Value Vm::new_range(int64_t start, int64_t stop, int64_t step) {
  HeapObject o;
  o.kind = ObjectKind::Range;
  o.i = start;
  o.i2 = stop;
  o.i3 = step;
  return heap.alloc(std::move(o));
}

Value Vm::new_builtin_function(std::string_view name, NativeFn fn) {
  HeapObject o;
  o.kind = ObjectKind::BuiltinFunction;
  o.text = std::string(name);
  o.native = fn;
  return alloc_permanent(std::move(o));
}

Value Vm::new_class(std::string_view name, std::vector<Value> bases) {
  HeapObject o;
  o.kind = ObjectKind::Type;
  o.cls = std::make_unique<ClassObject>();
  o.cls->name = intern(name);
  o.cls->bases = bases;
  o.cls->dict.serial = next_dict_serial_++;
  Value v = heap.alloc(std::move(o));
  // Single-inheritance MRO is enough for the stand-in.
  auto& mro = heap.get(v).cls->mro;
  mro.push_back(v);
  if (!bases.empty() && is_class(bases[0])) {
    auto rest = class_mro(bases[0]);
    std::vector<Value> copy(rest.begin(), rest.end());
    heap.get(v).cls->mro.insert(heap.get(v).cls->mro.end(), copy.begin(), copy.end());
  }
  return v;
}

Value Vm::new_instance(Value cls) {
  HeapObject o;
  o.kind = ObjectKind::Instance;
  o.dict = std::make_unique<PyDict>();
  o.dict->serial = next_dict_serial_++;
  o.a = cls;
  return heap.alloc(std::move(o));
}

Value Vm::new_module(std::string_view name) {
  Value globals = new_dict_value();
  dict_set_text(globals, "__name__", new_str(name));
  dict_set_text(globals, "__doc__", Value::none());
  dict_set_text(globals, "__builtins__", builtins);
  HeapObject o;
  o.kind = ObjectKind::Module;
  o.a = new_str(name);
  o.b = globals;
  return heap.alloc(std::move(o));
}

Value Vm::module_dict(Value module) {
  HeapObject& o = heap.get(module);
  return o.kind == ObjectKind::Module ? o.b : Value::undef();
}

bool Vm::is_tuple(Value v) { return v.is_ref() && heap.get(v).kind == ObjectKind::Tuple; }
size_t Vm::tuple_size(Value v) { return is_tuple(v) ? heap.get(v).items.size() : 0; }
Value Vm::tuple_item(Value v, size_t i) { return heap.get(v).items[i]; }
bool Vm::is_class(Value v) { return v.is_ref() && heap.get(v).kind == ObjectKind::Type; }
std::span<const Value> Vm::class_mro(Value cls) { return heap.get(cls).cls->mro; }
bool Vm::is_exception(Value v) { return v.is_ref() && heap.get(v).kind == ObjectKind::Exception; }
ExceptionObject& Vm::exception_object(Value v) { return *heap.get(v).exception; }
FunctionObject& Vm::function_object(Value v) { return *heap.get(v).function; }
std::pair<Value, Value> Vm::method_parts(Value m) {
  HeapObject& o = heap.get(m);
  return {o.a, o.b};
}
Value Vm::staticmethod_target(Value v) { return heap.get(v).a; }

void Vm::list_append_value(Value list, Value v) {
  HeapObject& o = heap.get(list);
  if (o.kind == ObjectKind::List) o.items.push_back(v);
}

Value Vm::list_to_tuple(Value list) { return new_tuple(heap.get(list).items); }

Value Vm::new_exception_args(Value cls, std::vector<Value> args) {
  HeapObject o;
  o.kind = ObjectKind::Exception;
  o.exception = std::make_unique<ExceptionObject>();
  o.exception->args = std::move(args);
  o.exception->cls = cls;
  o.exception->attrs.serial = next_dict_serial_++;
  return heap.alloc(std::move(o));
}

// --- dictionaries: linear tables, enough for the engine's own tests ---

namespace {
bool same_key(Heap& heap, Value a, Value b) {
  if (a == b) return true;
  auto ta = heap.as_str(a), tb = heap.as_str(b);
  return ta && tb && *ta == *tb;
}
PyDict* dict_of(Heap& heap, Value d) {
  if (!d.is_ref()) return nullptr;
  HeapObject& o = heap.get(d);
  if (o.kind == ObjectKind::Dict || o.kind == ObjectKind::Instance) return o.dict.get();
  return nullptr;
}
void bump(PyDict& d, uint64_t& next_serial) {
  if (++d.version == 0) d.serial = next_serial++;
}
}  // namespace

Value Vm::new_dict_value() {
  HeapObject o;
  o.kind = ObjectKind::Dict;
  o.dict = std::make_unique<PyDict>();
  o.dict->serial = next_dict_serial_++;
  return heap.alloc(std::move(o));
}

Value Vm::dict_get(Value dict, Value key) {
  PyDict* d = dict_of(heap, dict);
  if (!d) return Value::undef();
  for (const auto& e : d->entries)
    if (!e.key.is_undef() && same_key(heap, e.key, key)) return e.value;
  return Value::undef();
}

void Vm::dict_set(Value dict, Value key, Value value) {
  PyDict* d = dict_of(heap, dict);
  if (!d) return;
  bump(*d, next_dict_serial_);
  for (auto& e : d->entries) {
    if (!e.key.is_undef() && same_key(heap, e.key, key)) {
      e.value = value;
      return;
    }
  }
  d->entries.push_back({0, key, value});
  ++d->live;
}

Value Vm::dict_pop(Value dict, Value key) {
  PyDict* d = dict_of(heap, dict);
  if (!d) return Value::undef();
  for (auto& e : d->entries) {
    if (!e.key.is_undef() && same_key(heap, e.key, key)) {
      Value v = e.value;
      e.key = Value::undef();
      e.value = Value::undef();
      --d->live;
      bump(*d, next_dict_serial_);
      return v;
    }
  }
  return Value::undef();
}

Value Vm::dict_get_text(Value dict, std::string_view key) { return dict_get(dict, intern(key)); }
void Vm::dict_set_text(Value dict, std::string_view key, Value value) {
  dict_set(dict, intern(key), value);
}

uint32_t Vm::dict_version(Value dict) {
  PyDict* d = dict_of(heap, dict);
  return d ? d->version : 0;
}

uint64_t Vm::dict_identity(Value dict) {
  PyDict* d = dict_of(heap, dict);
  return d ? d->serial : 0;
}

}  // namespace tessaran
