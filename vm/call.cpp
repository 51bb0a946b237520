// Calls: the one way anything is called. Vm::call serves native callers (a
// nested loop run per Python frame); Vm::call_in_loop serves the call
// instructions (Python callees get a pushed frame, no native recursion);
// Vm::bind_arguments turns the arguments on the value stack into a frame.
// Every path leaves the value stack at restore (call_in_loop) or at the
// height it found (call) before reporting an error.
#include <fmt/format.h>

#include "vm/attr.h"
#include "vm/js_host.h"
#include "vm/engine.h"
#include "vm/ops.h"
#include "vm/repeat_call.h"
#include "vm/vm.h"

namespace tessaran {

VmResult Vm::run_plain(const FunctionObject& fn, Value callable, size_t mark) {
  // At a depth bound the full binding raises RecursionError. The push takes
  // the collector's safe point, as a call instruction's does: a key or map
  // function with no loop or call of its own reaches no other, and natives
  // root what they hold across a call into Python.
  if (at_native_limit() || !push_simple_frame(fn, callable, mark, mark)) [[unlikely]]
    return run_bound(callable, mark, {});
  enter_native();
  EvalOutcome out = eval(frames.size());
  leave_native();
  if (stack.size() > mark) stack.resize(mark);
  return {out.status != EvalStatus::Returned, out.value};
}

namespace {

// Room for a call's first few keywords, left unset: a call writes and reads
// only the ones it has. (An array of KwArg would set every Value to undef
// first, most of a short keyword call's own work.)
template <size_t N>
union KwRoom {
  KwRoom() {}
  KwArg kw[N];
};

std::string text_or_q(Vm& vm, Value v) {
  auto t = vm.heap.as_str(v);
  return t ? std::string(*t) : std::string("?");
}

// A general call's end: the stack cut back to restore, then the result
// pushed or the exception handed out.
CallOutcome finish_call(Vm& vm, VmResult r, size_t restore, Value& exc) {
  vm.stack.resize(restore);
  if (r.is_err()) {
    exc = r.value;
    return CallOutcome::Raised;
  }
  vm.stack.push_back(r.value);
  return CallOutcome::Continue;
}

// Kept out of line, like every rare callee below, so that Vm::call's own
// frame stays small: deep script recursion nests it.
[[gnu::noinline]] VmResult call_js_method(Vm& vm, Value method, std::span<const Value> args) {
  auto [fn, self] = vm.method_parts(method);
  int32_t fn_handle = 0, self_handle = -1;
  as_js_object(vm, fn, &fn_handle);
  if (!as_js_object(vm, self, &self_handle)) self_handle = -1;
  TempRoots roots(vm.temp_roots);
  roots.push(method);
  return JsObject::call(vm, fn_handle, self_handle, args);
}

// A reactive node: without arguments it is read; with any, its class's
// __call__ decides (a signal's ignores them).
[[gnu::noinline]] VmResult call_node(Vm& vm, Value node, std::span<const Value> args,
                                     std::span<const KwArg> kwargs) {
  if (args.empty() && kwargs.empty()) return vm.ui.hooks.node_call(vm, node);
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  VmResult m = vm.getattr(node, vm.names.call);
  if (m.is_err()) return m;
  roots.push(m.value);
  return vm.call(m.value, args, kwargs);
}

[[gnu::noinline]] VmResult call_js_with_this(Vm& vm, Value fn, Value self, size_t args_base) {
  int32_t this_handle = -1;
  if (!as_js_object(vm, self, &this_handle)) this_handle = -1;
  std::vector<Value> args(vm.stack.begin() + ptrdiff_t(args_base), vm.stack.end());
  return JsObject::call(vm, vm.heap.get(fn).js_handle(), this_handle, args);
}

bool same_name(Vm& vm, Value a, Value b) {
  if (a == b) return true;
  auto ta = vm.heap.as_str(a), tb = vm.heap.as_str(b);
  return ta && tb && *ta == *tb;
}

// "takes 2 positional arguments but 3 were given", with the range a tail of
// defaults allows and the keyword-only arguments the call did pass.
[[gnu::noinline, gnu::cold]] std::string too_many_positional(Vm& vm, const CodeObject& code,
                                                             const std::string& fname, size_t ndef,
                                                             size_t given, std::span<const KwArg> kwargs) {
  const size_t argcount = code.argcount;
  size_t kwonly_given = 0;
  for (const KwArg& kw : kwargs)
    for (size_t i = argcount; i < argcount + code.kwonlyargcount && i < code.varnames.size(); ++i)
      if (same_name(vm, code.varnames[i], kw.name)) {
        ++kwonly_given;
        break;
      }
  const std::string sig = ndef ? fmt::format("from {} to {}", int64_t(argcount) - int64_t(ndef), argcount)
                               : fmt::format("{}", argcount);
  const std::string kwonly_sig =
      kwonly_given ? fmt::format(" positional argument{} (and {} keyword-only argument{})", given != 1 ? "s" : "",
                                 kwonly_given, kwonly_given != 1 ? "s" : "")
                   : std::string();
  return fmt::format("{}() takes {} positional argument{} but {}{} were given", fname, sig,
                     ndef || argcount != 1 ? "s" : "", given, kwonly_sig);
}

// A call made by the loop itself: a built-in or a class runs without the
// native re-entry count, which the loop's own run already holds; only native
// code calling back in through Vm::call adds to it.
VmResult call_from_loop(Vm& vm, Value callable, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (callable.is_ref()) {
    const ObjectKind kind = vm.heap.get(callable).kind();
    if (kind == ObjectKind::BuiltinFunction) return vm.call_native(callable, args, kwargs);
    if (kind == ObjectKind::Type) return vm.instantiate(callable, args, kwargs);
  }
  return vm.call(callable, args, kwargs);
}

// fn(first, *args): a bound method's function with its self, or __call__
// with its instance. The full argument list is rooted for the call, on the
// native stack when short (the common case, no allocation).
[[gnu::noinline]] VmResult call_with_first(Vm& vm, Value fn, Value first, std::span<const Value> args,
                                           std::span<const KwArg> kwargs) {
  // A plain function takes them straight onto the value stack, which roots
  // them (when there is room: args may lie in that stack).
  if (kwargs.empty() && fn.is_ref()) {
    const HeapObject& o = vm.heap.get(fn);
    const size_t mark = vm.stack.size();
    if (o.kind() == ObjectKind::Function &&
        static_cast<size_t>(static_cast<int64_t>(o.function()->simple_argc)) == args.size() + 1 &&
        vm.stack.has_room(mark + args.size() + 1)) {
      vm.stack.push_back(first);
      vm.stack.append(args.data(), args.size());
      return vm.run_plain(*o.function(), fn, mark);
    }
  }
  constexpr size_t kInline = 8;
  TempRoots roots(vm.temp_roots);
  roots.push(fn);
  if (args.size() < kInline) {
    Value local[kInline];
    local[0] = first;
    std::copy(args.begin(), args.end(), local + 1);
    roots.push(local, local + args.size() + 1);
    return vm.call(fn, std::span<const Value>(local, args.size() + 1), kwargs);
  }
  std::vector<Value> full;
  full.reserve(args.size() + 1);
  full.push_back(first);
  full.insert(full.end(), args.begin(), args.end());
  roots.push(full.begin(), full.end());
  return vm.call(fn, full, kwargs);
}

}  // namespace

// The common call from native code (key and map functions, special
// methods): a plain function given exactly its parameters, positionally.
// Everything else goes the whole way.
VmResult Vm::call(Value callable, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (callable.is_ref() && kwargs.empty()) {
    const HeapObject& o = heap.get(callable);
    if (o.kind() == ObjectKind::Function &&
        static_cast<size_t>(static_cast<int64_t>(o.function()->simple_argc)) == args.size())
      return call_plain(*o.function(), callable, args);
  }
  return call_any(callable, args, kwargs);
}

VmResult Vm::call_method(Value obj, Value name, std::span<const Value> args) {
  TempRoots roots(temp_roots);
  roots.push(obj);
  Value callable, receiver;
  if (!inline_load_method(*this, obj, name, callable, receiver))
    if (VmResult m = load_method(obj, name, callable, receiver); m.is_err()) return m;
  roots.push(callable);
  return call_loaded(callable, receiver, args);
}

VmResult Vm::call_loaded(Value callable, Value receiver, std::span<const Value> args) {
  if (receiver.is_undef()) return call(callable, args, {});
  return call_with_first(*this, callable, receiver, args, {});
}

VmResult Vm::call_plain(const FunctionObject& fn, Value callable, std::span<const Value> args) {
  const size_t mark = stack.size();
  stack.append(args.data(), args.size());
  return run_plain(fn, callable, mark);
}

VmResult RepeatCall::run(Value arg) {
  const size_t mark = vm_.stack.size();
  vm_.stack.push_back(arg);
  return vm_.run_plain(*plain_, callable_, mark);
}

VmResult Vm::call_any(Value callable, std::span<const Value> args, std::span<const KwArg> kwargs) {
  for (;;) {
    if (!callable.is_ref()) break;
    const HeapObject& o = heap.get(callable);
    switch (o.kind()) {
      case ObjectKind::StaticMethod:
        callable = staticmethod_target(callable);
        continue;
      case ObjectKind::Function: {
        // (A plain function given its parameters took Vm::call's own path.)
        size_t mark = stack.size();
        stack.append(args.data(), args.size());
        if (!(function_code(callable).flags & kCoResumable)) return run_bound(callable, mark, kwargs);
        return start_generator(callable, mark, kwargs);
      }
      case ObjectKind::BuiltinFunction: {
        // Natives that call back into special methods (a __repr__ that is
        // object.__str__, a __len__ that is len) recurse only through here,
        // never through run_frame: they count toward the same limit.
        if (at_native_limit()) [[unlikely]]
          return VmResult::err(recursion_error());
        enter_native();
        VmResult r = call_native(callable, args, kwargs);
        leave_native();
        return r;
      }
      case ObjectKind::JsObject: return JsObject::call(*this, heap.get(callable).js_handle(), -1, args);
      case ObjectKind::Method: {
        auto [fn, self] = method_parts(callable);
        if (heap.is_kind(fn, ObjectKind::JsObject)) return call_js_method(*this, callable, args);
        return call_with_first(*this, fn, self, args, kwargs);
      }
      case ObjectKind::Type: {
        // A class as a special method (__str__ = str) re-enters here too.
        if (at_native_limit()) [[unlikely]]
          return VmResult::err(recursion_error());
        enter_native();
        VmResult r = instantiate(callable, args, kwargs);
        leave_native();
        return r;
      }
      case ObjectKind::ReactiveNode:
        if (!ui.hooks.node_call) break;
        return call_node(*this, callable, args, kwargs);
      case ObjectKind::Instance: {
        Value m = lookup_special(callable, names.call);
        if (m.is_undef()) break;
        // A __call__ that is itself a callable instance (even the same one)
        // re-dispatches here with one more argument each time.
        if (at_native_limit()) [[unlikely]]
          return VmResult::err(recursion_error());

        enter_native();
        VmResult r = call_with_first(*this, m, callable, args, kwargs);
        leave_native();
        return r;
      }
      default:
        break;
    }
    break;
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error),
      fmt::format("'{}' object is not callable", type_name((callable)))));
}

