// The reactive graph's runs: signal writes and reads, memo reads, bringing a
// node up to date, computing a memo or effect with its errors routed to the
// nearest boundary, and applying an effect's value. Every value the graph
// holds across a call of script code sits on the temporary roots.
#include "ui/graph.h"
#include "ui/holes.h"
#include "ui/names.h"

namespace tessaran {

using ui::node_of;
using ui::name_of;
using ui::CoreName;

namespace {

// The outcome of compute: a value, no value (not ready, or handled by a
// boundary), or an error.
struct Computed {
  // None_ is not the script's None. A function that returns None gives Value_ holding None, which
  // is stored, while None_ makes run_effect and run_memo stop and keep the former value.
  enum Kind : uint8_t { Value_, None_, Error_ } kind;
  Value value;
};

// First undoes the previous run: children, cleanups, then source links. The call then tracks its
// reads afresh, so a source that is no longer read stops waking this node.
Computed compute(Vm& vm, Value node) {
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  {
    ReactiveNode& n = node_of(vm, node);
    if (!n.owned.empty() || !n.cleanups.empty()) {
      VmResult r = ReactiveNode::dispose_owned(vm, node);
      if (r.is_err()) return {Computed::Error_, r.value};
    }
    if (!node_of(vm, node).sources.empty()) ReactiveNode::clear_sources(vm, node);
  }
  // Rooted because the fields that held them are overwritten during the call. Both are put back
  // before the result is looked at, so the error handler runs under the caller's owner and
  // listener.
  Value saved_owner = vm.ui.current_owner, saved_listener = vm.ui.listener;
  roots.push(saved_owner);
  roots.push(saved_listener);
  vm.ui.current_owner = node;
  vm.ui.listener = node;
  ReactiveNode& n = node_of(vm, node);
  n.not_ready = false;
  // Only a hole without an attribute name takes the child path. Attribute holes and plain nodes
  // call fn.
  VmResult r = n.hole && !n.hole->attr_name ? ui::compute_child_hole(vm, node)
                                            : vm.call(n.fn, {}, {});
  vm.ui.current_owner = saved_owner;
  vm.ui.listener = saved_listener;
  if (r.is_ok()) return {Computed::Value_, r.value};

  Value exc = r.value;
  roots.push(exc);
  // Not being ready is a state and not a failure, so it is tested before the boundary lookup and
  // no boundary handles it. read_memo sees the flag and raises the same kind of exception to its
  // own reader.
  if (!vm.ui.not_ready.is_none() && vm.is_exception(exc) &&
      vm.is_subclass(vm.type_of(exc), vm.ui.not_ready)) {
    node_of(vm, node).not_ready = true;
    return {Computed::None_, kNone};
  }
  // The search starts at the parent, so a node whose own context holds a boundary does not handle
  // its own error. If no boundary is found, the exception goes back to the caller.
  VmResult boundary = ui::lookup_context(vm, node_of(vm, node).parent, vm.ui.errors_key);
  if (boundary.is_err()) return {Computed::Error_, boundary.value};
  if (boundary.value.is_none()) return {Computed::Error_, exc};
  VmResult h = ui::call_attr(vm, boundary.value, name_of(vm, CoreName::handle), {exc});
  if (h.is_err()) return {Computed::Error_, h.value};
  return {Computed::None_, kNone};
}

// An async generator is excluded, so run_memo treats it as an ordinary value.
bool is_generator_like(Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Generator) && !vm.heap.get(v).generator().is_async_generator;
}

}  // namespace

