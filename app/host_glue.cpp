// Host call glue.
#include "app/host_glue.h"

#include <algorithm>
#include <cstdint>

#include "vm/attr.h"
#include "vm/code.h"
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

// asyncio's own Future, read, completed and made in place. Its done(),
// set_result() and constructor are a few stores and reads each, but a call
// into the interpreter from here costs more than all of them, and every
// host operation made a future, asked done() two or three times and set its
// result. Only asyncio's own class is taken this way: it must itself hold
// asyncio's function for each method stood in for (its code, found once by
// its qualified name in asyncio's globals), and be asyncio's Future in those
// globals; the object must hold no attribute of a method's name. What was
// found is trusted while the class's and the globals' versions stay.
// Subclasses, and every case these few lines do not cover, go through the
// calls.

// A str-keyed read of a dict value (no hashing: interned keys carry theirs).
std::optional<Value> item(const Vm& vm, Value dict, Value key) {
  if (!vm.heap.is_kind(dict, ObjectKind::Dict)) return std::nullopt;
  return vm.heap.get(dict).dict().get(vm.heap, key);
}

// The globals of fn when it is the function asyncio defines under
// qualname, else undef; `seen` keeps its code once it was found so.
Value asyncio_globals_of(Vm& vm, std::optional<Value> fn, std::string_view qualname,
                         std::shared_ptr<CodeObject>& seen) {
  if (!fn || !vm.heap.is_kind(*fn, ObjectKind::Function)) return Value::undef();
  const FunctionObject& f = *vm.heap.get(*fn).function();
  if (!f.code || !vm.heap.is_kind(f.globals, ObjectKind::Dict)) return Value::undef();
  if (f.code == seen) return f.globals;
  if (f.code->qualname != qualname) return Value::undef();
  std::optional<Value> name = item(vm, f.globals, vm.names.name);
  auto text = name ? vm.heap.as_str(*name) : std::nullopt;
  if (!text || *text != "asyncio") return Value::undef();
  seen = f.code;
  return f.globals;
}

bool same_text(const Vm& vm, Value a, Value b) {
  if (a == b) return true;
  auto x = vm.heap.as_str(a);
  auto y = vm.heap.as_str(b);
  return x && y && *x == *y;
}

// Keeps v alive as long as the Vm, once for each new value taken.
void pin(Vm& vm, Value& slot, Value v) {
  if (slot == v) return;
  vm.heap.permanent_roots.push_back(v);
  slot = v;
}

std::uint32_t dict_version(const Vm& vm, Value d) { return vm.heap.get(d).dict().version(); }

bool globals_current(const Vm& vm, const HostNames::Seen& s) {
  return !s.globals.is_undef() && dict_version(vm, s.globals) == s.globals_version;
}

// The globals' values read here, as they are now.
bool read_globals(Vm& vm, const HostNames& n, Value g) {
  HostNames::Seen& s = *n.seen;
  std::optional<Value> pending = item(vm, g, n.pending_state);
  std::optional<Value> done = item(vm, g, n.done_state);
  std::optional<Value> loop = item(vm, g, n.running);
  if (loop && loop->is_none()) loop = item(vm, g, n.loop);
  if (!pending || !done || !loop) return false;
  pin(vm, s.globals, g);
  s.globals_version = dict_version(vm, g);
  s.pending_state = *pending;
  s.done_state = *done;
  s.loop = *loop;  // held by the globals while their version stays
  return true;
}