namespace {

// len(v) when v is a built-in container, else nullopt.
std::optional<int64_t> quick_len(Vm& vm, Value v) {
  if (!v.is_ref()) return std::nullopt;
  const HeapObject& o = vm.heap.get(v);
  if (o.kind() == ObjectKind::List || o.kind() == ObjectKind::Tuple) return int64_t(o.items().size());
  if (o.kind() == ObjectKind::Str) return int64_t(o.str().chars);
  return vm.builtin_len(v);
}

}  // namespace

bool Vm::call_len_in_loop() {
  std::optional<int64_t> n = quick_len(*this, stack.back());
  if (!n) return false;
  stack.pop_back();
  stack.back() = new_int(*n);
  return true;
}

namespace {

// A native's few arguments, copied out of the stack (it may run code that
// grows and moves the stack); the unused rest is left uninitialised.
constexpr size_t kInlineArgs = 6;
union NativeArgs {
  NativeArgs() {}
  Value v[kInlineArgs];
};

// The end of a native run from the call instruction: the result in the
// callee's slot, or the exception handed out.
[[gnu::always_inline]] inline CallOutcome finish_native(Vm& vm, VmResult r, size_t restore, Value& exc) {
  if (r.is_err()) [[unlikely]] {
    vm.stack.resize(restore);
    exc = r.value;
    return CallOutcome::Raised;
  }
  // Natives leave the stack as they found it, above the callee's slot.
  if (vm.stack.size() > restore) [[likely]] {
    vm.stack[restore] = r.value;
    vm.stack.resize(restore + 1);
  } else {
    vm.stack.push_back(r.value);
  }
  return CallOutcome::Continue;
}

// Copies self (when defined) and the arguments at stack[args_base..] into
// a; false when they are more than kInlineArgs.
[[gnu::always_inline]] inline bool copy_native_args(Vm& vm, Value self, size_t args_base, NativeArgs& a,
                                                    size_t& n) {
  const Value* p = vm.stack.begin() + args_base;
  const Value* end = vm.stack.end();
  const size_t has_self = self.is_undef() ? 0 : 1;
  n = size_t(end - p) + has_self;
  if (n > kInlineArgs) [[unlikely]]
    return false;
  Value* out = a.v;
  if (has_self) *out++ = self;
  while (p != end) *out++ = *p++;
  return true;
}

// A native that reads its arguments in place (args_in_place), from the call
// instruction: self, when defined, lies just below the arguments (CallMethod
// keeps it there). Such a native leaves the stack as it found it, so the
// result goes in the callee's slot without a size check.
[[gnu::always_inline]] inline CallOutcome call_native_in_place(Vm& vm, NativeFn fn, Value self, size_t args_base,
                                                               size_t restore, Value& exc) {
  const Value* first = vm.stack.begin() + args_base - (self.is_undef() ? 0 : 1);
  const VmResult r = fn(vm, std::span<const Value>(first, vm.stack.end()), {});
  if (r.is_err()) [[unlikely]] {
    vm.stack.resize(restore);
    exc = r.value;
    return CallOutcome::Raised;
  }
  vm.stack[restore] = r.value;
  vm.stack.set_end(vm.stack.begin() + restore + 1);
  return CallOutcome::Continue;
}

// A built-in class the library constructs, called without keywords.
[[gnu::noinline]] CallOutcome construct_in_loop(Vm& vm, Value cls, size_t args_base, size_t restore, Value& exc) {
  // super(__class__, self), which every zero-argument super() is: made here,
  // as the constructor would (it checks nothing more for two arguments).
  const size_t n_args = vm.stack.size() - args_base;
  if (cls == vm.type(BuiltinType::super) && n_args == 2) {
    const Value start = vm.stack[args_base], object = vm.stack[args_base + 1];
    return finish_native(vm, VmResult::ok(vm.heap.alloc(HeapObject::make_super(start, object))), restore, exc);
  }
  // type(x), as the constructor answers it.
  if (cls == vm.type(BuiltinType::type) && n_args == 1)
    return finish_native(vm, VmResult::ok(vm.type_of(vm.stack[args_base])), restore, exc);
  NativeArgs a;
  size_t n;
  if (!copy_native_args(vm, kUndef, args_base, a, n)) [[unlikely]]
    return vm.call_general_in_loop(cls, kUndef, args_base, restore, {}, exc);
  const std::span<const Value> args(a.v, n);
  return finish_native(vm, vm.library.call_builtin_type(vm, cls, vm.heap.get(cls).cls()->tag, args, {}),
                       restore, exc);
}

}  // namespace

