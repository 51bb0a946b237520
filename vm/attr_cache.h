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

// Each instruction has kAttrCacheWays entries, the most recently filled
// first: a site that instances of sibling classes reach in turn (a base
// class's method) stays served.
inline constexpr size_t kAttrCacheWays = 2;

// The instance behind obj when one of the instruction's entries was filled
// for its class in this class generation (that entry in `e`); null
// otherwise.
TESSARAN_HOT InstanceObject* cached_instance(Vm& vm, const CodeObject& code, uint32_t index,
                                             Value obj, const AttrCacheEntry*& e) {
  if (code.attr_cache.empty() || !obj.is_ref()) return nullptr;
  HeapObject& o = vm.heap.get_mut(obj);
  if (!o.is(ObjectKind::Instance)) return nullptr;
  InstanceObject& inst = o.instance();
  const AttrCacheEntry* ways = &code.attr_cache[size_t{index} * kAttrCacheWays];
  static_assert(kAttrCacheWays == 2);
  if (inst.cls == ways[0].cls) [[likely]] {
    e = &ways[0];
  } else if (inst.cls == ways[1].cls) {
    e = &ways[1];
  } else {
    return nullptr;
  }
  return e->generation == vm.class_generation ? &inst : nullptr;
}

// The index of a LoadAttr entry that memoises a plain class value (held in
// its method field) rather than an own attribute's position.
inline constexpr uint32_t kClassValueIndex = UINT32_MAX;

// LoadAttr of an own attribute the class does not shadow with a property,
// or of a plain class value when the instance's own attributes cannot hold
// the name.
TESSARAN_HOT bool cached_load_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj,
                                                    Value name, Value& out) {
  const AttrCacheEntry* ep;
  const InstanceObject* inst = cached_instance(vm, code, index, obj, ep);
  if (!inst) return false;
  const AttrCacheEntry& e = *ep;
  std::span<const DictEntry> entries = inst->attrs.entries();
  if (e.index >= entries.size() || entries[e.index].key != name) {
    if (e.index != kClassValueIndex || inst->attrs.may_hold_hash(e.hash)) return false;
    out = e.method;
    return true;
  }
  out = entries[e.index].value;
  return true;
}

// StoreAttr into the own attributes (no script __setattr__, no property of
// the name): in place where the name sat last time, or appended there.
TESSARAN_HOT bool cached_store_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj,
                                                     Value name, Value value) {
  const AttrCacheEntry* ep;
  InstanceObject* inst = cached_instance(vm, code, index, obj, ep);
  if (!inst) return false;
  const AttrCacheEntry& e = *ep;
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
  const AttrCacheEntry* e;
  const InstanceObject* inst = cached_instance(vm, code, index, obj, e);
  if (!inst || inst->attrs.may_hold_hash(e->hash)) return false;
  callable = e->method;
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
