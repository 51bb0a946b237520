// The _core module: its init (names, the _Unset marker, the five node
// classes and their methods) and its 21 functions over the graph's state.
#include <algorithm>

#include <fmt/format.h>

#include "ui/core.h"
#include "ui/graph.h"
#include "ui/names.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"

namespace tessaran::ui {

namespace {

using Args = std::span<const Value>;
using Kw = std::span<const KwArg>;

VmResult none() { return VmResult::ok(kNone); }
VmResult type_error(Vm& vm, std::string_view m) { return raise_error(vm, ExceptionClass::type_error, m); }

// An int's low byte, 0 or 1 for a bool, else the fallback.
uint8_t state_arg(Vm& vm, Value v, uint8_t fallback) {
  // For example, 258 gives 2 and -1 gives 255, while a string gives the fallback.
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (std::optional<int64_t> i = vm.as_i64(v)) return uint8_t(*i);
  return fallback;
}

VmResult f_get_owner(Vm& vm, Args, Kw) { return VmResult::ok(vm.ui.current_owner); }
VmResult f_listener(Vm& vm, Args, Kw) { return VmResult::ok(vm.ui.listener); }

// Replaces both values without saving them; get_owner() and listener() supply what a caller needs
// to restore them later. A missing argument counts as None, so set_scope(o) also clears the
// listener.
VmResult f_set_scope(Vm& vm, Args args, Kw) {
  vm.ui.current_owner = args.size() > 0 ? args[0] : kNone;
  vm.ui.listener = args.size() > 1 ? args[1] : kNone;
  return none();
}

VmResult f_run_with_owner(Vm& vm, Args args, Kw kwargs) {
  if (args.size() < 2) return type_error(vm, "run_with_owner(owner, fn, *args)");
  return run_with_scope(vm, args[0], args[1], args.subspan(2), kwargs);
}

// A node owner gets the callback pushed directly, and another kind of owner is asked through its
// own on_cleanup method. With no current owner nothing is registered, yet the callback is still
// returned.
VmResult f_on_cleanup(Vm& vm, Args args, Kw) {
  if (args.empty()) return type_error(vm, "on_cleanup(fn)");
  Value owner = vm.ui.current_owner;
  if (ReactiveNode* n = node_or_null(vm, owner)) {
    n->cleanups.push_back(args[0]);
  } else if (!owner.is_none()) {
    VmResult r = call_attr(vm, owner, vm.intern("on_cleanup"), {args[0]});
    if (r.is_err()) return r;
  }
  return VmResult::ok(args[0]);
}

// Clears the listener but, unlike run_with_scope, keeps the current owner.
VmResult f_untrack(Vm& vm, Args args, Kw kwargs) {
  if (args.empty()) return type_error(vm, "untrack(fn, *args)");
  TempRoots roots(vm.temp_roots);
  Value saved = vm.ui.listener;
  roots.push(saved);
  vm.ui.listener = kNone;
  // A count rather than a flag, so that nested calls work: 0, 1, 2, then back to 1 and 0. It is
  // lowered, and the listener put back, after a failed call too, since the error travels in r.
  ++vm.ui.untracking_depth;
  VmResult r = vm.call(args[0], args.subspan(1), kwargs);
  --vm.ui.untracking_depth;
  vm.ui.listener = saved;
  return r;
}

// Raises the depth by one, so each call needs its own end_batch(): two calls from 0 leave a depth
// of 2.
VmResult f_begin_batch(Vm& vm, Args, Kw) {
  ++vm.ui.batch_depth;
  return none();
}

VmResult f_end_batch(Vm& vm, Args, Kw) {
  VmResult r = leave_batch(vm);
  return r.is_err() ? r : none();
}

VmResult f_batch_depth(Vm& vm, Args, Kw) { return VmResult::ok(vm.new_int(vm.ui.batch_depth)); }
VmResult f_flushing(Vm& vm, Args, Kw) { return VmResult::ok(Value::boolean(vm.ui.flushing)); }
VmResult f_untracking(Vm& vm, Args, Kw) { return VmResult::ok(vm.new_int(vm.ui.untracking_depth)); }

VmResult f_lookup(Vm& vm, Args args, Kw) {
  if (args.size() != 2) return type_error(vm, "lookup(owner, ctx)");
  return lookup_context(vm, args[0], args[1]);
}

// Searches from the given owner for a boundary under errors_key, which setup() can set. If there
// is none, the exception is raised to the caller. Otherwise it goes to the boundary's handle
// method, whose result is dropped, and this call fails only if that method does.
VmResult f_route_error(Vm& vm, Args args, Kw) {
  if (args.size() != 2) return type_error(vm, "route_error(owner, exc)");
  VmResult boundary = lookup_context(vm, args[0], vm.ui.errors_key);
  if (boundary.is_err()) return boundary;
  if (boundary.value.is_none()) return VmResult::err(vm.raise(args[1]).value);
  VmResult r = call_attr(vm, boundary.value, name_of(vm, CoreName::handle), {args[1]});
  return r.is_err() ? r : none();
}

VmResult f_mark(Vm& vm, Args args, Kw) {
  if (args.size() != 2 || !is_reactive_node(vm, args[0])) return type_error(vm, "mark(node, state)");
  // A state that is neither an int nor a bool counts as dirty, so mark(n, None) acts like mark(n,
  // DIRTY).
  ReactiveNode::mark(vm, args[0], state_arg(vm, args[1], kDirty));
  return none();
}

VmResult f_queue_render(Vm& vm, Args args, Kw) {
  if (args.empty() || !is_reactive_node(vm, args[0])) return type_error(vm, "queue_render(effect)");
  // Set together with the push, so that an effect's _commit_parked sees that it is queued and does
  // not add a second entry.
  node_of(vm, args[0]).queued = true;
  vm.ui.render_queue.push_back(args[0]);
  return none();
}

VmResult f_transition(Vm& vm, Args, Kw) { return VmResult::ok(vm.ui.transition); }

VmResult f_set_transition(Vm& vm, Args args, Kw) {
  vm.ui.transition = args.empty() ? kNone : args[0];
  return none();
}

// No argument turns debug on. Otherwise the argument's truth decides, and if that test fails the
// old setting stays.
VmResult f_set_debug(Vm& vm, Args args, Kw) {
  if (args.empty()) {
    vm.ui.debug = true;
    return none();
  }
  VmResult t = vm.truth(args[0]);
  if (t.is_err()) return t;
  vm.ui.debug = t.value.is_true();
  return none();
}

VmResult f_async_task(Vm& vm, Args args, Kw) {
  int64_t delta = 0;
  if (!args.empty()) {
    if (args[0].is_bool()) delta = args[0].as_bool() ? 1 : 0;
    else if (std::optional<int64_t> i = vm.as_i64(args[0])) delta = *i;
  }
  // Added in 64 bits and then clamped, so a count of 0 with a delta of -1 stays 0 instead of
  // wrapping to 4294967295. An argument that is not a number leaves the count as it is.
  int64_t next = int64_t(vm.ui.async_tasks) + delta;
  vm.ui.async_tasks = uint32_t(std::clamp<int64_t>(next, 0, UINT32_MAX));
  return none();
}

VmResult f_is_node(Vm& vm, Args args, Kw) {
  return VmResult::ok(Value::boolean(!args.empty() && is_reactive_node(vm, args[0])));
}

VmResult f_setup(Vm& vm, Args, Kw kwargs) {
  UiState& ui = vm.ui;
  // This first pass only checks the names, so one unknown keyword leaves every setting unchanged.
  // The slot pointer serves just for the null test.
  for (const KwArg& kw : kwargs) {
    std::string_view k = vm.heap.as_str(kw.name).value_or("");
    Value* slot = k == "not_ready"        ? &ui.not_ready
                  : k == "errors"         ? &ui.errors_key
                  : k == "loading"        ? &ui.loading_key
                  : k == "untracked_read" ? &ui.untracked_read
                  : k == "tracked_write"  ? &ui.tracked_write
                  : k == "memo_created"   ? &ui.memo_created
                                          : nullptr;
    if (!slot) return type_error(vm, fmt::format("setup(): unknown keyword '{}'", k));
  }
  for (const KwArg& kw : kwargs) {
    std::string_view k = vm.heap.as_str(kw.name).value_or("");
    if (k == "not_ready") ui.not_ready = kw.value;
    else if (k == "errors") ui.errors_key = kw.value;
    else if (k == "loading") ui.loading_key = kw.value;
    else if (k == "untracked_read") ui.untracked_read = kw.value;
    else if (k == "tracked_write") ui.tracked_write = kw.value;
    else ui.memo_created = kw.value;
  }
  return none();
}

}  // namespace

VmResult init_core_module(Vm& vm) {
  intern_core_names(vm);
  UiState& ui = vm.ui;
  Value module = new_native_module(vm, "_core");
  TempRoots roots(vm.temp_roots);
  // Rooted because the types, the UNSET instance and the names are still to be allocated before
  // the module is returned.
  roots.push(module);
  Value object = vm.type(BuiltinType::object);
  Value unset_cls = new_builtin_type(vm, "_Unset", BuiltinTypeTag::ordinary, std::span(&object, 1));
  VmResult unset = vm.instantiate(unset_cls, {}, {});
  if (unset.is_err()) return unset;
  // UNSET is an instance of a class made just for it, so owner_init can tell it from None and from
  // a real parent by comparison.
  ui.unset = unset.value;
  add_module_value(vm, module, "UNSET", ui.unset);

  // A base must exist before it is used: Owner before Memo and Effect, and Effect before
  // RenderEffect. Signal derives from object alone, so it has no dispose or on_cleanup.
  ui.owner_class = new_builtin_type(vm, "Owner", BuiltinTypeTag::owner, std::span(&object, 1));
  ui.signal_class = new_builtin_type(vm, "Signal", BuiltinTypeTag::signal, std::span(&object, 1));
  ui.memo_class = new_builtin_type(vm, "Memo", BuiltinTypeTag::memo, std::span(&ui.owner_class, 1));
  ui.effect_class = new_builtin_type(vm, "Effect", BuiltinTypeTag::effect, std::span(&ui.owner_class, 1));
  ui.render_effect_class =
      new_builtin_type(vm, "RenderEffect", BuiltinTypeTag::render_effect, std::span(&ui.effect_class, 1));
  for (Value cls : {ui.owner_class, ui.signal_class, ui.memo_class, ui.effect_class, ui.render_effect_class})
    vm.heap.get_mut(cls).cls()->module = vm.intern("_core");
  vm.heap.get_mut(unset_cls).cls()->module = vm.intern("_core");
  add_core_methods(vm);

  add_module_value(vm, module, "Owner", ui.owner_class);
  add_module_value(vm, module, "Signal", ui.signal_class);
  add_module_value(vm, module, "Memo", ui.memo_class);
  add_module_value(vm, module, "Effect", ui.effect_class);
  add_module_value(vm, module, "RenderEffect", ui.render_effect_class);
  static constexpr struct {
    const char* name;
    NativeFn fn;
  } kFunctions[] = {
      {"get_owner", f_get_owner},       {"listener", f_listener},       {"set_scope", f_set_scope},
      {"run_with_owner", f_run_with_owner}, {"on_cleanup", f_on_cleanup}, {"untrack", f_untrack},
      {"begin_batch", f_begin_batch},   {"end_batch", f_end_batch},     {"batch_depth", f_batch_depth},
      {"flushing", f_flushing},         {"untracking", f_untracking},   {"lookup", f_lookup},
      {"route_error", f_route_error},   {"mark", f_mark},               {"queue_render", f_queue_render},
      {"transition", f_transition},     {"set_transition", f_set_transition}, {"set_debug", f_set_debug},
      {"async_task", f_async_task},     {"is_node", f_is_node},         {"setup", f_setup},
  };
  for (const auto& f : kFunctions) add_module_function(vm, module, f.name, f.fn);
  // The same numbers that mark() takes as its state, so callers need not write them out.
  add_module_value(vm, module, "CLEAN", Value::small_int(kClean));
  add_module_value(vm, module, "CHECK", Value::small_int(kCheck));
  add_module_value(vm, module, "DIRTY", Value::small_int(kDirty));
  return VmResult::ok(module);
}

}  // namespace tessaran::ui