// call_positional_in_loop's plain function (simple_argc known): the simple
// frame when the arguments, or they and the defaults' tail, fill the
// parameters, else the general path (which binds or raises).
[[gnu::noinline]] CallOutcome Vm::call_plain_in_loop(const FunctionObject& fn, Value callable, Value self,
                                                     size_t args_base, size_t restore, Value& exc) {
  size_t base = args_base;
  if (!self.is_undef()) stack[--base] = self;
  const int64_t nargs = static_cast<int64_t>(stack.size() - base);
  if (int64_t{fn.simple_argc} == nargs ? push_simple_frame_counted(fn, callable, base, restore)
      : int64_t{fn.simple_argc} > nargs ? push_tail_defaulted_frame(fn, callable, base, restore)
                                        : false)
    return CallOutcome::Continue;
  return call_general_in_loop(callable, self, args_base, restore, {}, exc);
}

CallOutcome Vm::call_positional_in_loop(Value callable, Value self, size_t args_base, size_t restore,
                                        Value& exc) {
  if (callable.is_ref()) [[likely]] {
    const HeapObject& o = heap.get(callable);
    if (o.is(ObjectKind::BuiltinFunction)) [[likely]] {
      // A native straight from the call instruction: no bound method, no
      // re-entry count (the loop's own run holds it).
      const NativeFunctionObject& native = o.native();
      if (native.args_in_place) return call_native_in_place(*this, native.fn, self, args_base, restore, exc);
      NativeArgs a;
      size_t n;
      if (!copy_native_args(*this, self, args_base, a, n)) [[unlikely]]
        return call_general_in_loop(callable, self, args_base, restore, {}, exc);
      return finish_native(*this, native.fn(*this, std::span<const Value>(a.v, n), {}), restore, exc);
    }
    if (o.is(ObjectKind::Type) && self.is_undef()) {
      // type(x), the commonest call of a class (type(a) is C): answered
      // here, as the constructor would answer it.
      if (callable == type(BuiltinType::type) && stack.size() - args_base == 1) {
        stack[restore] = type_of(stack[args_base]);
        stack.resize(restore + 1);
        return CallOutcome::Continue;
      }
      if (library_constructed(*this, callable, o.cls()->tag))
        return construct_in_loop(*this, callable, args_base, restore, exc);
    }
    if (o.is(ObjectKind::Function)) {
      // A plain function: its simple frame when the arguments, or they and
      // the defaults' tail, fill its parameters (out of line, so that other
      // callees keep this frame as small as it was).
      const FunctionObject& fn = *o.function();
      if (fn.simple_argc >= 0) return call_plain_in_loop(fn, callable, self, args_base, restore, exc);
      // A generator or coroutine function only makes its generator: no
      // frame is pushed, so the general path's tests are all skipped.
      if (fn.code->flags & kCoResumable) {
        size_t base = args_base;
        if (!self.is_undef()) stack[--base] = self;
        return finish_call(*this, start_generator(callable, base, {}), restore, exc);
      }
    }
  }
  return call_general_in_loop(callable, self, args_base, restore, {}, exc);
}

