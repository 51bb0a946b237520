// Memoised LoadMethod (see method_site.h). A built-in kind names one class,
// whose methods move only with the class generation (every class dict or
// MRO change moves it), so kind and generation are the whole key. A module
// function goes to the attribute cache's module entry instead. Nothing here
// allocates, collects or runs script code on a hit.
#include "vm/method_site.h"

#include "vm/attr_cache.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// The kinds Vm::load_method resolves through their class alone.
bool plain_kind(ObjectKind k) { return k >= ObjectKind::Str && k <= ObjectKind::ByteArray; }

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
}

[[gnu::noinline]] bool load_and_note(Vm& vm, const CodeObject& code, uint32_t index, Value name, Value& exc) {
  const Value obj = vm.stack.back();
  Value callable, receiver;
  VmResult r = vm.load_method(obj, name, callable, receiver);
  if (r.is_err()) {
    vm.stack.pop_back();
    exc = r.value;
    return false;
  }
  vm.stack.back() = callable;
  vm.stack.push_back(receiver);
  if (receiver.is_undef()) note_module_attr(vm, code, index, obj, name, callable);
  else if (vm.heap.is_kind(obj, ObjectKind::Instance))
    note_load_method(vm, code, index, obj, name, callable);  // its class's function, the own attributes lacking it
  else note(vm, code, index, obj, callable, receiver);
  return true;
}

}  // namespace

bool load_method_site(Vm& vm, const CodeObject& code, uint32_t index, uint32_t arg, Value& exc) {
  const Value obj = vm.stack.back();
  if (obj.is_ref() && !code.method_sites.empty()) [[likely]] {
    const MethodSiteEntry& e = code.method_sites[index];
    if (e.kind == uint8_t(vm.heap.get(obj).kind()) && e.generation == vm.class_generation) [[likely]] {
      vm.stack.back() = e.method;
      vm.stack.push_back(obj);
      return true;
    }
  }
  return load_and_note(vm, code, index, code.names[arg], exc);
}

}  // namespace tessaran
