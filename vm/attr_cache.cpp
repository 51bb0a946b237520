// Filling the per-instruction attribute caches (see attr_cache.h).
#include "vm/attr_cache.h"

namespace tessaran {

namespace {

uint64_t key_of(const Shape* s) { return reinterpret_cast<uintptr_t>(s); }

// The entry to fill for the layout s (of an instance) and a str name, with
// its key and the name's hash set; null when they cannot be cached.
AttrCacheEntry* entry_for(Vm& vm, const CodeObject& code, uint32_t index, const Shape* s, Value name) {
  if (!s || vm.custom_getattribute) return nullptr;
  const StrObject* str = vm.heap.str_of(name);
  if (!str) return nullptr;
  if (code.attr_cache.empty()) code.attr_cache.resize(code.instructions.size() * kAttrCacheWays);
  AttrCacheEntry* ways = &code.attr_cache[size_t{index} * kAttrCacheWays];
  const uint64_t key = key_of(s);
  // An entry of this layout is refilled where it is; else the others move
  // down one way (the oldest is dropped) and the first takes the layout.
  size_t w = 0;
  while (w + 1 < kAttrCacheWays && ways[w].key != key) ++w;
  if (ways[w].key != key)
    for (w = kAttrCacheWays - 1; w > 0; --w) ways[w] = ways[w - 1];
  AttrCacheEntry& e = ways[w];
  e.key = key;
  e.method = kUndef;
  e.generation = vm.class_generation;
  e.hash = str->hash;
  e.index = 0;
  e.seen = 0;
  return &e;
}

// Whether the instruction's entries should stay as they are for an
// instance of yet another layout: every entry is held by some other layout
// and the name sits where the newest one found it (the classes of a
// hierarchy lay out the attributes their shared __init__ sets alike). A
// refill would only evict a layout that comes back next, so such a site
// keeps its entries and the rest takes the uncached path.
bool keep_entries(Vm& vm, const CodeObject& code, uint32_t index, const Shape* s, Value name) {
  if (code.attr_cache.empty() || !s) return false;
  const AttrCacheEntry* ways = &code.attr_cache[size_t{index} * kAttrCacheWays];
  for (size_t w = 0; w < kAttrCacheWays; ++w)
    if (ways[w].key == AttrCacheEntry::kUnfilled || ways[w].key == key_of(s) ||
        ways[w].generation != vm.class_generation)
      return false;
  return ways[0].index < s->count && s->names[ways[0].index] == name;
}

}  // namespace

void note_instance_attrs(Vm& vm, Value cls, size_t n) {
  if (vm.is_class(cls)) note_attr_count(*vm.heap.get(cls).cls(), n);
}

void note_load_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name) {
  // inline_load_attr served it: no property of the name, no __getattribute__.
  const Shape* s = instance_shape(vm, obj);
  if (name == vm.names.class_ || keep_entries(vm, code, index, s, name)) return;
  AttrCacheEntry* e = entry_for(vm, code, index, s, name);
  if (!e) return;
  if (int32_t pos = shape_find(vm.heap, *s, name, e->hash); pos >= 0) {
    e->index = uint32_t(pos);
    e->method = name;
    return;
  }
  Value a;
  if (!class_cache_peek(vm, s->cls, name, a) || !plain_class_value(vm, name, a, vm.heap.get(a).kind())) {
    e->key = AttrCacheEntry::kUnfilled;  // a bound method or a getter: not memoised
    return;
  }
  e->index = kClassValueIndex;
  e->method = a;
  e->hash = vm.class_value_epoch;
}

void note_property_getter(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value fget) {
  const Shape* s = instance_shape(vm, obj);
  if (name == vm.names.class_ || keep_entries(vm, code, index, s, name)) return;
  AttrCacheEntry* e = entry_for(vm, code, index, s, name);
  if (!e) return;
  e->index = kPropertyGetterIndex;
  e->method = fget;
}