bool Vm::push_tail_defaulted_frame(const FunctionObject& fn, Value function, size_t base, size_t restore) {
  const size_t nargs = stack.size() - base;
  const size_t missing = static_cast<size_t>(fn.simple_argc) - nargs, ndef = fn.defaults.size();
  if (missing > ndef) return false;
  // The function (rooted by the caller) keeps its defaults alive.
  stack.append(fn.defaults.data() + (ndef - missing), missing);
  if (push_simple_frame_counted(fn, function, base, restore)) return true;
  stack.resize(base + nargs);
  return false;
}

bool Vm::push_defaulted_frame(const FunctionObject& fn, Value function, size_t base, size_t restore,
                              std::span<const KwArg> kwargs, bool collect, uint8_t role) {
  if (fn.simple_argc < 0) return false;
  const size_t argc = static_cast<size_t>(fn.simple_argc);
  const size_t nargs = stack.size() - base;
  if (nargs > argc) return false;
  const CodeObject& code = *fn.code;
  // The unfilled parameters start unbound; nothing here allocates, and the
  // keyword values are rooted by the caller.
  stack.resize(base + argc, Value::undef());
  Value* slots = stack.begin() + base;
  auto give_up = [&] {
    stack.resize(base + nargs);
    return false;
  };
  for (const KwArg& kw : kwargs) {
    size_t i = code.posonlyargcount;
    while (i < argc && code.varnames[i] != kw.name) ++i;
    if (i == argc || !slots[i].is_undef()) return give_up();
    slots[i] = kw.value;
  }
  const size_t ndef = fn.defaults.size();
  for (size_t i = nargs; i < argc; ++i) {
    if (!slots[i].is_undef()) continue;
    const size_t k = argc - i;
    if (k > ndef) return give_up();
    slots[i] = fn.defaults[ndef - k];
  }
  if (!push_simple_frame_counted(fn, function, base, restore, collect, role)) return give_up();
  return true;
}

bool Vm::frames_past_bound() {
  const size_t limit = frame_depth_limit();
  if (frames.size() >= limit) return false;
  frames.reserve(frames.size() + 1);
  frames.set_bound(limit);
  return true;
}