// Gives true when the value was replaced and false when it equals the old one. In the equal case
// the hook does not run and no observer is marked.
VmResult ReactiveNode::write(Vm& vm, Value node, Value value, bool check_hook) {
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  roots.push(value);
  {
    ReactiveNode& n = node_of(vm, node);
    VmResult eq = ui::values_equal(vm, n.equal, n.value, value);
    if (eq.is_err()) return eq;
    if (eq.value.is_true()) return VmResult::ok(kFalse);
  }
  UiState& ui = vm.ui;
  // The debug hook gets the listener that is writing. It runs before the value is stored, so an
  // error from it prevents the write.
  if (check_hook && ui.debug && !ui.listener.is_none() && !ui.tracked_write.is_none()) {
    VmResult h = ui::call_rooted(vm, ui.tracked_write, {ui.listener});
    if (h.is_err()) return h;
  }
  ReactiveNode& n = node_of(vm, node);
  n.value = value;
  // Raised before marking, so that leave_batch decides when effects run. From depth 0 it goes to 1
  // and the drain follows at once; inside a batch it goes from 1 to 2 and back, and the effects
  // wait. The new value can be read immediately in both cases.
  ++ui.batch_depth;
  std::vector<Value> observers = n.observers;
  for (Value o : observers) mark(vm, o, kDirty);
  VmResult r = ui::leave_batch(vm);
  if (r.is_err()) return r;
  return VmResult::ok(kTrue);
}

// With a listener the read is tracked. Without one, the debug hook reports it only while async
// tasks exist and no untracked section is open.
VmResult ReactiveNode::read_signal(Vm& vm, Value node) {
  UiState& ui = vm.ui;
  if (!ui.listener.is_none()) {
    track(vm, ui.listener, node);
  } else if (ui.debug && ui.async_tasks > 0 && ui.untracking_depth == 0 && !ui.untracked_read.is_none()) {
    VmResult h = ui::call_rooted(vm, ui.untracked_read, {node});
    if (h.is_err()) return h;
  }
  // Read after the hook, which runs script code and may have changed it.
  Value v = node_of(vm, node).value;
  return VmResult::ok(v.is_undef() ? kNone : v);
}

VmResult ReactiveNode::read_memo(Vm& vm, Value node) {
  UiState& ui = vm.ui;
  // Tracked before the update, so the reader is already among the observers when run_memo marks
  // them. The test for the listener there exists for this case.
  if (!ui.listener.is_none()) track(vm, ui.listener, node);
  if (node_of(vm, node).state != kClean) {
    VmResult r = update_if_necessary(vm, node);
    if (r.is_err()) return r;
  }
  ReactiveNode& n = node_of(vm, node);
  // The memo joins the nearest loading scope of the current owner, then the reader gets the
  // not-ready exception. If the reader is a memo or effect being computed, compute flags it as not
  // ready in turn.
  if (n.not_ready) {
    TempRoots roots(vm.temp_roots);
    roots.push(node);
    VmResult scope = ui::lookup_context(vm, ui.current_owner, ui.loading_key);
    if (scope.is_err()) return scope;
    if (!scope.value.is_none()) {
      roots.push(scope.value);
      ReactiveNode& m = node_of(vm, node);
      if (m.scopes.is_none()) m.scopes = vm.new_list({});
      Value scopes = m.scopes;
      roots.push(scopes);
      VmResult in = vm.contains(scopes, scope.value);
      if (in.is_err()) return in;
      // The scopes list remembers where the memo has joined, so repeated reads do not add it to
      // the same scope again until run_memo resets the list.
      if (!in.value.is_true()) {
        vm.list_append(scopes, scope.value);
        bool has_value = !ui::empty_or_unset(vm, node_of(vm, node).value);
        VmResult a = ui::call_attr(vm, scope.value, name_of(vm, CoreName::add), {node, Value::boolean(has_value)});
        if (a.is_err()) return a;
      }
    }
    if (ui.not_ready.is_none()) return ui::raise_error(vm, ExceptionClass::runtime_error, "value not ready");
    VmResult e = ui::call_rooted(vm, ui.not_ready, {});
    if (e.is_err()) return e;
    // The new exception object is the result of a successful call and is turned into an error
    // here.
    return VmResult::err(e.value);
  }
  if (!n.loading.is_none()) {
    TempRoots roots(vm.temp_roots);
    roots.push(node);
    return ui::call_attr(vm, node, name_of(vm, CoreName::read_async), {});
  }
  return VmResult::ok(n.value.is_undef() ? kNone : n.value);
}

