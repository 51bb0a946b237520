// Memoised LoadMethod (see method_site.h). A built-in kind names one class,
// whose methods move only with the class generation (every class dict or
// MRO change moves it, but a swap of one inert value for another, which no
// function look-up sees), so kind and generation are the whole key. A module
// function goes to the attribute cache's module entry instead. Nothing here
// allocates, collects or runs script code on a hit.
#include "vm/method_site.h"

#include "vm/attr_cache.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// The kinds Vm::load_method resolves through their class alone (a
// generator's class is fixed by its sort).
bool plain_kind(ObjectKind k) {
  return (k >= ObjectKind::Str && k <= ObjectKind::ByteArray) || k == ObjectKind::Generator;
}

MethodSiteEntry& entry_at(const CodeObject& code, uint32_t index) {
  if (code.method_sites.empty()) code.method_sites.resize(code.instructions.size());
  return code.method_sites[index];
}

// Records what the general look-up gave obj when the entry can vouch for it.
void note(Vm& vm, const CodeObject& code, uint32_t index, Value obj, Value callable, Value receiver) {
  if (!obj.is_ref() || !callable.is_ref()) return;
  const HeapObject& o = vm.heap.get(obj);
  const ObjectKind k = o.kind();
  const ObjectKind ck = vm.heap.get(callable).kind();
  if (!plain_kind(k) || receiver != obj || (ck != ObjectKind::BuiltinFunction && ck != ObjectKind::Function))
    return;
  MethodSiteEntry& e = entry_at(code, index);
  e.generation = vm.class_generation;
  e.method = callable;
  e.kind = uint8_t(k);
  e.sort = k == ObjectKind::Generator ? generator_sort(o.generator()) : 0;
}

// The class whose MRO a super object searches: its object's class, or the
// object itself when that is a class.
Value super_search_class(Vm& vm, const SuperObject& s) {
  if (vm.heap.is_kind(s.object, ObjectKind::Instance)) return vm.heap.get(s.object).instance().cls;
  return vm.is_class(s.object) ? s.object : vm.type_of(s.object);
}

// `super().name` at this instruction: each of the attribute cache's
// entries holds, for a start class (key) and the class searched (hash), the
// function the MRO gave in this class generation; the object is its
// receiver. One site serves as many searched classes as there are entries
// (a base's __init__ reached from instances of several subclasses in turn).
// Super objects are never instances or modules, and a class word is never a
// layout's address, so the cache's other entries never take these.
bool super_site_hit(Vm& vm, const CodeObject& code, uint32_t index, const SuperObject& s, Value& callable) {
  if (code.attr_cache.empty()) return false;
  const AttrCacheEntry* ways = &code.attr_cache[size_t{index} * kAttrCacheWays];
  const uint64_t searched = super_search_class(vm, s).bits();
  for (size_t w = 0; w < kAttrCacheWays; ++w) {
    const AttrCacheEntry& e = ways[w];
    if (e.key == s.start_class.bits() && e.hash == searched && e.generation == vm.class_generation) {
      callable = e.method;
      return true;
    }
  }
  return false;
}

void note_super(Vm& vm, const CodeObject& code, uint32_t index, const SuperObject& s, Value callable,
                Value receiver) {
  if (receiver != s.object || !callable.is_ref()) return;
  const ObjectKind ck = vm.heap.get(callable).kind();
  if (ck != ObjectKind::BuiltinFunction && ck != ObjectKind::Function) return;
  if (code.attr_cache.empty()) code.attr_cache.resize(code.instructions.size() * kAttrCacheWays);
  AttrCacheEntry* ways = &code.attr_cache[size_t{index} * kAttrCacheWays];
  const uint64_t key = s.start_class.bits(), searched = super_search_class(vm, s).bits();
  // The pair's entry is refilled where it is; else the others move down one
  // (the oldest is dropped) and the first takes it.
  size_t w = 0;
  while (w + 1 < kAttrCacheWays && !(ways[w].key == key && ways[w].hash == searched)) ++w;
  if (ways[w].key != key || ways[w].hash != searched)
    for (w = kAttrCacheWays - 1; w > 0; --w) ways[w] = ways[w - 1];
  AttrCacheEntry& e = ways[w];
  e.key = key;
  e.hash = searched;
  e.generation = vm.class_generation;
  e.method = callable;
}

[[gnu::noinline]] bool load_and_note(Vm& vm, const CodeObject& code, uint32_t index, Value name, Value& exc) {
  const Value obj = vm.stack.back();
  Value callable, receiver;
  // Read first: the look-up below may run script code (a property reached through super).
  const bool is_super = vm.heap.is_kind(obj, ObjectKind::Super);
  const SuperObject sup = is_super ? vm.heap.get(obj).super() : SuperObject{};
  VmResult r = vm.load_method(obj, name, callable, receiver);
  if (r.is_err()) {
    vm.stack.pop_back();
    exc = r.value;
    return false;
  }
  vm.stack.back() = callable;
  vm.stack.push_back(receiver);
  if (is_super) note_super(vm, code, index, sup, callable, receiver);
  else if (receiver.is_undef()) note_module_attr(vm, code, index, obj, name, callable);
  else if (vm.heap.is_kind(obj, ObjectKind::Instance))
    note_load_method(vm, code, index, obj, name, callable);  // its class's function, the own attributes lacking it
  else note(vm, code, index, obj, callable, receiver);
  return true;
}

}  // namespace

bool super_method_at_site(Vm& vm, const CodeObject& code, uint32_t index) {
  const size_t top = vm.stack.size();
  const Value object = vm.stack[top - 1];
  Value callable;
  if (!super_site_hit(vm, code, index, SuperObject{vm.stack[top - 2], object}, callable)) return false;
  vm.stack[top - 3] = callable;
  vm.stack[top - 2] = object;
  vm.stack.pop_back();
  return true;
}

bool load_method_site(Vm& vm, const CodeObject& code, uint32_t index, uint32_t arg, Value& exc) {
  const Value obj = vm.stack.back();
  if (obj.is_ref() && !code.method_sites.empty()) [[likely]] {
    const MethodSiteEntry& e = code.method_sites[index];
    const HeapObject& o = vm.heap.get(obj);
    if (e.kind == uint8_t(o.kind()) && e.generation == vm.class_generation &&
        (e.kind != uint8_t(ObjectKind::Generator) || e.sort == generator_sort(o.generator()))) [[likely]] {
      vm.stack.back() = e.method;
      vm.stack.push_back(obj);
      return true;
    }
  }
  if (vm.heap.is_kind(obj, ObjectKind::Super)) {
    const SuperObject& s = vm.heap.get(obj).super();
    Value callable;
    if (super_site_hit(vm, code, index, s, callable)) {
      const Value self = s.object;
      vm.stack.back() = callable;
      vm.stack.push_back(self);
      return true;
    }
  }
  return load_and_note(vm, code, index, code.names[arg], exc);
}

}  // namespace tessaran
