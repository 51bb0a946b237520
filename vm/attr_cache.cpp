// Filling the per-instruction attribute caches (see attr_cache.h).
#include "vm/attr_cache.h"

namespace tessaran {

namespace {

// The entry to fill for an instance obj and a str name, with its class and
// the name's hash set; null when they cannot be cached.
AttrCacheEntry* entry_for(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name) {
  if (!vm.heap.is_kind(obj, ObjectKind::Instance) || vm.custom_getattribute) return nullptr;
  const StrObject* s = vm.heap.str_of(name);
  if (!s) return nullptr;
  if (code.attr_cache.empty()) code.attr_cache.resize(code.instructions.size() * kAttrCacheWays);
  AttrCacheEntry* ways = &code.attr_cache[size_t{index} * kAttrCacheWays];
  const Value cls = vm.heap.get(obj).instance().cls;
  // An entry of this class is refilled where it is; else the others move
  // down one way (the oldest is dropped) and the first takes the class.
  size_t w = 0;
  while (w + 1 < kAttrCacheWays && ways[w].cls != cls) ++w;
  if (ways[w].cls != cls)
    for (w = kAttrCacheWays - 1; w > 0; --w) ways[w] = ways[w - 1];
  AttrCacheEntry& e = ways[w];
  e.cls = cls;
  e.method = kUndef;
  e.generation = vm.class_generation;
  e.hash = s->hash;
  e.index = 0;
  return &e;
}

// The position of name in the instance's own attributes when its entry
// holds that very word; none otherwise.
std::optional<uint32_t> own_position(Vm& vm, Value obj, Value name, uint64_t hash) {
  const PyDict& attrs = vm.heap.get(obj).instance().attrs;
  std::optional<size_t> pos = attrs.find(vm.heap, hash, name);
  if (!pos || attrs.entries()[*pos].key != name) return std::nullopt;
  return uint32_t(*pos);
}

}  // namespace

namespace {

// Whether the instruction's entries should stay as they are for an
// instance of yet another class: every entry is held by some other class
// and the name sits where the newest one found it (the classes of a
// hierarchy lay out the attributes their shared __init__ sets alike). A
// refill would only evict a class that comes back next, so such a site
// keeps its entries and the rest takes the uncached path.
bool keep_entries(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name) {
  if (code.attr_cache.empty() || !vm.heap.is_kind(obj, ObjectKind::Instance)) return false;
  const InstanceObject& inst = vm.heap.get(obj).instance();
  const AttrCacheEntry* ways = &code.attr_cache[size_t{index} * kAttrCacheWays];
  for (size_t w = 0; w < kAttrCacheWays; ++w)
    if (ways[w].cls.is_undef() || ways[w].cls == inst.cls || ways[w].generation != vm.class_generation)
      return false;
  std::span<const DictEntry> entries = inst.attrs.entries();
  return ways[0].index < entries.size() && entries[ways[0].index].key == name;
}

}  // namespace

void note_instance_attrs(Vm& vm, Value cls, size_t n) {
  ClassObject& c = *vm.heap.get(cls).cls();
  constexpr uint32_t kPresizeCap = 32;
  if (n > c.instance_attrs && c.instance_attrs < kPresizeCap)
    c.instance_attrs = uint32_t(std::min<size_t>(n, kPresizeCap));
}

void note_load_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name) {
  // inline_load_attr served it: no property of the name, no __getattribute__.
  if (name == vm.names.class_ || keep_entries(vm, code, index, obj, name)) return;
  AttrCacheEntry* e = entry_for(vm, code, index, obj, name);
  if (!e) return;
  std::optional<uint32_t> pos = own_position(vm, obj, name, e->hash);
  if (pos) {
    e->index = *pos;
    e->method = name;
    return;
  }
  Value a;
  if (!class_cache_peek(vm, e->cls, name, a) || !plain_class_value(vm, name, a, vm.heap.get(a).kind()) ||
      vm.heap.get(obj).instance().attrs.may_hold_hash(e->hash)) {
    e->cls = kUndef;  // a bound method, or a value the filter cannot vouch for: not memoised
    return;
  }
  e->index = kClassValueIndex;
  e->method = a;
}

void note_store_attr(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name) {
  // inline_store_attr served it: no script __setattr__, no property of the name.
  if (keep_entries(vm, code, index, obj, name)) return;
  AttrCacheEntry* e = entry_for(vm, code, index, obj, name);
  if (!e) return;
  std::optional<uint32_t> pos = own_position(vm, obj, name, e->hash);
  if (!pos) {
    e->cls = kUndef;
    return;
  }
  if (!vm.is_class(e->cls)) {
    e->cls = kUndef;
    return;
  }
  e->index = *pos;
  e->method = name;
  e->seen = vm.heap.get(e->cls).cls()->instance_attrs;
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
  e.cls = obj;
  e.method = value;
  e.generation = 0;
  e.hash = dict_cache_epoch;
  e.index = d.version();
  e.seen = globals.as_ref();
}

bool own_attr_of_site(const Vm& vm, const CodeObject& code, uint32_t index, const InstanceObject& inst,
                      uint64_t hash) {
  const Value name = code.names[code.instructions[index].arg];
  return inst.attrs.find(vm.heap, hash, name).has_value();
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
  VmResult r = vm.setattr(obj, name, value);
  if (r.is_err() || !vm.heap.is_kind(obj, ObjectKind::Instance)) return r;
  const Value cls = vm.heap.get(obj).instance().cls;
  if (!vm.is_class(cls)) return r;
  // Full look-ups: the two names may share a slot of the class's memo.
  if (vm.heap.is_kind(vm.lookup_in_mro(cls, vm.names.setattr), ObjectKind::Function) ||
      vm.heap.is_kind(vm.lookup_in_mro(cls, name), ObjectKind::Property))
    return r;
  note_store_attr(vm, code, index, obj, name);
  return r;
}

void note_load_method(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value name,
                      Value callable) {
  // inline_load_method found callable in the class, not among the own attributes.
  AttrCacheEntry* e = entry_for(vm, code, index, obj, name);
  if (!e) return;
  e->method = callable;
}

}  // namespace tessaran