void Vm::attach_closure(Frame& f, const FunctionObject& fn) { f.cells.view(fn.closure); }

void Vm::make_own_cells(Frame& f, const FunctionObject& fn, size_t base) {
  const CodeObject& code = *fn.code;
  const size_t n = code.cellvars.size();
  if (code.cell_start_slot.size() != n) [[unlikely]] {
    // A parameter's cell holds its argument (the last pair naming it wins).
    code.cell_start_slot.assign(n, 0);
    for (const CellPair& p : code.cell_pairs)
      if (p.cell_index < n) code.cell_start_slot[p.cell_index] = p.local_slot + 1;
  }
  // Each cell is made with its starting value, into the array's kept room;
  // a cell of no parameter starts empty.
  const uint32_t* starts = code.cell_start_slot.data();
  const Value* args = stack.begin() + base;
  f.cells.fill(
      n,
      [&](size_t i) {
        const uint32_t s = starts[i];
        return new_cell(s != 0 ? args[s - 1] : Value::undef());
      },
      fn.closure);
}

CallOutcome Vm::call_in_loop(Value callable, Value self, size_t args_base, size_t restore,
                             std::span<const KwArg> kwargs, Value& exc) {
  if (kwargs.empty()) return call_positional_in_loop(callable, self, args_base, restore, exc);
  return call_general_in_loop(callable, self, args_base, restore, kwargs, exc);
}

CallOutcome Vm::call_general_in_loop(Value callable, Value self, size_t args_base, size_t restore,
                                     std::span<const KwArg> kwargs, Value& exc) {
  if (callable.is_ref() && heap.get(callable).kind() == ObjectKind::Method) {
    auto [fn, s] = method_parts(callable);
    if (fn.is_ref() && heap.get(fn).kind() == ObjectKind::Function) {
      callable = fn;
      self = s;
    }
  }
  if (callable.is_ref() && heap.get(callable).kind() == ObjectKind::Function) {
    size_t base = args_base;
    if (!self.is_undef()) {
      stack[args_base - 1] = self;
      base = args_base - 1;
    }
    // A generator expression or function: its frame is bound in place.
    if (function_code(callable).flags & kCoResumable) [[unlikely]]
      return finish_call(*this, start_generator(callable, base, kwargs), restore, exc);
    if (kwargs.empty()) {
      // Exactly the parameters, or fewer with the defaults' tail for the rest.
      const FunctionObject& fn = function_object(callable);
      const int64_t nargs = static_cast<int64_t>(stack.size() - base);
      if (int64_t{fn.simple_argc} == nargs ? push_simple_frame_counted(fn, callable, base, restore)
          : int64_t{fn.simple_argc} > nargs ? push_tail_defaulted_frame(fn, callable, base, restore)
                                            : false)
        return CallOutcome::Continue;
    }
    if (push_defaulted_frame(function_object(callable), callable, base, restore, kwargs))
      return CallOutcome::Continue;
    Frame& frame = frames.next();
    if (!bind_arguments(callable, base, kwargs, frame, exc)) {
      frame.cells.clear();
      stack.resize(restore);
      return CallOutcome::Raised;
    }
    frame.released = base - restore;
    return push_bound_frame(restore, exc);
  }
  if (self.is_undef() && callable.is_ref() && heap.get(callable).kind() == ObjectKind::Type) {
    // plain_init_for's own cache check, without the call.
    const ClassObject& c = *heap.get(callable).cls();
    Value init = c.plain_init_stamp == class_version ? c.plain_init : plain_init_for(callable);
    if (!init.is_undef()) {
      stack[args_base - 1] = new_presized_instance(*this, callable);
      const FunctionObject& init_fn = function_object(init);
      if (kwargs.empty() && push_simple_frame(init_fn, init, args_base - 1, restore, true, Frame::kInitFrame))
        return CallOutcome::Continue;
      if (push_defaulted_frame(init_fn, init, args_base - 1, restore, kwargs, true, Frame::kInitFrame))
        return CallOutcome::Continue;
      Frame& frame = frames.next();
      if (!bind_arguments(init, args_base - 1, kwargs, frame, exc)) {
        frame.cells.clear();
        stack.resize(restore);
        return CallOutcome::Raised;
      }
      frame.released = args_base - 1 - restore;
      frame.constructor = true;
      return push_bound_frame(restore, exc);
    }
  }
  // A JavaScript function looked up as a method: self is its this.
  if (!self.is_undef() && heap.is_kind(callable, ObjectKind::JsObject))
    return finish_call(*this, call_js_with_this(*this, callable, self, args_base), restore, exc);
  // General path: the arguments stay on the value stack while the callee
  // runs, so the collector still sees them. The callee gets a copy, since
  // anything it runs may grow (and move) the stack; a short list is copied
  // without allocating.
  const size_t n = stack.size() - args_base + (self.is_undef() ? 0 : 1);
  if (n <= 8) {
    Value local[8];
    size_t k = 0;
    if (!self.is_undef()) local[k++] = self;
    for (size_t i = args_base; i < stack.size(); ++i) local[k++] = stack[i];
    VmResult r = call_from_loop(*this, callable, std::span<const Value>(local, k), kwargs);
    return finish_call(*this, r, restore, exc);
  }
  std::vector<Value> args;
  args.reserve(stack.size() - args_base + 1);
  if (!self.is_undef()) args.push_back(self);
  args.insert(args.end(), stack.begin() + args_base, stack.end());
  return finish_call(*this, call_from_loop(*this, callable, args, kwargs), restore, exc);
}