// Whether cls is asyncio's Future with asyncio's done, set_result, _wake
// and __init__, as last checked or found now.
bool own_future_class(Vm& vm, const HostNames& n, Value cls) {
  if (vm.custom_getattribute || !vm.is_class(cls)) return false;
  HostNames::Seen& s = *n.seen;
  const ClassObject& c = *vm.heap.get(cls).cls();
  if (cls == s.future && c.version == s.future_version && globals_current(vm, s)) return true;
  Value g = asyncio_globals_of(vm, c.dict.get(vm.heap, n.done), "Future.done", s.done);
  if (g.is_undef() || !c.metaclass.is_none() ||
      asyncio_globals_of(vm, c.dict.get(vm.heap, n.set_result), "Future.set_result", s.set_result) != g ||
      asyncio_globals_of(vm, c.dict.get(vm.heap, n.wake), "Future._wake", s.wake) != g ||
      asyncio_globals_of(vm, c.dict.get(vm.heap, vm.names.init), "Future.__init__", s.init) != g)
    return false;
  std::optional<Value> own = item(vm, g, n.future);
  if (!own || *own != cls || !read_globals(vm, n, g)) return false;
  pin(vm, s.future, cls);
  s.future_version = c.version;
  return true;
}

// The instance of asyncio's Future that holds no attribute `method`.
const InstanceObject* own_future(Vm& vm, const HostNames& n, Value future, Value method) {
  if (!vm.heap.is_kind(future, ObjectKind::Instance)) return nullptr;
  const InstanceObject& inst = vm.heap.get(future).instance();
  if (!own_future_class(vm, n, inst.cls)) return nullptr;
  if (may_own_attr(vm, inst, method) && own_attr(vm, inst, method)) return nullptr;
  return &inst;
}

// Future.done(): whether _state is no longer _PENDING; none when it cannot
// be read in place.
std::optional<bool> own_future_done(Vm& vm, const HostNames& n, Value future) {
  const InstanceObject* inst = own_future(vm, n, future, n.done);
  if (!inst) return std::nullopt;
  std::optional<Value> state = own_attr(vm, *inst, n.state);
  if (!state) return std::nullopt;
  return !same_text(vm, *state, n.seen->pending_state);
}

// Future.set_result(value) on a pending future nothing waits on: _result,
// then _state = _DONE; false, with nothing changed, when it must be called.
bool own_future_set_result(Vm& vm, const HostNames& n, Value future, Value value) {
  const InstanceObject* inst = own_future(vm, n, future, n.set_result);
  if (!inst || (may_own_attr(vm, *inst, n.wake) && own_attr(vm, *inst, n.wake))) return false;
  std::optional<Value> state = own_attr(vm, *inst, n.state);
  std::optional<Value> callbacks = own_attr(vm, *inst, n.callbacks);
  if (!state || !callbacks || !same_text(vm, *state, n.seen->pending_state)) return false;
  // Callbacks to schedule: _wake's work stays the script's.
  if (!vm.heap.is_kind(*callbacks, ObjectKind::List) || !vm.heap.get(*callbacks).items().empty()) return false;
  const ClassObject& c = *vm.heap.get(inst->cls).cls();
  InstanceObject& own = vm.heap.get_mut(future).instance();
  const Value done = n.seen->done_state;
  store_own_attr(vm, c, own, n.result, value);
  store_own_attr(vm, c, own, n.state, done);
  return true;
}

