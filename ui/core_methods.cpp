// The methods of _core's node classes (Owner, Signal, Memo, Effect and
// RenderEffect). Each checks only that its receiver is a ReactiveNode, so a
// method called on a node of another class works on that node.
#include <fmt/format.h>

#include "ui/core.h"
#include "ui/graph.h"
#include "ui/names.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"

namespace tessaran::ui {

namespace {

using Args = std::span<const Value>;
using Kw = std::span<const KwArg>;

// A macro because it must return from the calling method and declare self there. It needs vm and
// args in scope, and it expands to two statements, so it cannot be the body of an unbraced if. The
// group must be a string literal, since the message is joined at compile time.
#define NODE_OR_FAIL(group)                                                               \
  if (args.empty() || !is_reactive_node(vm, args[0]))                                     \
    return raise_error(vm, ExceptionClass::type_error, "expected a " group);              \
  Value self = args[0];

VmResult none() { return VmResult::ok(kNone); }
// Keeps an error but drops a success value, so a callback that returns 5 still makes the method
// return None.
VmResult done(VmResult r) { return r.is_err() ? r : none(); }

// --- Owner ---------------------------------------------------------------------

VmResult owner_init(Vm& vm, Args args, Kw kwargs) {
  NODE_OR_FAIL("Owner");
  std::optional<Value> parent = arg_or_kw(vm, args.subspan(1), kwargs, 0, "parent");
  // An omitted parent and an explicit UNSET both select the current owner. An explicit None goes
  // to set_parent as None, whatever owner is current.
  Value p = !parent || *parent == vm.ui.unset ? vm.ui.current_owner : *parent;
  ReactiveNode::set_parent(vm, self, p);
  return none();
}

VmResult owner_dispose(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Owner");
  return done(ReactiveNode::dispose(vm, self));
}

VmResult owner_on_cleanup(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Owner");
  if (args.size() < 2) return raise_error(vm, ExceptionClass::type_error, "on_cleanup() takes one argument");
  node_of(vm, self).cleanups.push_back(args[1]);
  return VmResult::ok(args[1]);
}

VmResult owner_run(Vm& vm, Args args, Kw kwargs) {
  NODE_OR_FAIL("Owner");
  if (args.size() < 2) return raise_error(vm, ExceptionClass::type_error, "run() needs a function");
  // The node is args[0] and the function args[1], so run(f, 1, 2) calls f(1, 2).
  return run_with_scope(vm, self, args[1], args.subspan(2), kwargs);
}

VmResult owner_enter(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Owner");
  TempRoots roots(vm.temp_roots);
  // The pair stays on the node until __exit__, which reads it by position: owner first, then
  // listener.
  Value saved = vm.new_tuple({vm.ui.current_owner, vm.ui.listener});
  roots.push(saved);
  VmResult r = ReactiveNode::setattr(vm, self, name_of(vm, CoreName::saved), saved);
  if (r.is_err()) return r;
  // The scope changes only once the pair is stored, so a failed setattr leaves owner and listener
  // as they were.
  vm.ui.current_owner = self;
  vm.ui.listener = kNone;
  return VmResult::ok(self);
}

// Restores the scope that __enter__ saved on this node. Arguments after the receiver are ignored,
// and an error in reading the pair returns before owner or listener is touched.
VmResult owner_exit(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Owner");
  VmResult saved = vm.getattr(self, name_of(vm, CoreName::saved));
  if (saved.is_err()) return saved;
  TempRoots roots(vm.temp_roots);
  roots.push(saved.value);
  VmResult items = vm.collect_iterable(saved.value);
  if (items.is_err()) return items;
  const SeqItems xs = vm.heap.get(items.value).items();
  vm.ui.current_owner = xs.size() > 0 ? xs[0] : kNone;
  vm.ui.listener = xs.size() > 1 ? xs[1] : kNone;
  // A false result from __exit__ tells the with statement to let an exception from its body carry
  // on.
  return VmResult::ok(kFalse);
}

VmResult owner_dispose_owned(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Owner");
  return done(ReactiveNode::dispose_owned(vm, self));
}

// The text is chosen by the node's kind. A memo that holds no value is shown as unread rather than
// being updated for the sake of its repr.
VmResult node_repr(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("node");
  ReactiveNode& n = node_of(vm, self);
  std::string text;
  switch (n.kind) {
    case NodeKind::signal: {
      auto r = vm.repr(shown_unset(vm, n.value));
      if (!r) return VmResult::err(r.error());
      text = fmt::format("Signal({})", *r);
      break;
    }
    case NodeKind::memo: {
      if (empty_or_unset(vm, n.value)) {
        text = "Memo(<unread>)";
        break;
      }
      auto r = vm.repr(n.value);
      if (!r) return VmResult::err(r.error());
      text = fmt::format("Memo({})", *r);
      break;
    }
    case NodeKind::effect:
      text = fmt::format("<{} {}>", vm.class_name(n.cls), n.disposed ? "disposed" : "live");
      break;
    case NodeKind::owner: {
      std::string name;
      if (!n.name.is_none()) {
        auto s = vm.to_str(n.name);
        if (!s) return VmResult::err(s.error());
        // The leading space belongs to the name, so an unnamed owner prints as <Owner> and one
        // named root, once disposed, as <Owner root (disposed)>.
        name = " " + *s;
      }
      text = fmt::format("<Owner{}{}>", name, node_of(vm, self).disposed ? " (disposed)" : "");
      break;
    }
  }
  return VmResult::ok(vm.new_str_owned(std::move(text)));
}

// --- Signal and Memo ---------------------------------------------------------

VmResult signal_init(Vm& vm, Args args, Kw kwargs) {
  NODE_OR_FAIL("Signal");
  std::optional<Value> value = arg_or_kw(vm, args.subspan(1), kwargs, 0, "value");
  if (!value)
    return raise_error(vm, ExceptionClass::type_error, "Signal() missing 1 required positional argument: 'value'");
  std::optional<Value> equal = arg_or_kw(vm, args.subspan(1), kwargs, 1, "equal");
  ReactiveNode& n = node_of(vm, self);
  n.value = *value;
  n.equal = equal.value_or(kNone);
  return none();
}

// Serves as __call__ of Signal and Memo and as the getter of their value property, so s() and
// s.value take the same path.
VmResult node_call(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Signal");
  return ReactiveNode::call(vm, self);
}

// Reads without going through ReactiveNode::call. A memo that is not clean is updated first, and
// an error from that update is returned instead of the older value. A memo that still has no value
// gives None.
VmResult node_peek(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Signal");
  ReactiveNode& n = node_of(vm, self);
  if (n.kind != NodeKind::memo) return VmResult::ok(shown_unset(vm, n.value));
  if (n.state != kClean) {
    VmResult r = ReactiveNode::update_if_necessary(vm, self);
    if (r.is_err()) return r;
  }
  Value v = node_of(vm, self).value;
  return VmResult::ok(empty_or_unset(vm, v) ? kNone : v);
}

// Differs from _write only in the last flag given to ReactiveNode::write, true here and false
// there.
VmResult signal_set(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Signal");
  if (args.size() < 2) return raise_error(vm, ExceptionClass::type_error, "set() takes one argument");
  return ReactiveNode::write(vm, self, args[1], true);
}

VmResult signal_write(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Signal");
  if (args.size() < 2) return raise_error(vm, ExceptionClass::type_error, "_write() takes one argument");
  return ReactiveNode::write(vm, self, args[1], false);
}

// Reads the current value straight from the node, then passes the result on through the set
// attribute, so a subclass that overrides set is honoured. With 4 stored, update(lambda n: n + 1)
// calls set(5).
VmResult signal_update(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Signal");
  if (args.size() < 2) return raise_error(vm, ExceptionClass::type_error, "update() takes one argument");
  VmResult next = call_rooted(vm, args[1], {shown_unset(vm, node_of(vm, self).value)});
  if (next.is_err()) return next;
  return call_attr(vm, self, vm.intern("set"), {next.value});
}

VmResult memo_init(Vm& vm, Args args, Kw kwargs) {
  NODE_OR_FAIL("Memo");
  std::optional<Value> fn = arg_or_kw(vm, args.subspan(1), kwargs, 0, "fn");
  if (!fn) return raise_error(vm, ExceptionClass::type_error, "Memo() missing 1 required positional argument: 'fn'");
  std::optional<Value> equal = arg_or_kw(vm, args.subspan(1), kwargs, 1, "equal");
  ReactiveNode::set_parent(vm, self, vm.ui.current_owner);
  ReactiveNode& n = node_of(vm, self);
  n.fn = *fn;
  // The function is not called here. Since the state is not clean, the first peek runs the update
  // that fills in the undefined value.
  n.state = kDirty;
  n.queued = false;
  n.equal = equal.value_or(kNone);
  n.value = kUndef;
  n.pure = true;
  // The hook runs last so that it receives a memo with its fields set. Its result is dropped, but
  // its error makes Memo() fail.
  if (!vm.ui.memo_created.is_none()) return done(call_rooted(vm, vm.ui.memo_created, {self}));
  return none();
}

// Without a loading callable the answer is False. Otherwise the callable runs on each call and its
// result is reduced to a truth value; either step can fail.
VmResult memo_loading(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Memo");
  Value l = node_of(vm, self).loading;
  if (l.is_none()) return VmResult::ok(kFalse);
  VmResult r = call_rooted(vm, l, {});
  if (r.is_err()) return r;
  TempRoots roots(vm.temp_roots);
  roots.push(r.value);
  return vm.truth(r.value);
}

VmResult memo_error(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Memo");
  Value e = node_of(vm, self).error;
  if (e.is_none()) return none();
  return call_rooted(vm, e, {});
}

// Tests only that a loading callable is present and does not run it, so this can be True while
// loading() gives False.
VmResult memo_is_async(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Memo");
  return VmResult::ok(Value::boolean(!node_of(vm, self).loading.is_none()));
}

// --- Shared by Memo and Effect ------------------------------------------------

VmResult comp_track(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("computation");
  if (args.size() < 2) return raise_error(vm, ExceptionClass::type_error, "_track() takes a source");
  if (!is_reactive_node(vm, args[1]))
    return raise_error(vm, ExceptionClass::type_error, "a source must be a Signal or a Memo");
  ReactiveNode::track(vm, self, args[1]);
  return none();
}

VmResult comp_clear_sources(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("computation");
  ReactiveNode::clear_sources(vm, self);
  return none();
}

VmResult comp_update_if_necessary(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("computation");
  return done(ReactiveNode::update_if_necessary(vm, self));
}

VmResult comp_run(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("computation");
  return done(ReactiveNode::run(vm, self));
}

// --- Effect ---------------------------------------------------------------------

VmResult effect_init(Vm& vm, Args args, Kw kwargs) {
  NODE_OR_FAIL("Effect");
  std::optional<Value> compute = arg_or_kw(vm, args.subspan(1), kwargs, 0, "compute");
  if (!compute)
    return raise_error(vm, ExceptionClass::type_error, "Effect() missing 1 required positional argument: 'compute'");
  std::optional<Value> effect = arg_or_kw(vm, args.subspan(1), kwargs, 1, "effect");
  std::optional<Value> target = arg_or_kw(vm, args.subspan(1), kwargs, 2, "target");
  ReactiveNode::set_parent(vm, self, vm.ui.current_owner);
  ReactiveNode& n = node_of(vm, self);
  n.fn = *compute;
  n.state = kDirty;
  n.queued = false;
  n.effect = effect.value_or(kNone);
  n.target = target.value_or(kNone);
  n.value = kUndef;
  // Comes last because the node must be fully set up before it is queued. An error from here makes
  // Effect() fail.
  return done(enqueue_and_settle(vm, self));
}

VmResult effect_apply(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Effect");
  if (args.size() < 2) return raise_error(vm, ExceptionClass::type_error, "_apply() takes a value");
  return done(ReactiveNode::apply(vm, self, args[1]));
}

// Takes the parked value off the node first, so it is used at most once. A disposed effect then
// drops it, a clean one applies it, and in the remaining cases the effect goes on the render
// queue.
VmResult effect_commit_parked(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Effect");
  ReactiveNode& n = node_of(vm, self);
  Value parked = n.parked;
  n.parked = kUndef;
  n.queued = false;
  if (n.disposed) return none();
  // A parked value counts only while the state is clean. If the node has been marked since, the
  // value is dropped and the effect queued instead.
  if (!parked.is_undef() && n.state == kClean) {
    TempRoots roots(vm.temp_roots);
    roots.push(parked);
    return done(ReactiveNode::apply(vm, self, parked));
  }
  // Clean at this point means that nothing was parked.
  if (n.state == kClean) ReactiveNode::mark(vm, self, kDirty);
  ReactiveNode& m = node_of(vm, self);
  // The flag is read again after mark, so a node that is already queued is not pushed a second
  // time.
  if (!m.queued) {
    m.queued = true;
    vm.ui.render_queue.push_back(self);
  }
  return none();
}

// The cleanup is taken off the node before it is called, so it runs at most once even if it fails
// or leads back into this method.
VmResult effect_run_cleanup(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Effect");
  ReactiveNode& n = node_of(vm, self);
  Value c = n.cleanup;
  n.cleanup = kNone;
  if (c.is_none()) return none();
  return done(call_rooted(vm, c, {}));
}

VmResult effect_on_screen(Vm& vm, Args args, Kw) {
  NODE_OR_FAIL("Effect");
  return ReactiveNode::on_screen(vm, self);
}

#undef NODE_OR_FAIL

}  // namespace

std::optional<Value> arg_or_kw(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs, size_t pos,
                               std::string_view name) {
  // A positional argument wins over a keyword. Signal(0, equal=eq) has one argument after the
  // receiver, so position 1 is out of range and the keyword is searched.
  if (pos < args.size()) return args[pos];
  return find_kwarg(vm, kwargs, name);
}

VmResult run_with_scope(Vm& vm, Value owner, Value fn, std::span<const Value> args, std::span<const KwArg> kwargs) {
  TempRoots roots(vm.temp_roots);
  Value saved_owner = vm.ui.current_owner, saved_listener = vm.ui.listener;
  // The Vm's scope fields stop referring to the saved pair during the call, so both are rooted
  // here, along with the owner and the function.
  roots.push(saved_owner);
  roots.push(saved_listener);
  roots.push(owner);
  roots.push(fn);
  vm.ui.current_owner = owner;
  vm.ui.listener = kNone;
  VmResult r = vm.call(fn, args, kwargs);
  // A failed call comes back as a result too, so the scope is restored before the error is
  // returned.
  vm.ui.current_owner = saved_owner;
  vm.ui.listener = saved_listener;
  return r;
}

void add_core_methods(Vm& vm) {
  UiState& ui = vm.ui;
  struct Row {
    const char* name;
    NativeFn fn;
  };
  auto add = [&](Value cls, std::initializer_list<Row> rows) {
    for (const Row& r : rows) add_native_method(vm, cls, r.name, r.fn);
  };
  // Memo and Effect derive from Owner and so inherit dispose, run and the with methods, but their
  // own __init__ rows replace owner_init. RenderEffect gets no rows here and uses those of Effect.
  add(ui.owner_class, {{"__init__", owner_init}, {"dispose", owner_dispose}, {"on_cleanup", owner_on_cleanup},
                       {"run", owner_run}, {"__enter__", owner_enter}, {"__exit__", owner_exit},
                       {"__repr__", node_repr}, {"_dispose_owned", owner_dispose_owned}});
  add(ui.signal_class, {{"__init__", signal_init}, {"__call__", node_call}, {"peek", node_peek},
                        {"set", signal_set}, {"_write", signal_write}, {"update", signal_update},
                        {"__repr__", node_repr}});
  add(ui.memo_class, {{"_track", comp_track}, {"_clear_sources", comp_clear_sources},
                      {"_update_if_necessary", comp_update_if_necessary}, {"_run", comp_run},
                      {"__repr__", node_repr}, {"__init__", memo_init}, {"__call__", node_call},
                      {"peek", node_peek}, {"loading", memo_loading}, {"error", memo_error},
                      {"is_async", memo_is_async}});
  add(ui.effect_class, {{"_track", comp_track}, {"_clear_sources", comp_clear_sources},
                        {"_update_if_necessary", comp_update_if_necessary}, {"_run", comp_run},
                        {"__repr__", node_repr}, {"__init__", effect_init}, {"_apply", effect_apply},
                        {"_commit_parked", effect_commit_parked}, {"_run_cleanup", effect_run_cleanup},
                        {"_on_screen", effect_on_screen}});
  // One getter, shared as the value property of Signal and Memo.
  Value getter = vm.new_builtin_function("value", node_call);
  // Both classes share this one object. The two None arguments leave it without a setter or
  // deleter, so a signal is written through its methods.
  Value prop = vm.alloc_permanent(HeapObject::make_property(getter, kNone, kNone));
  for (Value cls : {ui.signal_class, ui.memo_class}) {
    (void)vm.heap.get_mut(cls).cls()->dict.set(vm.heap, vm.intern("value"), prop);
    // The entry goes straight into the class dict, so the versions are raised by hand; a lookup
    // cached under an old version could otherwise miss the property.
    ++vm.heap.get_mut(cls).cls()->version;
    vm.bump_class_version();
  }
}

}  // namespace tessaran::ui
