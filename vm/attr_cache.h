// Per-instruction memos of the instance fast paths in attr.h. An entry
// records, for one attribute instruction, the class of the instance it last
// served and what that class decided for the name; it holds while the Vm's
// class generation is unchanged (every change to a class dict, an MRO or
// __getattribute__ moves it) and the instance's class is the same word. A
// miss falls back to the attr.h path, which refills the entry. Nothing here
// allocates, collects or runs script code.
#pragma once

#include "vm/attr.h"
#include "vm/code.h"
#include "vm/engine.h"

namespace tessaran {

// The instance behind obj when the entry was filled for its class in this
// class generation; null otherwise.
TESSARAN_HOT InstanceObject* cached_instance(Vm& vm, const AttrCacheEntry& e, Value obj) {
  if (!obj.is_ref()) return nullptr;
  HeapObject& o = vm.heap.get_mut(obj);
  if (!o.is(ObjectKind::Instance)) return nullptr;
  InstanceObject& inst = o.instance();
  if (inst.cls != e.cls || e.generation != vm.class_generation) return nullptr;
  return &inst;
}

// LoadAttr of an own attribute the class does not shadow with a property.
TESSARAN_HOT bool cached_load_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj,
                                                    Value name, Value& out) {
  if (code.attr_cache.empty()) return false;
  const AttrCacheEntry& e = code.attr_cache[index];
  const InstanceObject* inst = cached_instance(vm, e, obj);
  if (!inst) return false;
  std::span<const DictEntry> entries = inst->attrs.entries();
  if (e.index >= entries.size() || entries[e.index].key != name) return false;
  out = entries[e.index].value;
  return true;
}

// StoreAttr into the own attributes (no script __setattr__, no property of
// the name): in place where the name sat last time, or appended there.
TESSARAN_HOT bool cached_store_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj,
                                                     Value name, Value value) {
  if (code.attr_cache.empty()) return false;
  const AttrCacheEntry& e = code.attr_cache[index];
  InstanceObject* inst = cached_instance(vm, e, obj);
  if (!inst) return false;
  PyDict& attrs = inst->attrs;
  size_t before = attrs.entries().size();
  if (!attrs.store_at(e.index, e.hash, name, value)) return false;
  if (attrs.entries().size() != before && attrs.len() > e.seen) {
    // An append: note how many attributes the class's instances reach.
    ClassObject& c = *vm.heap.get(e.cls).cls();
    constexpr uint32_t kPresizeCap = 32;
    if (attrs.len() > c.instance_attrs && c.instance_attrs < kPresizeCap)
      c.instance_attrs = uint32_t(std::min<size_t>(attrs.len(), kPresizeCap));
  }
  return true;
}

// LoadMethod of a function or native the class holds, when the instance's
// own attributes cannot hold the name.
TESSARAN_HOT bool cached_load_method(Vm& vm, const CodeObject& code, uint32_t index, Value obj,
                                                      Value& callable) {
  if (code.attr_cache.empty()) return false;
  const AttrCacheEntry& e = code.attr_cache[index];
  const InstanceObject* inst = cached_instance(vm, e, obj);
  if (!inst || inst->attrs.may_hold_hash(e.hash)) return false;
  callable = e.method;
  return true;
}

// Fills the entry of instruction `index` after the attr.h path served obj
// (an instance) without the cache; entries it cannot describe stay as they
// are.
void note_load_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name);
void note_store_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name);
void note_load_method(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name,
                      Value callable);

}  // namespace tessaran
