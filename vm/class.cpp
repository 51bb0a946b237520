// The engine's helpers over the runtime base: permanent constants, the least
// class records, exception objects and type names for messages.
#include <fmt/format.h>

#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

Value engine_new_exception(Vm& vm, Value cls, std::string_view message) {
  return vm.new_exception(cls, message);
}

std::string engine_type_name(Vm& vm, Value v) {
  if (vm.heap.is_kind(v, ObjectKind::Instance)) return vm.class_name(vm.heap.get(v).instance().cls);
  if (vm.is_exception(v)) return vm.class_name(vm.exception_object(v).cls);
  if (v.is_double()) return "float";
  if (v.is_small_int()) return "int";
  if (v.is_bool()) return "bool";
  if (v.is_none()) return "NoneType";
  if (!v.is_ref()) return "?";
  return std::string(kind_name(vm.heap.get(v).kind()));
}

}  // namespace

void install_engine_hooks(Vm& vm) {
  if (!vm.hooks.new_exception) vm.hooks.new_exception = engine_new_exception;
  if (!vm.hooks.type_name) vm.hooks.type_name = engine_type_name;
  if (!vm.hooks.mapping_items) vm.hooks.mapping_items = mapping_items_protocol;
}

Value Vm::permanent_int(int64_t v) {
  Value r = new_int(v);
  if (r.is_ref()) heap.permanent_roots.push_back(r);
  return r;
}

Value Vm::permanent_bytes(std::string_view b) {
  return alloc_permanent(HeapObject::make_bytes(std::vector<uint8_t>(b.begin(), b.end())));
}

Value Vm::permanent_tuple(std::vector<Value> items) {
  return alloc_permanent(HeapObject::make_tuple(std::move(items)));
}

Value Vm::permanent_code(CodeRef code) { return alloc_permanent(HeapObject::make_code(std::move(code))); }

Value Vm::permanent_str(std::string_view text) {
  Value v = new_str(text);
  heap.permanent_roots.push_back(v);
  return v;
}

Value Vm::new_class(std::string_view name, std::vector<Value> bases) {
  auto c = Owned<ClassObject>::make();
  c->name = intern(name);
  c->bases = bases;
  Value v = heap.alloc(HeapObject::make_class(std::move(c)));
  // Single inheritance is enough for the classes made here.
  ClassObject& rec = *heap.get(v).cls();
  rec.mro.push_back(v);
  if (!bases.empty() && is_class(bases[0])) {
    std::span<const Value> rest = class_mro(bases[0]);
    std::vector<Value> copy(rest.begin(), rest.end());
    rec.mro.insert(rec.mro.end(), copy.begin(), copy.end());
  }
  return v;
}

Value Vm::new_exception_args(Value cls, std::vector<Value> args) {
  auto e = Owned<ExceptionObject>::make();
  e->args = std::move(args);
  e->cls = cls;
  return heap.alloc(HeapObject::make_exception(std::move(e)));
}

std::string Vm::class_name(Value cls) {
  if (!is_class(cls)) return "?";
  auto t = heap.as_str(heap.get(cls).cls()->name);
  return t ? std::string(*t) : "?";
}

// str() of an exception for tracebacks: a failing str() counts as empty.
std::string Vm::exception_str(Value exc) {
  auto text = to_str(exc);
  return text ? std::move(*text) : std::string();
}

}  // namespace tessaran
