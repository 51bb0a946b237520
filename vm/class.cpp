// The engine's helpers over the runtime base: permanent constants, the least
// class records, exception objects, type names for messages, and the hooks
// through which the dictionary and index code reach user __hash__, __eq__
// and __index__.
#include <fmt/format.h>

#include "vm/engine.h"
#include "vm/ops.h"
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
  if (vm.is_class(v)) return vm.class_name(vm.type_of(v));  // its metaclass
  return std::string(kind_name(vm.heap.get(v).kind()));
}

// A user __hash__ or __eq__ counts only as a script function on the class.
UserHashEq engine_user_hash_eq(Vm& vm, Value v) {
  Value cls = vm.type_of(v);
  auto script_fn = [&](Value name) {
    Value f = vm.lookup_in_mro(cls, name);
    return vm.heap.is_kind(f, ObjectKind::Function) ? f : kUndef;
  };
  return UserHashEq{script_fn(vm.names.hash), script_fn(vm.names.eq)};
}

VmResult engine_call1(Vm& vm, Value fn, Value arg) {
  Value args[] = {arg};
  return vm.call(fn, args, {});
}

VmResult engine_eq_truth(Vm& vm, Value a, Value b) {
  VmResult r = vm.compare(uint32_t(CompareOpIndex::Equal), a, b);
  if (r.is_err()) return r;
  return vm.truth(r.value);
}

VmResult engine_call_index(Vm& vm, Value v) {
  Value m = vm.lookup_special(v, vm.names.index);
  if (m.is_undef()) return VmResult::ok(kUndef);
  return engine_call1(vm, m, v);
}

}  // namespace

void install_engine_hooks(Vm& vm) {
  if (!vm.hooks.new_exception) vm.hooks.new_exception = engine_new_exception;
  if (!vm.hooks.type_name) vm.hooks.type_name = engine_type_name;
  if (!vm.hooks.find_user_hash_eq) vm.hooks.find_user_hash_eq = engine_user_hash_eq;
  if (!vm.hooks.call1) vm.hooks.call1 = engine_call1;
  if (!vm.hooks.eq_truth) vm.hooks.eq_truth = engine_eq_truth;
  if (!vm.hooks.call_index) vm.hooks.call_index = engine_call_index;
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
  ClassObject& rec = *heap.get_mut(v).cls();
  rec.mro.push_back(v);
  if (!bases.empty() && is_class(bases[0])) {
    std::span<const Value> rest = class_mro(bases[0]);
    std::vector<Value> copy(rest.begin(), rest.end());
    rec.mro.insert(rec.mro.end(), copy.begin(), copy.end());
  }
  return v;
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