// Vm::call of a plain function, bound in the frame stack's next frame (no
// frame object moved in, no cells array allocated) and run by a nested loop.
VmResult Vm::run_bound(Value function, size_t mark, std::span<const KwArg> kwargs) {
  Frame& frame = frames.next();
  Value err;
  if (!bind_arguments(function, mark, kwargs, frame, err)) {
    frame.cells.clear();
    stack.resize(mark);
    return VmResult::err(err);
  }
  if (at_native_limit()) {
    frame.cells.clear();
    stack.resize(mark);
    return VmResult::err(recursion_error());
  }
  enter_native();
  frames.push_next();
  reserve_entry_frame();
  EvalOutcome out = eval(frames.size());
  leave_native();
  if (stack.size() > mark) stack.resize(mark);
  return run_result(out);
}

// CallKw: [callee, positionals..., keyword values..., names tuple]. Out of
// the loop, so that the keyword array (inline for a few) and the roots
// guard are not in the loop's native frame.
bool Vm::push_keyword_frame(uint32_t arg, Value& exc, CallOutcome& outcome) {
  constexpr size_t kMaxKw = 8;
  const size_t top = stack.size() - 1;  // the names' slot
  const Value callee = stack[top - arg - 1];  // a function (call_kw saw)
  const FunctionObject& fn = function_object(callee);
  const Value names = stack[top];
  if (fn.simple_argc < 0 || fn.simple_argc > 64 || !is_tuple(names)) return false;
  const SeqItems keys = heap.get(names).items();
  const size_t nk = keys.size(), argc = static_cast<size_t>(fn.simple_argc);
  if (nk == 0 || nk > kMaxKw || nk > arg || arg > argc) return false;
  const size_t npos = arg - nk, base = top - arg;
  const CodeObject& code = *fn.code;
  const size_t first = std::max<size_t>(npos, code.posonlyargcount);
  uint32_t at[kMaxKw];
  uint64_t filled = 0;  // bit i: parameter i takes a keyword
  bool in_place = true;  // each keyword's value already lies in its slot
  for (size_t k = 0; k < nk; ++k) {
    size_t i = first;
    while (i < argc && code.varnames[i] != keys[k]) ++i;
    if (i == argc || (filled >> i) & 1) return false;
    filled |= uint64_t{1} << i;
    at[k] = static_cast<uint32_t>(i);
    in_place &= i == npos + k;
  }
  const size_t ndef = fn.defaults.size();
  for (size_t i = npos; i < argc; ++i)
    if (!((filled >> i) & 1) && argc - i > ndef) return false;
  if (!stack.has_room(base + argc + 1)) [[unlikely]]
    stack.reserve(base + argc + 1);
  // Nothing below allocates until the frame holds every value (the names
  // are a constant of the running code).
  stack.pop_back();
  if (!in_place) {
    union Moved {
      Moved() {}
      Value v[kMaxKw];
    } moved;
    for (size_t k = 0; k < nk; ++k) moved.v[k] = stack[base + npos + k];
    stack.resize(base + npos);
    stack.fill_undef_reserved(base + argc);
    for (size_t k = 0; k < nk; ++k) stack[base + at[k]] = moved.v[k];
  } else {
    stack.fill_undef_reserved(base + argc);
  }
  Value* slots = stack.begin() + base;
  for (size_t i = npos; i < argc; ++i)
    if (!((filled >> i) & 1)) slots[i] = fn.defaults[ndef - (argc - i)];
  if (push_simple_frame_counted(fn, callee, base, base - 1)) {
    outcome = CallOutcome::Continue;
    return true;
  }
  // Bound positionally now: the general path gives the same binding (or
  // the error the short path stood back from).
  outcome = call_general_in_loop(callee, Value::undef(), base, base - 1, {}, exc);
  return true;
}

CallOutcome Vm::call_kw(uint32_t arg, Value& exc) {
  // (Only a plain function's call tries the short path: the test is made
  // here, before the call, so other callees pay nothing for it.)
  if (const size_t top = stack.size(); arg + 1 < top) {
    const Value callee = stack[top - arg - 2];
    CallOutcome outcome;
    if (heap.is_kind(callee, ObjectKind::Function) && function_object(callee).simple_argc >= 0 &&
        push_keyword_frame(arg, exc, outcome))
      return outcome;
  }
  Value names = stack.back();
  stack.pop_back();
  size_t nk = tuple_size(names);
  if (nk > arg) nk = arg;  // a malformed names tuple never reaches below the callee
  constexpr size_t kInlineKw = 8;
  KwRoom<kInlineKw> room;
  std::vector<KwArg> heap_kw;
  KwArg* kw = room.kw;
  if (nk > kInlineKw) {
    heap_kw.resize(nk);
    kw = heap_kw.data();
  }
  size_t top = stack.size();
  for (size_t i = 0; i < nk; ++i) kw[i] = {tuple_item(names, i), stack[top - nk + i]};
  // The keyword values stay reachable on the temporary roots until the
  // callee has bound them.
  TempRoots roots(temp_roots);
  for (size_t i = 0; i < nk; ++i) roots.push(kw[i].value);
  roots.push(names);
  stack.resize(top - nk);
  size_t npos = arg - nk;
  top = stack.size();
  Value callee = stack[top - npos - 1];
  return call_in_loop(callee, Value::undef(), top - npos, top - npos - 1,
                      std::span<const KwArg>(kw, nk), exc);
}

