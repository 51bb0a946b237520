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

// The position of name (a str of that hash) in the layout s, or -1.
[[gnu::always_inline]] inline int32_t shape_find(const Heap& heap, const Shape& s, Value name, uint64_t hash) {
  if (!s.may_hold_hash(hash)) return -1;
  for (uint32_t i = 0; i < s.count; ++i)
    if (s.names[i] == name || (s.hashes[i] == hash && probe_equal(heap, s.names[i], name))) return int32_t(i);
  return -1;
}

// False only when the instance's own attributes cannot hold name, known
// from a hash filter without probing.
[[gnu::always_inline]] inline bool may_own_attr(const Vm& vm, const InstanceObject& inst, Value name) {
  const HeapObject& n = vm.heap.get(name);
  if (!n.is(ObjectKind::Str)) return true;
  return inst.shape ? inst.shape->may_hold_hash(n.str().hash) : inst.dict->may_hold_hash(n.str().hash);
}

// The instance's own attribute name, or nothing.
[[gnu::always_inline]] inline std::optional<Value> own_attr(const Vm& vm, const InstanceObject& inst, Value name) {
  if (!inst.shape) return inst.dict->get(vm.heap, name);
  const HeapObject& n = vm.heap.get(name);
  if (!n.is(ObjectKind::Str)) return std::nullopt;
  int32_t i = shape_find(vm.heap, *inst.shape, name, n.str().hash);
  if (i < 0) return std::nullopt;
  return inst.values[i];
}

// The layout s plus name (a str of that hash) at its end, made when new;
// null when the instance should keep a dict instead.
const Shape* shape_with(Vm& vm, const Shape& s, Value name, uint64_t hash);
// The empty layout of cls's instances; null when they start with a dict.
const Shape* root_shape(Vm& vm, Value cls);

// Notes that instances of c reach n own attributes, for presizing.
[[gnu::always_inline]] inline void note_attr_count(const ClassObject& c, size_t n) {
  if (n > c.instance_attrs && c.instance_attrs < kMaxShapeAttrs) [[unlikely]]
    c.instance_attrs = uint32_t(std::min<size_t>(n, kMaxShapeAttrs));
}

// Stores an own attribute of an instance of c and notes how many the
// class's instances reach. Never runs script code or collects.
inline void store_own_attr(Vm& vm, const ClassObject& c, InstanceObject& inst, Value name, Value value) {
  const HeapObject& n = vm.heap.get(name);
  if (inst.shape) [[likely]] {
    if (n.is(ObjectKind::Str)) [[likely]] {
      const uint64_t hash = n.str().hash;
      if (int32_t i = shape_find(vm.heap, *inst.shape, name, hash); i >= 0) {
        inst.values[i] = value;
        return;
      }
      if (const Shape* next = shape_with(vm, *inst.shape, name, hash)) {
        const uint32_t at = inst.shape->count;
        if (at == inst.capacity()) inst.grow(std::max<uint32_t>(at * 2, 4));
        inst.values[at] = value;
        inst.shape = next;
        note_attr_count(c, next->count);
        return;
      }
    }
    (void)inst.make_dict();
  }
  if (n.is(ObjectKind::Str)) [[likely]]
    (void)inst.dict->insert_hashed(vm.heap, n.str().hash, name, value);
  else
    (void)inst.dict->set(vm.heap, name, value);
  note_attr_count(c, inst.dict->len());
}

// A store into an instance whose class is no class (a bare native record).
inline void store_own_attr_classless(Vm& vm, InstanceObject& inst, Value name, Value value) {
  (void)inst.make_dict().set(vm.heap, name, value);
}

// A new instance of cls with room for as many own attributes as its
// predecessors reached. Out of line: the interpreter loop calls it rather
// than growing by it.
[[gnu::noinline]] inline Value new_presized_instance(Vm& vm, Value cls) {
  if (vm.is_class(cls)) [[likely]] {
    const ClassObject& c = *vm.heap.get(cls).cls();
    if (const Shape* s = c.root_shape ? c.root_shape : root_shape(vm, cls)) [[likely]]
      return vm.heap.alloc_instance_shaped(s, cls, c.instance_attrs);
  }
  return vm.heap.alloc(HeapObject::make_instance(PyDict(), cls));
}

// The layout of obj when it is an instance that has one; null otherwise.
inline const Shape* instance_shape(const Vm& vm, Value obj) {
  return vm.heap.is_kind(obj, ObjectKind::Instance) ? vm.heap.get(obj).instance().shape : nullptr;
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
  if (k != ObjectKind::Function || may_own_attr(vm, inst, name))
    if (auto own = own_attr(vm, inst, name)) {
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
  store_own_attr(vm, c, inst, name, value);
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
  if (may_own_attr(vm, inst, name))
    if (auto own = own_attr(vm, inst, name)) {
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
