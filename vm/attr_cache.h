// Per-instruction memos of the instance fast paths in attr.h. An entry
// records, for one attribute instruction, the layout (vm/shape.h) of the
// instance it last served and what its class decided for the name; it holds
// while the Vm's class generation is unchanged (every change to a class
// dict, an MRO or __getattribute__ moves it, but a swap of one inert class
// value for another, which only moves the class-value epoch that entries
// holding a class value also check) and the instance has the same
// layout, which also fixes its class and the position of each own name. A
// miss falls back to the attr.h path, which refills the entry. Nothing here
// allocates, collects or runs script code.
#pragma once

#include "vm/attr.h"
#include "vm/code.h"
#include "vm/engine.h"

namespace tessaran {

// Each instruction has kAttrCacheWays entries, the most recently filled
// first: a site that instances of sibling classes (or layouts) reach in turn (a base
// class's method, a loop over tasks of several kinds) stays served.
inline constexpr size_t kAttrCacheWays = 4;

// The instance behind obj when one of the instruction's entries was filled
// for its layout in this class generation (that entry in `e`); null
// otherwise. An instance that keeps a dict has no layout and never hits.
TESSARAN_HOT InstanceObject* cached_instance(Vm& vm, const CodeObject& code, uint32_t index, Value obj,
                                             const AttrCacheEntry*& e) {
  if (code.attr_cache.empty() || !obj.is_ref()) return nullptr;
  HeapObject& o = vm.heap.get_mut(obj);
  if (!o.is(ObjectKind::Instance)) return nullptr;
  InstanceObject& inst = o.instance();
  const uint64_t key = reinterpret_cast<uintptr_t>(inst.shape);
  const AttrCacheEntry* ways = &code.attr_cache[size_t{index} * kAttrCacheWays];
  if (key == ways[0].key) [[likely]] {
    e = &ways[0];
  } else {
    size_t w = 1;
    while (w < kAttrCacheWays && key != ways[w].key) ++w;
    if (w == kAttrCacheWays) return nullptr;
    e = &ways[w];
  }
  return e->generation == vm.class_generation ? &inst : nullptr;
}

// The index of a LoadAttr entry that memoises a plain class value (held in
// its method field) rather than an own attribute's position.
inline constexpr uint32_t kClassValueIndex = UINT32_MAX;

// The index of a LoadAttr entry whose name is a property of the class with
// a Python getter (held in its method field): a property owns the name
// whatever the instance holds, and its getter is fixed once made.
inline constexpr uint32_t kPropertyGetterIndex = UINT32_MAX - 1;

enum class CachedRead { Miss, Value, Getter };

// LoadAttr of an own attribute the class does not shadow with a property,
// of a plain class value when the layout has no such name (both: Value), or
// of a property whose getter is to be called on obj (Getter, the getter in out).
TESSARAN_HOT CachedRead cached_load_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value& out) {
  const AttrCacheEntry* e;
  const InstanceObject* inst = cached_instance(vm, code, index, obj, e);
  if (!inst) return CachedRead::Miss;
  if (e->index < kPropertyGetterIndex) [[likely]] {
    out = inst->values[e->index];
    return CachedRead::Value;
  }
  out = e->method;
  if (e->index == kPropertyGetterIndex) return CachedRead::Getter;
  // A class value: `hash` holds the class-value epoch it was read in.
  return e->hash == vm.class_value_epoch ? CachedRead::Value : CachedRead::Miss;
}

// Notes that instances of cls reach n own attributes, for presizing.
void note_instance_attrs(Vm& vm, Value cls, size_t n);

// StoreAttr into the own attributes (no script __setattr__, no property of
// the name): in place at the name's position in the layout, or appended
// there when the entry names the layout that follows.
TESSARAN_HOT bool cached_store_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value value) {
  const AttrCacheEntry* e;
  InstanceObject* inst = cached_instance(vm, code, index, obj, e);
  if (!inst) return false;
  if (e->hash == 0) [[likely]] {
    inst->values[e->index] = value;
    return true;
  }
  // An append, once per instance and attribute; growing is left to the
  // general path (and a setter entry's index is past any room).
  if (e->index >= inst->capacity()) [[unlikely]] return false;
  inst->values[e->index] = value;
  const Shape* next = reinterpret_cast<const Shape*>(e->hash);
  inst->shape = next;
  if (next->count > e->seen) [[unlikely]] note_instance_attrs(vm, next->cls, next->count);
  return true;
}