CallOutcome Vm::call_ex(bool has_kwargs, Value& exc) {
  Value kwmap = Value::undef();
  if (has_kwargs) {
    kwmap = stack.back();
    stack.pop_back();
  }
  Value argv = stack.back();
  stack.pop_back();
  const size_t restore = stack.size() - 1;  // the callee's slot
  auto fail = [&](Value e) {
    stack.resize(restore);
    exc = e;
    return CallOutcome::Raised;
  };
  TempRoots roots(temp_roots);
  roots.push(argv);
  roots.push(kwmap);
  // A tuple (what f(*args) forwards) is used as it stands: it cannot
  // change. Anything else is collected into a new list first.
  if (!heap.is_kind(argv, ObjectKind::Tuple)) {
    VmResult items = collect_iterable(argv);
    if (items.is_err()) return fail(items.value);
    argv = items.value;
    roots.push(argv);
  }
  // The keywords: inline for a few. A dict's pairs are read in place.
  constexpr size_t kInlineKw = 8;
  KwRoom<kInlineKw> room;
  KwArg* const inline_kw = room.kw;
  std::vector<KwArg> heap_kw;
  size_t nk = 0;
  auto add_kw = [&](Value k, Value v) {
    if (nk < kInlineKw) {
      inline_kw[nk] = KwArg{k, v};
    } else {
      if (heap_kw.empty()) heap_kw.assign(inline_kw, inline_kw + kInlineKw);
      heap_kw.push_back(KwArg{k, v});
    }
    ++nk;
    roots.push(k);
    roots.push(v);
  };
  if (has_kwargs) {
    auto not_str = [&] { return new_exception(exc_class(ExceptionClass::type_error), "keywords must be strings"); };
    if (heap.is_kind(kwmap, ObjectKind::Dict)) {
      for (const DictEntry& e : heap.get(kwmap).dict().entries()) {
        if (e.key.is_undef()) continue;
        if (!heap.as_str(e.key)) return fail(not_str());
        add_kw(e.key, e.value);
      }
    } else {
      auto pairs = mapping_pairs(kwmap);
      if (!pairs) return fail(pairs.error());
      for (const auto& [k, v] : *pairs) {
        if (!heap.as_str(k)) return fail(not_str());
        add_kw(k, v);
      }
    }
  }
  std::span<const KwArg> kw = nk > kInlineKw ? std::span<const KwArg>(heap_kw) : std::span<const KwArg>(inline_kw, nk);
  // The positionals above the callee, as a call instruction leaves them
  // (read only now: reading a mapping may have run code that moved them).
  const SeqItems items = heap.get(argv).items();
  stack.append(items.data(), items.size());
  return call_in_loop(stack[restore], Value::undef(), restore + 1, restore, kw, exc);
}

VmResult Vm::call_ex_op(bool has_kwargs) {
  Value exc;
  const size_t height = frames.size();
  if (call_ex(has_kwargs, exc) == CallOutcome::Raised) return VmResult::err(exc);
  if (frames.size() != height) return VmResult::ok(Value::undef());
  Value result = stack.back();
  stack.pop_back();
  return VmResult::ok(result);
}

CallOutcome Vm::push_bound_frame(size_t restore, Value& exc) {
  if (uint64_t{native_depth} + frames.size() >= uint64_t{4} * recursion_limit) {
    frames.next().cells.clear();
    stack.resize(restore);
    exc = recursion_error();
    return CallOutcome::Raised;
  }
  if (heap.attention.load(std::memory_order_relaxed)) [[unlikely]] {
    exc = take_attention();
    if (!exc.is_undef()) {
      frames.next().cells.clear();
      stack.resize(restore);
      return CallOutcome::Raised;
    }
  }
  frames.push_next();
  maybe_collect();
  return CallOutcome::Continue;
}

