// Attribute-access helpers shared by the attribute, class and library code.
#pragma once

#include <algorithm>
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

// A current cache entry of the class c for name (its result may be undef:
// absent from the MRO); false on a miss or a stale cache. Never allocates.
[[gnu::always_inline]] inline bool class_cache_peek(const Vm& vm, const ClassObject& c, Value name, Value& out) {
  const ClassCacheEntry& e = c.cache[class_cache_slot(name)];
  if (c.cache_stamp != vm.class_version || e.name != name) return false;
  out = e.result;
  return true;
}

[[gnu::always_inline]] inline bool class_cache_peek(const Vm& vm, Value cls, Value name, Value& out) {
  return vm.is_class(cls) && class_cache_peek(vm, *vm.heap.get(cls).cls(), name, out);
}

// False only when the instance's own attributes cannot hold name, known
// from the table's hash filter without probing it.
[[gnu::always_inline]] inline bool may_own_attr(const Vm& vm, const PyDict& attrs, Value name) {
  const HeapObject& n = vm.heap.get(name);
  return !n.is(ObjectKind::Str) || attrs.may_hold_hash(n.str().hash);
}

// Stores an own attribute of an instance of c and notes how many the
// class's instances reach. Never runs script code or collects.
[[gnu::always_inline]] inline void store_own_attr(Vm& vm, const ClassObject& c, PyDict& attrs, Value name, Value value) {
  const HeapObject& n = vm.heap.get(name);
  if (n.is(ObjectKind::Str)) [[likely]]
    (void)attrs.insert_hashed(vm.heap, n.str().hash, name, value);
  else
    (void)attrs.set(vm.heap, name, value);
  constexpr uint32_t kPresizeCap = 32;
  if (attrs.len() > c.instance_attrs && c.instance_attrs < kPresizeCap) [[unlikely]]
    c.instance_attrs = uint32_t(std::min<size_t>(attrs.len(), kPresizeCap));
}

// A new instance of cls with room for as many own attributes as its
// predecessors reached (none allocated while that is 0).
inline Value new_presized_instance(Vm& vm, Value cls) {
  uint32_t n = vm.is_class(cls) ? vm.heap.get(cls).cls()->instance_attrs : 0;
  return vm.heap.alloc_instance_presized(n, cls);
}

// The instruction-level fast paths for instances of classes whose look-ups
// are already cached; false leaves the access to the general Vm entry point.
// None of them runs script code or collects.

// Whether a class attribute (a, of kind k) reads through an instance as
// itself: no binding, no getter, and not the name __dict__ (which reads the
// instance's own attributes first).
[[gnu::always_inline]] inline bool plain_class_value(const Vm& vm, Value name, Value a, ObjectKind k) {
  switch (k) {
    case ObjectKind::Function:
    case ObjectKind::BuiltinFunction:
    case ObjectKind::Property:
    case ObjectKind::StaticMethod:
    case ObjectKind::ClassMethod: return false;
    default: return !a.is_undef() && name != vm.names.dict;
  }
}

// An instance attribute read that runs no script code, given what the class
// holds for the name (a): an own attribute not shadowed by a property, a
// plain function bound to the instance, or a class value read as itself.
// The caller has ruled out a script __getattribute__.
[[gnu::always_inline]] inline bool instance_read(Vm& vm, Value obj, const InstanceObject& inst, Value name,
                                                 Value a, Value& out) {
  ObjectKind k = vm.heap.get(a).kind();  // Free for a non-reference
  if (k == ObjectKind::Property) return false;
  // Methods are rarely shadowed: their names skip the probe when the filter allows.
  if (k != ObjectKind::Function || may_own_attr(vm, inst.attrs, name))
    if (auto own = inst.attrs.get(vm.heap, name)) {
      out = *own;
      return true;
    }
  if (k != ObjectKind::Function) {
    if (!plain_class_value(vm, name, a, k)) return false;
    out = a;
    return true;
  }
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
  InstanceObject& inst = o.instance();
  if (!vm.is_class(inst.cls)) return false;
  const ClassObject& c = *vm.heap.get(inst.cls).cls();
  Value m, a;
  if (!class_cache_peek(vm, c, vm.names.setattr, m) || vm.heap.get(m).is(ObjectKind::Function)) return false;
  if (!class_cache_peek(vm, c, name, a) || vm.heap.get(a).is(ObjectKind::Property)) return false;
  store_own_attr(vm, c, inst.attrs, name, value);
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
  if (may_own_attr(vm, inst.attrs, name))
    if (auto own = inst.attrs.get(vm.heap, name)) {
      callable = *own;
      receiver = kUndef;
      return true;
    }
  ObjectKind k = vm.heap.get(a).kind();
  if (k != ObjectKind::Function && k != ObjectKind::BuiltinFunction) return false;
  callable = a;
  receiver = obj;
  return true;
}

}  // namespace tessaran