// The `hash` of a StoreAttr entry whose name is a property of the class
// with a Python setter (held in its method field; `index` is
// kPropertyGetterIndex): like a getter, it owns the name whatever the
// instance holds. No layout lies at address 1.
inline constexpr uint64_t kPropertySetterHash = 1;

// After cached_store_attr declined: the setter to call for obj when the
// entry says the name is such a property.
inline bool cached_store_setter(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value& fset) {
  const AttrCacheEntry* e;
  if (!cached_instance(vm, code, index, obj, e) || e->hash != kPropertySetterHash) return false;
  fset = e->method;
  return true;
}

// StoreAttr into an instance through a property with a Python setter,
// [value, obj] on top of the stack, found by the class look-up: the
// setter's frame pushed over them and the instruction's memo filled (true).
// False, nothing changed, for anything else.
[[gnu::noinline]] bool setter_at_site(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name);

// LoadMethod of a function or native the class holds, when the layout has
// no own attribute of the name.
TESSARAN_HOT bool cached_load_method(Vm& vm, const CodeObject& code, uint32_t index, Value obj,
                                     Value& callable) {
  const AttrCacheEntry* e;
  if (!cached_instance(vm, code, index, obj, e)) return false;
  callable = e->method;
  return true;
}

// A module attribute read (LoadAttr, or LoadMethod with no receiver): the
// value the module's globals held for the name when the entry was filled,
// while that dict is the same one at the same version. Such an entry has
// generation 0, which no class generation ever is, so the instance paths
// above never take it; `hash` holds the dict cache epoch, `index` the
// dict's version and `seen` its slot.
TESSARAN_HOT bool cached_module_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj,
                                     Value& out) {
  if (code.attr_cache.empty() || !obj.is_ref()) return false;
  const AttrCacheEntry& e = code.attr_cache[size_t{index} * kAttrCacheWays];
  if (e.key != obj.bits() || e.generation != 0 || e.hash != dict_cache_epoch) return false;
  const HeapObject& o = vm.heap.get(obj);
  if (!o.is(ObjectKind::Module)) return false;
  const Value globals = o.module().globals;
  if (globals.slot_or_zero() != e.seen || !globals.is_ref()) return false;
  const HeapObject& d = vm.heap.get(globals);
  if (!d.is(ObjectKind::Dict) || d.dict().version() != e.index) return false;
  out = e.method;
  return true;
}

// Fills the first entry of instruction `index` after the general path read
// `value` for name from the module obj, when that is the globals' own entry
// for the name (and not, say, the module type's or a module __getattr__'s
// answer).
void fill_module_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value value);
inline void note_module_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value value) {
  if (vm.heap.is_kind(obj, ObjectKind::Module)) fill_module_attr(vm, code, index, obj, name, value);
}
// After the general path of LoadAttr read `value` for name from obj:
// instance reads get their entries here too, so a site whose class look-up
// keeps missing (another name evicting it) is still served next time.
void note_getattr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value value);

// Fills the entry of instruction `index` after the attr.h path served obj
// (an instance) without the cache; entries it cannot describe stay as they
// are.
void note_load_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name);
// The same after a property's getter fget (a Python function) was called for it.
void note_property_getter(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value fget);
// StoreAttr's general path: the store, then the instruction's entry filled
// when inline_store_attr's conditions hold (its class look-ups may have been
// crowded out of the class's memo).
VmResult setattr_at_site(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value value);
// `before`: the instance's layout before the store (null: none).
void note_store_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name,
                     const Shape* before);
void note_load_method(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name,
                      Value callable);

}  // namespace tessaran
