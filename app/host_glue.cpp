// Host call glue.
#include "app/host_glue.h"

#include <algorithm>
#include <cstdint>

#include "vm/attr.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

Value host_error(Vm& vm, Value cls, std::string_view message) {
  return vm.new_exception_args(cls, {vm.new_str(message)});
}

Value host_result(Vm& vm, Value cls, std::string message) {
  if (message.empty()) return vm.new_exception_args(cls, {});
  return vm.new_exception_args(cls, {vm.new_str_owned(std::move(message))});
}

Value host_alloc(Vm& vm, HeapObject&& obj) { return vm.heap.alloc(std::move(obj)); }

namespace {
// Payload bytes made since the collection numbered `collections`.
struct PayloadCount {
  std::uint64_t collections = UINT64_MAX;
  std::uint64_t bytes = 0;
};
thread_local PayloadCount payloads;
// A small heap's pace (its floor of 20,000 allocations, one per 256 bytes of
// payload) lets about 5 MB of frames become garbage between collections,
// and the allocator's size classes hold two to three times that. A larger
// heap's budget grows with its pace, so the collections stay as rare per
// live object as they are.
constexpr std::uint64_t kPayloadFloor = 1u << 20;
constexpr std::uint64_t kPayloadPerAllocation = 64;
}  // namespace

void host_note_payload(Vm& vm, std::size_t n) {
  Heap& heap = vm.heap;
  if (payloads.collections != heap.collections) payloads = {heap.collections, 0};
  payloads.bytes += n;
  const std::uint64_t budget = std::max(kPayloadFloor, heap.threshold() * kPayloadPerAllocation);
  if (payloads.bytes >= budget && heap.allocations < heap.threshold()) heap.allocations = heap.threshold();
}

Value host_alloc_bytes(Vm& vm, std::vector<std::uint8_t> data) {
  const std::size_t n = data.size();
  vm.heap.charge_bytes(n);
  host_note_payload(vm, n);
  return host_alloc(vm, HeapObject::make_bytes(std::move(data)));
}

const HeapObject& heap_slot(const Heap& heap, Value v) { return heap.get(v); }

VmResult new_loop_future(Vm& vm) {
  TempRoots roots(vm.temp_roots);
  VmResult aio = vm.import_module("asyncio");
  if (!aio) return aio;
  roots.push(aio.value);
  VmResult loop = vm.getattr(aio.value, vm.intern("get_event_loop"));
  if (loop) loop = vm.call(loop.value, {}, {});
  if (!loop) return loop;
  roots.push(loop.value);
  return vm.call_method(loop.value, vm.intern("create_future"), {});
}

namespace {

// done(), then the setter read before its value is made, then called with
// it; methods found in the future's class are called without a bound method.
VmResult settle_by_names(Vm& vm, Value future, Value done_name, Value set_name, const std::function<Value()>& make) {
  TempRoots roots(vm.temp_roots);
  roots.push(future);
  VmResult done = vm.call_method(future, done_name, {});
  if (done) done = vm.truth(done.value);
  if (!done) return done;
  if (done.value.as_bool()) return VmResult::ok(Value::none());
  Value set, self;
  if (!inline_load_method(vm, future, set_name, set, self))
    if (VmResult m = vm.load_method(future, set_name, set, self); !m) return m;
  roots.push(set);
  Value arg[1] = {make()};
  roots.push(arg[0]);
  return vm.call_loaded(set, self, arg);
}

}  // namespace

VmResult settle_future(Vm& vm, Value future, std::string_view method, const std::function<Value()>& make) {
  return settle_by_names(vm, future, vm.intern("done"), vm.intern(method), make);
}

VmResult settle_future(Vm& vm, Value future, Value value, bool exception) {
  TempRoots roots(vm.temp_roots);
  roots.push(value);
  return settle_future(vm, future, exception ? "set_exception" : "set_result", [value] { return value; });
}

namespace {

// The module's `_pending` table as found, or the error naming what is missing.
VmResult pending_table(Vm& vm, std::optional<Value> p, std::string_view missing) {
  if (!p || !vm.heap.is_kind(*p, ObjectKind::Dict))
    return VmResult::err(host_error(vm, vm.exception_class(ExceptionClass::runtime_error), missing));
  return VmResult::ok(*p);
}

// Files a new future under its token in the pending table.
VmResult file_future(Vm& vm, VmResult cf, VmResult pending, std::uint64_t token) {
  if (!pending) return pending;
  vm.dict_set(pending.value, vm.new_int(static_cast<std::int64_t>(token)), cf.value);
  return cf;
}

}  // namespace

VmResult module_pending(Vm& vm, std::string_view module, std::string_view missing) {
  VmResult mod = vm.import_module(std::string(module));
  if (!mod) return mod;
  return pending_table(vm, vm.dict_get_text(vm.module_dict(mod.value), "_pending"), missing);
}

VmResult new_module_future(Vm& vm, std::string_view module, std::string_view missing, std::uint64_t token) {
  TempRoots roots(vm.temp_roots);
  VmResult cf = new_loop_future(vm);
  if (!cf) return cf;
  roots.push(cf.value);
  return file_future(vm, cf, module_pending(vm, module, missing), token);
}

HostNames make_host_names(Vm& vm, std::string_view module) {
  return HostNames{vm.intern("asyncio"),    vm.intern("get_event_loop"), vm.intern("create_future"),
                   vm.intern("done"),       vm.intern("set_result"),     vm.intern("set_exception"),
                   vm.intern("_pending"),   vm.intern(module)};
}

namespace {

// `import name` for a name given as an interned str: sys.modules first, as
// the import itself looks.
VmResult import_named(Vm& vm, Value name) {
  if (std::optional<Value> m = vm.dict_get(vm.sys_modules, name)) return VmResult::ok(*m);
  return vm.import_module(*vm.heap.as_str(name));
}

}  // namespace

VmResult module_pending(Vm& vm, const HostNames& n, std::string_view missing) {
  VmResult mod = import_named(vm, n.module);
  if (!mod) return mod;
  return pending_table(vm, vm.dict_get(vm.module_dict(mod.value), n.pending), missing);
}

VmResult new_module_future(Vm& vm, const HostNames& n, std::string_view missing, std::uint64_t token) {
  TempRoots roots(vm.temp_roots);
  VmResult aio = import_named(vm, n.asyncio);
  if (!aio) return aio;
  roots.push(aio.value);
  VmResult loop = vm.getattr(aio.value, n.get_event_loop);
  if (loop) loop = vm.call(loop.value, {}, {});
  if (!loop) return loop;
  roots.push(loop.value);
  VmResult cf = vm.call_method(loop.value, n.create_future, {});
  if (!cf) return cf;
  roots.push(cf.value);
  return file_future(vm, cf, module_pending(vm, n, missing), token);
}

VmResult settle_future(Vm& vm, const HostNames& n, Value future, Value value, bool exception) {
  TempRoots roots(vm.temp_roots);
  roots.push(value);
  return settle_future(vm, n, future, exception, [value] { return value; });
}

VmResult settle_future(Vm& vm, const HostNames& n, Value future, bool exception, const std::function<Value()>& make) {
  return settle_by_names(vm, future, n.done, exception ? n.set_exception : n.set_result, make);
}

HostOpCounts& host_op_counts() {
  thread_local HostOpCounts counts;
  return counts;
}

void count_http_op() { ++host_op_counts().http; }
void count_db_op() { ++host_op_counts().db; }
void count_ws_op() { ++host_op_counts().ws; }

}  // namespace tessaran