bool Vm::bind_arguments(Value function, size_t base, std::span<const KwArg> kwargs, Frame& frame,
                        Value& exc) {
  if (!function.is_ref() || heap.get(function).kind() != ObjectKind::Function) {
    exc = new_exception(exc_class(ExceptionClass::type_error), "not a Python function");
    return false;
  }
  const FunctionObject& fn = function_object(function);
  const CodeObject& code = *fn.code;
  const size_t argcount = code.argcount, kwonly = code.kwonlyargcount;
  const size_t nlocals = code.varnames.size();
  const size_t nargs = stack.size() - base;
  const bool varargs = code.flags & kCoVarargs, varkw = code.flags & kCoVarkw;
  auto type_error = [&](std::string msg) {
    exc = new_exception_owned(exc_class(ExceptionClass::type_error), std::move(msg));
    return false;
  };
  // Named as CPython names it, by the qualified name (C.m, not m).
  auto fname = [&] {
    auto q = heap.as_str(fn.qualname);
    return q ? std::string(*q) : code.name;
  };

  const size_t ndef = fn.defaults.size();
  // Keyword-only parameters are bound here without keywords when each has
  // its default, recorded in parameter order (as a def records them).
  auto kwonly_defaults_in_order = [&] {
    if (fn.kwdefaults.size() != kwonly) return false;
    for (size_t i = 0; i < kwonly; ++i)
      if (fn.kwdefaults[i].first != code.varnames[argcount + i]) return false;
    return true;
  };
  if (kwargs.empty() && (nargs <= argcount ? argcount - nargs <= ndef : varargs) &&
      (kwonly == 0 || kwonly_defaults_in_order())) {
    // Positional arguments only, enough of them: the missing ones from the
    // defaults, the keyword-only ones from theirs, the surplus into *args,
    // an empty **kwargs, in their slots. Nothing made here collects; the
    // stack holds every value meanwhile.
    Value rest = Value::undef();
    if (nargs > argcount) {
      rest = new_tuple_of(stack.begin() + base + argcount, nargs - argcount);
      stack.resize(base + argcount);
    } else {
      if (nargs < argcount) stack.append(fn.defaults.data() + (ndef - (argcount - nargs)), argcount - nargs);
      if (varargs) rest = new_tuple({});
    }
    for (size_t i = 0; i < kwonly; ++i) stack.push_back(fn.kwdefaults[i].second);
    if (varargs) stack.push_back(rest);
    if (varkw) stack.push_back(new_dict_value());
    stack.resize(base + nlocals, Value::undef());
  } else {
    // The locals being bound: inline for the usual few (only the used ones
    // set), else on the heap.
    constexpr size_t kInlineSlots = 16;
    union InlineSlots {
      InlineSlots() {}
      Value v[kInlineSlots];
    } inline_slots;
    std::vector<Value> heap_slots;
    Value* slots = inline_slots.v;
    if (nlocals > kInlineSlots) {
      heap_slots.assign(nlocals, Value::undef());
      slots = heap_slots.data();
    } else {
      std::fill_n(slots, nlocals, Value::undef());
    }
    size_t npos = std::min(nargs, argcount);
    for (size_t i = 0; i < npos; ++i) slots[i] = stack[base + i];
    // Everything made below is referenced from `slots` only, so the stack
    // keeps the arguments until the slots are pushed; nothing here collects.
    if (nargs > argcount) {
      if (!varargs) return type_error(too_many_positional(*this, code, fname(), ndef, nargs, kwargs));
      slots[argcount + kwonly] = new_tuple_of(stack.begin() + base + argcount, nargs - argcount);
    } else if (varargs) {
      slots[argcount + kwonly] = new_tuple({});
    }
    Value kwdict = Value::undef();
    if (varkw) kwdict = new_dict_value();
    for (const auto& [name, value] : kwargs) {
      // Names are interned, so the word matches first; a name made at run
      // time is matched by its text.
      auto find_param = [&](auto matches) {
        for (size_t i = code.posonlyargcount; i < argcount + kwonly; ++i)
          if (matches(code.varnames[i])) return i;
        return SIZE_MAX;
      };
      size_t hit = find_param([&](Value v) { return v == name; });
      if (hit == SIZE_MAX) hit = find_param([&](Value v) { return same_name(*this, v, name); });
      if (hit != SIZE_MAX) {
        if (!slots[hit].is_undef())
          return type_error(fmt::format("{}() got multiple values for argument '{}'", fname(),
                                        text_or_q(*this, name)));
        slots[hit] = value;
      } else if (varkw) {
        dict_set(kwdict, name, value);
      } else {
        return type_error(fmt::format("{}() got an unexpected keyword argument '{}'", fname(),
                                      text_or_q(*this, name)));
      }
    }
    if (varkw) slots[argcount + kwonly + (varargs ? 1 : 0)] = kwdict;
    for (size_t i = 0; i < argcount; ++i) {
      if (!slots[i].is_undef()) continue;
      size_t k = argcount - i;
      if (k <= ndef) {
        slots[i] = fn.defaults[ndef - k];
      } else {
        return type_error(fmt::format("{}() missing required positional argument: '{}'", fname(),
                                      text_or_q(*this, code.varnames[i])));
      }
    }
    for (size_t i = argcount; i < argcount + kwonly; ++i) {
      if (!slots[i].is_undef()) continue;
      Value found = Value::undef();
      for (const auto& [n, v] : fn.kwdefaults)
        if (same_name(*this, n, code.varnames[i])) found = v;
      if (found.is_undef())
        return type_error(fmt::format("{}() missing required keyword-only argument: '{}'", fname(),
                                      text_or_q(*this, code.varnames[i])));
      slots[i] = found;
    }
    stack.resize(base);
    stack.append(slots, nlocals);
  }

  frame.cells.clear();
  // The same cells as a simple frame's: the function (which the frame
  // keeps) lends its closure when the code has no cells of its own.
  if (!code.cellvars.empty()) make_own_cells(frame, fn, base);
  else if (!fn.closure.empty()) attach_closure(frame, fn);
  frame.code = fn.code.get();
  frame.locals_base = base;
  frame.globals = fn.globals;
  frame.locals = Value::undef();
  frame.function = function;
  frame.exc_depth = handled.size();
  frame.released = 0;
  frame.pc = 0;
  frame.constructor = false;
  return true;
}

}  // namespace tessaran