// kCheck means that some memo further up may have changed. Each memo source is brought up to date
// first, and one that really changed raises this node to kDirty through mark. Take a memo of x % 2
// as x goes from 3 to 5: it recomputes 1 again, so an effect reading only that memo becomes clean
// without running.
VmResult ReactiveNode::update_if_necessary(Vm& vm, Value node) {
  ReactiveNode& n = node_of(vm, node);
  if (n.disposed) return VmResult::ok(kNone);
  if (n.state == kCheck) {
    TempRoots roots(vm.temp_roots);
    roots.push(node);
    std::vector<Value> sources = n.sources;
    // The sources are copied and rooted because updating them runs script code, which can change
    // this node's own list.
    roots.push(sources.begin(), sources.end());
    for (Value s : sources) {
      if (node_of(vm, s).kind != NodeKind::memo) continue;
      VmResult r = update_if_necessary(vm, s);
      if (r.is_err()) return r;
    }
    ReactiveNode& again = node_of(vm, node);
    // Still kCheck after the walk means that no source changed.
    if (again.state == kCheck) again.state = kClean;
  }
  if (node_of(vm, node).state == kDirty) return run(vm, node);
  return VmResult::ok(kNone);
}

VmResult ReactiveNode::run(Vm& vm, Value node) {
  switch (node_of(vm, node).kind) {
    case NodeKind::memo: return run_memo(vm, node);
    case NodeKind::effect: return run_effect(vm, node);
    default: return VmResult::ok(kNone);
  }
}

VmResult ReactiveNode::run_effect(Vm& vm, Value node) {
  // Cleared before the call, so a write to one of its sources during the run can mark and queue it
  // again.
  node_of(vm, node).state = kClean;
  Computed c = compute(vm, node);
  if (c.kind == Computed::None_) return VmResult::ok(kNone);
  if (c.kind == Computed::Error_) return VmResult::err(c.value);
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  roots.push(c.value);
  ReactiveNode& n = node_of(vm, node);
  // During a transition, a render effect that is already on screen and not urgent does not apply
  // its value. The value is parked and the node joins the transition's deferred list.
  if (!vm.ui.transition.is_none() && n.render && !n.urgent) {
    VmResult seen = on_screen(vm, node);
    if (seen.is_err()) return seen;
    if (seen.value.is_true()) {
      ReactiveNode& p = node_of(vm, node);
      p.parked = c.value;
      // Keeps mark from queueing the node while its value is parked.
      p.queued = true;
      VmResult deferred = vm.getattr(vm.ui.transition, name_of(vm, CoreName::deferred));
      if (deferred.is_err()) return deferred;
      if (vm.heap.is_kind(deferred.value, ObjectKind::List)) {
        vm.list_append(deferred.value, node);
        return VmResult::ok(kNone);
      }
      VmResult a = ui::call_attr(vm, deferred.value, name_of(vm, CoreName::append), {node});
      if (a.is_err()) return a;
      return VmResult::ok(kNone);
    }
  }
  return apply(vm, node, c.value);
}