bool setter_at_site(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name) {
  if (!vm.push_setter_frame(obj, name)) return false;
  const Shape* s = instance_shape(vm, obj);
  if (keep_entries(vm, code, index, s, name)) return true;
  AttrCacheEntry* e = entry_for(vm, code, index, s, name);
  if (!e) return true;
  e->index = kPropertyGetterIndex;
  e->hash = kPropertySetterHash;
  e->method = vm.frames.back().function;
  return true;
}

void note_store_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name,
                     const Shape* before) {
  // inline_store_attr served it: no script __setattr__, no property of the name.
  const Shape* now = instance_shape(vm, obj);
  if (!before || !now || keep_entries(vm, code, index, before, name)) return;
  int32_t pos = -1;
  if (now == before) {
    pos = shape_find(vm.heap, *now, name, vm.heap.str_of(name) ? vm.heap.str_of(name)->hash : 0);
  } else if (now->parent == before && now->names.back() == name) {
    pos = int32_t(before->count);
  }
  if (pos < 0 || !vm.is_class(now->cls)) return;
  AttrCacheEntry* e = entry_for(vm, code, index, before, name);
  if (!e) return;
  e->index = uint32_t(pos);
  e->method = name;
  e->hash = now == before ? 0 : key_of(now);
  e->seen = vm.heap.get(now->cls).cls()->instance_attrs;
}

void fill_module_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value value) {
  if (name == vm.names.class_ || !vm.heap.str_of(name)) return;
  const Value globals = vm.heap.get(obj).module().globals;
  if (!vm.heap.is_kind(globals, ObjectKind::Dict)) return;
  const PyDict& d = vm.heap.get(globals).dict();
  std::optional<size_t> pos = d.find(vm.heap, vm.heap.str_of(name)->hash, name);
  if (!pos || d.entries()[*pos].key != name || d.entries()[*pos].value != value) return;
  if (code.attr_cache.empty()) code.attr_cache.resize(code.instructions.size() * kAttrCacheWays);
  AttrCacheEntry& e = code.attr_cache[size_t{index} * kAttrCacheWays];
  e.key = obj.bits();
  e.method = value;
  e.generation = 0;
  e.hash = dict_cache_epoch;
  e.index = d.version();
  e.seen = globals.as_ref();
}

void note_getattr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value value) {
  if (!obj.is_ref()) return;
  const ObjectKind k = vm.heap.get(obj).kind();
  if (k == ObjectKind::Module) {
    fill_module_attr(vm, code, index, obj, name, value);
    return;
  }
  // inline_load_attr's conditions, checked again: what the general path did
  // may have run script code.
  if (k != ObjectKind::Instance || vm.custom_getattribute || name == vm.names.class_) return;
  const Value cls = vm.heap.get(obj).instance().cls;
  if (!vm.is_class(cls)) return;
  if (vm.heap.is_kind(vm.lookup_in_mro(cls, name), ObjectKind::Property)) return;
  note_load_attr(vm, code, index, obj, name);
}

VmResult setattr_at_site(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name, Value value) {
  const Shape* before = instance_shape(vm, obj);
  VmResult r = vm.setattr(obj, name, value);
  if (r.is_err() || !vm.heap.is_kind(obj, ObjectKind::Instance)) return r;
  const Value cls = vm.heap.get(obj).instance().cls;
  if (!vm.is_class(cls)) return r;
  // Full look-ups: the two names may share a slot of the class's memo.
  if (vm.heap.is_kind(vm.lookup_in_mro(cls, vm.names.setattr), ObjectKind::Function) ||
      vm.heap.is_kind(vm.lookup_in_mro(cls, name), ObjectKind::Property))
    return r;
  note_store_attr(vm, code, index, obj, name, before);
  return r;
}

void note_load_method(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name,
                      Value callable) {
  // inline_load_method found callable in the class, not among the own attributes.
  AttrCacheEntry* e = entry_for(vm, code, index, instance_shape(vm, obj), name);
  if (!e) return;
  e->method = callable;
}

}  // namespace tessaran
