// Attribute-access helpers shared by the attribute, class and library code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/value.h"
#include "vm/vm.h"

namespace tessaran {

class Vm;

// The module's name, or "?" when v is not a module or its name is no str.
std::string module_display_name(Vm& vm, Value v);

// The text of an attribute name for messages; "?" when it is not a str.
std::string attr_name_text(Vm& vm, Value name);

struct ClassObject;
// For the collector, after marking: drops every look-up cache entry of a
// live class that names or holds an unmarked object, so no entry outlives
// what it refers to (a freed slot may come back as another object).
void prune_class_cache(const std::vector<uint8_t>& marks, ClassObject& cls);

// The slot of name in a class's direct-mapped look-up cache.
inline uint32_t class_cache_slot(Value name) {
  uint64_t w = name.bits();
  return uint32_t((w ^ (w >> 5) ^ (w >> 10)) & 31);
}

// A current cache entry of cls for name (its result may be undef: absent
// from the MRO); false on a miss or a stale cache. Never allocates.
[[gnu::always_inline]] inline bool class_cache_peek(const Vm& vm, Value cls, Value name, Value& out) {
  if (!vm.is_class(cls)) return false;
  const ClassObject& c = *vm.heap.get(cls).cls();
  const ClassCacheEntry& e = c.cache[class_cache_slot(name)];
  if (c.cache_stamp != vm.class_version || e.name != name) return false;
  out = e.result;
  return true;
}

// The instruction-level fast paths for instances of classes whose look-ups
// are already cached; false leaves the access to the general Vm entry point.
// None of them runs script code or collects.

// An instance attribute read that runs no script code, given what the class
// holds for the name (a): an own attribute not shadowed by a property, or a
// plain function bound to the instance. The caller has ruled out a script
// __getattribute__.
[[gnu::always_inline]] inline bool instance_read(Vm& vm, Value obj, const InstanceObject& inst, Value name,
                                                 Value a, Value& out) {
  ObjectKind k = vm.heap.get(a).kind();  // Free for a non-reference
  if (k == ObjectKind::Property) return false;
  if (auto own = inst.attrs.get(vm.heap, name)) {
    out = *own;
    return true;
  }
  if (k != ObjectKind::Function) return false;
  out = vm.heap.alloc(HeapObject::make_method(a, obj));
  return true;
}

// The same read when the class's look-up is already cached.
[[gnu::always_inline]] inline bool inline_load_attr(Vm& vm, Value obj, Value name, Value& out) {
  if (!obj.is_ref() || vm.custom_getattribute) return false;
  const HeapObject& o = vm.heap.get(obj);
  if (!o.is(ObjectKind::Instance) || name == vm.names.class_) return false;
  const InstanceObject& inst = o.instance();
  Value a;
  return class_cache_peek(vm, inst.cls, name, a) && instance_read(vm, obj, inst, name, a, out);
}

// A store into the instance's own attributes: no script __setattr__ and no
// property of that name.
[[gnu::always_inline]] inline bool inline_store_attr(Vm& vm, Value obj, Value name, Value value) {
  if (!obj.is_ref()) return false;
  HeapObject& o = vm.heap.get_mut(obj);
  if (!o.is(ObjectKind::Instance)) return false;
  Value cls = o.instance().cls, m, a;
  if (!class_cache_peek(vm, cls, vm.names.setattr, m) || vm.heap.is_kind(m, ObjectKind::Function)) return false;
  if (!class_cache_peek(vm, cls, name, a) || vm.heap.is_kind(a, ObjectKind::Property)) return false;
  (void)o.instance().attrs.set(vm.heap, name, value);
  return true;
}

// A method call target: an own attribute (receiver undef) or a plain
// function or native found in the class (receiver obj).
[[gnu::always_inline]] inline bool inline_load_method(Vm& vm, Value obj, Value name, Value& callable,
                                                      Value& receiver) {
  if (!obj.is_ref() || vm.custom_getattribute) return false;
  const HeapObject& o = vm.heap.get(obj);
  if (!o.is(ObjectKind::Instance)) return false;
  const InstanceObject& inst = o.instance();
  Value a;
  if (!class_cache_peek(vm, inst.cls, name, a)) return false;
  if (auto own = inst.attrs.get(vm.heap, name)) {
    callable = *own;
    receiver = kUndef;
    return true;
  }
  if (!vm.heap.is_kind(a, ObjectKind::Function) && !vm.heap.is_kind(a, ObjectKind::BuiltinFunction)) return false;
  callable = a;
  receiver = obj;
  return true;
}

}  // namespace tessaran
