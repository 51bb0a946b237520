// The gc module: the Vm's collector switched on and off, a collection on
// demand, its counters, and the heap figure that stands for memory in use.
// Everything it reads and sets is the Vm's own; the module keeps nothing.
#include <cstdint>

#include "lib/builtins/native_fn.h"
#include "lib/modules/module_fns.h"
#include "lib/modules/registry.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// Every slot counts as 48 bytes, the size of a heap slot.
constexpr int64_t kSlotBytes = 48;

VmResult gc_enable(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  vm.heap.set_enabled(true);
  return VmResult::ok(kNone);
}

VmResult gc_disable(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  vm.heap.set_enabled(false);
  return VmResult::ok(kNone);
}

VmResult gc_isenabled(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(Value::boolean(vm.heap.enabled()));
}

VmResult gc_get_count(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_tuple({vm.new_int(int64_t(vm.heap.allocations)),
                                    vm.new_int(int64_t(vm.heap.collections)), Value::small_int(0)}));
}

VmResult gc_mem_alloc(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(heap_slots_in_use(vm) * kSlotBytes));
}

}  // namespace

int64_t heap_slots_in_use(const Vm& vm) { return int64_t(vm.heap.size()) - int64_t(vm.heap.free_list.size()); }

VmResult gc_collect(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.new_int(int64_t(vm.collect_garbage())));
}

VmResult init_gc_module(Vm& vm) {
  Value m = new_native_module(vm, "gc");
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_function(vm, m, "collect", gc_collect);
  add_module_function(vm, m, "enable", gc_enable);
  add_module_function(vm, m, "disable", gc_disable);
  add_module_function(vm, m, "isenabled", gc_isenabled);
  add_module_function(vm, m, "get_count", gc_get_count);
  // Both names give the same figure: slots in use, not memory free.
  add_module_function(vm, m, "mem_alloc", gc_mem_alloc);
  add_module_function(vm, m, "mem_free", gc_mem_alloc);
  return VmResult::ok(m);
}

}  // namespace tessaran