// A hole hands its value to apply_hole, an effect with a function calls it, and any other node
// just stores the value. Storing comes last, so the first two still see the former value, and an
// error leaves it in place.
VmResult ReactiveNode::apply(Vm& vm, Value node, Value v) {
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  roots.push(v);
  ReactiveNode& n = node_of(vm, node);
  if (n.hole) {
    VmResult r = ui::apply_hole(vm, node, v, n.value);
    if (r.is_err()) return r;
  } else if (!n.effect.is_none()) {
    if (!n.cleanup.is_none()) {
      Value c = n.cleanup;
      // Emptied before the call, so a cleanup that fails is not run again.
      n.cleanup = kNone;
      VmResult r = ui::call_rooted(vm, c, {});
      if (r.is_err()) return r;
    }
    ReactiveNode& m = node_of(vm, node);
    Value old = ui::empty_or_unset(vm, m.value) ? kNone : m.value;
    Value saved_listener = vm.ui.listener;
    roots.push(saved_listener);
    // Reads inside the effect function must not become sources; only the compute step tracks. The
    // raised depth also keeps the untracked-read hook quiet. Both are restored before the error is
    // looked at.
    vm.ui.listener = kNone;
    ++vm.ui.untracking_depth;
    VmResult r = ui::call_rooted(vm, m.effect, {v, old});
    --vm.ui.untracking_depth;
    vm.ui.listener = saved_listener;
    if (r.is_err()) return r;
    // A callable result is kept as the cleanup, to run before the next apply or on disposal. Other
    // results are ignored.
    if (ui::is_callable_value(vm, r.value)) node_of(vm, node).cleanup = r.value;
  }
  node_of(vm, node).value = v;
  return VmResult::ok(kNone);
}

// Observers are marked dirty only if the value differs from the old one, which is what lets
// update_if_necessary skip their runs. When compute gives no value, the old one stays and nobody
// is marked.
VmResult ReactiveNode::run_memo(Vm& vm, Value node) {
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  Value old = node_of(vm, node).value;
  roots.push(old);
  node_of(vm, node).state = kClean;
  Computed c = compute(vm, node);
  if (c.kind == Computed::None_) return VmResult::ok(kNone);
  if (c.kind == Computed::Error_) return VmResult::err(c.value);
  Value v = c.value;
  roots.push(v);
  {
    ReactiveNode& n = node_of(vm, node);
    // The memo now has a result, so the scopes it joined in read_memo are told to remove it,
    // unless it is still loading. A fresh list is put in place before these calls, so a scope
    // joined meanwhile is not lost.
    if (!n.scopes.is_none() && n.loading.is_none() && vm.heap.is_kind(n.scopes, ObjectKind::List) &&
        !vm.heap.get(n.scopes).items().empty()) {
      Value former = n.scopes;
      roots.push(former);
      n.scopes = vm.new_list({});
      std::vector<Value> items = vm.heap.get(former).items();
      for (Value s : items) {
        VmResult r = ui::call_attr(vm, s, name_of(vm, CoreName::remove), {node});
        if (r.is_err()) return r;
      }
    }
  }
  // A generator is not the memo's value. It is handed to the node's start method, and nothing is
  // stored or marked here.
  if (is_generator_like(vm, v)) {
    VmResult r = ui::call_attr(vm, node, name_of(vm, CoreName::start), {v});
    if (r.is_err()) return r;
    return VmResult::ok(kNone);
  }
  if (!ui::empty_or_unset(vm, old)) {
    VmResult eq = ui::values_equal(vm, node_of(vm, node).equal, old, v);
    if (eq.is_err()) return eq;
    if (eq.value.is_true()) return VmResult::ok(kNone);
  }
  ReactiveNode& n = node_of(vm, node);
  n.value = v;
  const bool first = ui::empty_or_unset(vm, old);
  std::vector<Value> observers = n.observers;
  for (Value o : observers) {
    // On the first value, the current listener is the reader that caused this run and is about to
    // receive it. Marking it dirty would make it run again for nothing.
    if (first && o == vm.ui.listener) continue;
    mark(vm, o, kDirty);
  }
  return VmResult::ok(kNone);
}

// A hole is judged by its place in the page, another effect by the truth of what its target
// callable returns. Without a target the answer is false, so run_effect applies the value at once.
VmResult ReactiveNode::on_screen(Vm& vm, Value node) {
  ReactiveNode& n = node_of(vm, node);
  if (n.hole) return ui::hole_on_screen(vm, node);
  if (n.target.is_none()) return VmResult::ok(kFalse);
  VmResult r = ui::call_rooted(vm, n.target, {});
  if (r.is_err()) return r;
  TempRoots roots(vm.temp_roots);
  roots.push(r.value);
  return vm.truth(r.value);
}

}  // namespace tessaran