// A new asyncio.Future of the current loop, as get_event_loop() and its
// create_future() make it; undef when it must be made by the calls (no
// loop made yet, or anything not asyncio's own).
Value own_new_future(Vm& vm, const HostNames& n, Value asyncio) {
  if (vm.custom_getattribute || !vm.heap.is_kind(asyncio, ObjectKind::Module)) return Value::undef();
  HostNames::Seen& s = *n.seen;
  Value g = vm.module_dict(asyncio);
  if (g != s.globals || !globals_current(vm, s) || s.getter_version != s.globals_version) {
    Value fg = asyncio_globals_of(vm, item(vm, g, n.get_event_loop), "get_event_loop", s.get_event_loop);
    if (fg != g || !read_globals(vm, n, g)) return Value::undef();
    s.getter_version = s.globals_version;
    s.loop_class = Value::undef();
  }
  // The loop's class: asyncio's EventLoop, making Future(self).
  if (!vm.heap.is_kind(s.loop, ObjectKind::Instance)) return Value::undef();
  Value lcls = vm.heap.get(s.loop).instance().cls;
  if (!vm.is_class(lcls)) return Value::undef();
  const ClassObject& lc = *vm.heap.get(lcls).cls();
  if (lcls != s.loop_class || lc.version != s.loop_class_version) {
    if (asyncio_globals_of(vm, lc.dict.get(vm.heap, n.create_future), "EventLoop.create_future",
                           s.create_future) != g)
      return Value::undef();
    pin(vm, s.loop_class, lcls);
    s.loop_class_version = lc.version;
  }
  std::optional<Value> fcls = item(vm, g, n.future);
  if (!fcls || !own_future_class(vm, n, *fcls)) return Value::undef();
  const ClassObject& c = *vm.heap.get(*fcls).cls();
  // Future.__init__'s stores, in its order (the layout its own instances get).
  Value f = new_presized_instance(vm, *fcls);
  TempRoots roots(vm.temp_roots);
  roots.push(f);
  Value callbacks = vm.new_list({});
  InstanceObject& inst = vm.heap.get_mut(f).instance();
  store_own_attr(vm, c, inst, n.loop, s.loop);
  store_own_attr(vm, c, inst, n.state, s.pending_state);
  store_own_attr(vm, c, inst, n.result, Value::none());
  store_own_attr(vm, c, inst, n.exception, Value::none());
  store_own_attr(vm, c, inst, n.callbacks, callbacks);
  return f;
}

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

// The setter called with a value already made (and rooted by the caller).
VmResult call_setter(Vm& vm, Value future, Value set_name, Value value) {
  TempRoots roots(vm.temp_roots);
  Value set, self;
  if (!inline_load_method(vm, future, set_name, set, self))
    if (VmResult m = vm.load_method(future, set_name, set, self); !m) return m;
  roots.push(set);
  Value arg[1] = {value};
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
                   vm.intern("_pending"),   vm.intern(module),           vm.intern("Future"),
                   vm.intern("_running"),   vm.intern("_loop"),          vm.intern("_wake"),
                   vm.intern("_state"),     vm.intern("_result"),        vm.intern("_exception"),
                   vm.intern("_callbacks"), vm.intern("_PENDING"),       vm.intern("_DONE")};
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
  if (Value f = own_new_future(vm, n, aio.value); !f.is_undef()) {
    roots.push(f);
    return file_future(vm, VmResult::ok(f), module_pending(vm, n, missing), token);
  }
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
  std::optional<bool> done = own_future_done(vm, n, future);
  if (!done) return settle_by_names(vm, future, n.done, exception ? n.set_exception : n.set_result, make);
  if (*done) return VmResult::ok(Value::none());
  TempRoots roots(vm.temp_roots);
  roots.push(future);
  Value value = make();
  roots.push(value);
  if (!exception && own_future_set_result(vm, n, future, value)) return VmResult::ok(Value::none());
  return call_setter(vm, future, exception ? n.set_exception : n.set_result, value);
}

std::optional<bool> future_done_in_place(Vm& vm, const HostNames& n, Value future) {
  return own_future_done(vm, n, future);
}

VmResult future_done(Vm& vm, const HostNames& n, Value future) {
  if (std::optional<bool> done = own_future_done(vm, n, future)) return VmResult::ok(Value::boolean(*done));
  TempRoots roots(vm.temp_roots);
  roots.push(future);
  VmResult done = vm.call_method(future, n.done, {});
  if (done) done = vm.truth(done.value);
  return done;
}

HostOpCounts& host_op_counts() {
  thread_local HostOpCounts counts;
  return counts;
}

void count_http_op() { ++host_op_counts().http; }
void count_db_op() { ++host_op_counts().db; }
void count_ws_op() { ++host_op_counts().ws; }

}  // namespace tessaran
