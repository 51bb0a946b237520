// The reactive graph's links: creating nodes, ownership, tracking a read,
// dropping the sources of a node, marking and enqueueing. Nothing here runs
// script code. Observer removal is O(1) per source through the slot lists.
#include <algorithm>

#include "ui/graph.h"
#include "vm/fatal.h"

namespace tessaran {

using ui::node_of;

// The node begins as an effect owned by the current owner, and is neither queued nor run here. If
// that owner is not a reactive node, no list here holds the new node, so the caller must keep it
// alive.
Value ReactiveNode::new_(Vm& vm, Value cls, Value fn, bool render) {
  auto rec = Owned<ReactiveNode>::make();
  rec->cls = cls;
  rec->kind = NodeKind::effect;
  rec->fn = fn;
  rec->render = render;
  Value node = vm.heap.alloc(HeapObject::make_reactive_node(std::move(rec)));
  set_parent(vm, node, vm.ui.current_owner);
  return node;
}

// Does not take the node out of a former parent's list, so it suits nodes without a parent. An
// owner that is not a reactive node is recorded as the parent but gets no list entry.
void ReactiveNode::set_parent(Vm& vm, Value node, Value owner) {
  node_of(vm, node).parent = owner;
  if (ui::is_reactive_node(vm, owner)) node_of(vm, owner).owned.push_back(node);
}

// Links the pair in both directions, at most once. For each i, the source at sources[i] holds this
// listener at observers[slots[i]], and its observer_slots entry there is i. clear_sources depends
// on this.
void ReactiveNode::track(Vm& vm, Value listener, Value source) {
  if (!ui::is_reactive_node(vm, listener) || !ui::is_reactive_node(vm, source)) return;
  ReactiveNode& l = node_of(vm, listener);
  ReactiveNode& s = node_of(vm, source);
  const uint32_t slot = source.as_ref();
  // Repeated reads are found by a plain scan while there are at most 8 sources. The ninth distinct
  // source switches the index on and fills it with the 8 old entries and the new one, and later
  // reads ask only the index.
  if (l.source_index.active()) {
    if (!l.source_index.insert(slot)) return;
  } else {
    if (std::find(l.sources.begin(), l.sources.end(), source) != l.sources.end()) return;
    if (l.sources.size() >= 8) {
      l.source_index.activate();
      for (Value v : l.sources) l.source_index.insert(v.as_ref());
      l.source_index.insert(slot);
    }
  }
  // The slot is the observer count before the push. If the listener has 2 sources and the source
  // has 3 observers, slots gets 3 and observer_slots gets 2.
  l.slots.push_back(uint32_t(s.observers.size()));
  l.sources.push_back(source);
  s.observers.push_back(listener);
  s.observer_slots.push_back(uint32_t(l.sources.size() - 1));
}

void ReactiveNode::clear_sources(Vm& vm, Value node) {
  ReactiveNode& n = node_of(vm, node);
  // Read in place and emptied after (keeping their room for the next run):
  // nothing here runs script code or touches this node's own lists.
  const std::vector<Value>& sources = n.sources;
  const std::vector<uint32_t>& slots = n.slots;
  // The index goes too, so the next run starts again with the plain scan.
  n.source_index.drop();
  for (size_t i = 0; i < sources.size(); ++i) {
    ReactiveNode& s = node_of(vm, sources[i]);
    const uint32_t pos = slots[i];
    // A mismatch means the two-way links are broken. Going on would remove some other node's link,
    // so the program stops.
    if (pos >= s.observers.size() || s.observers[pos] != node) fatal("reactive graph: observer slot out of step");
    Value moved = s.observers.back();
    uint32_t moved_slot = s.observer_slots.back();
    s.observers.pop_back();
    s.observer_slots.pop_back();
    // The last observer fills the gap and its own slot is corrected. With observers A, B, C and A
    // leaving position 0, C moves to 0 and C's slots entry becomes 0. If the leaving node was
    // last, there is no gap. As track links a pair only once, the moved observer is always another
    // node.
    if (pos < s.observers.size()) {
      s.observers[pos] = moved;
      s.observer_slots[pos] = moved_slot;
      node_of(vm, moved).slots[moved_slot] = pos;
    }
  }
  n.sources.clear();
  n.slots.clear();
}

void ReactiveNode::mark(Vm& vm, Value node, uint8_t state) {
  ReactiveNode& n = node_of(vm, node);
  // States are compared as numbers and only ever raised here. Stopping at a node already marked
  // this high keeps shared observers from being walked over and over.
  if (n.state >= state) return;
  n.state = state;
  if (n.pure) {
    std::vector<Value> observers = n.observers;
    // Observers of a pure node get only kCheck, because its value may turn out the same once it is
    // recomputed. run_memo raises them to kDirty if it did change.
    for (Value o : observers) mark(vm, o, kCheck);
  } else if (!n.queued) {
    enqueue(vm, node);
  }
}

// Does not test queued itself: mark does so beforehand, which keeps a node from being queued
// twice. leave_batch clears the flag before the run, so an effect can be queued again by its own
// writes.
void ReactiveNode::enqueue(Vm& vm, Value node) {
  ReactiveNode& n = node_of(vm, node);
  n.queued = true;
  (n.render ? vm.ui.render_queue : vm.ui.effect_queue).push_back(node);
}

// Takes over the binding and destroys any earlier one. From then on compute and apply treat the
// node as a hole.
void ReactiveNode::bind_hole(Vm& vm, Value node, std::unique_ptr<HoleBinding> binding) {
  node_of(vm, node).hole = std::move(binding);
}

namespace ui {

bool is_callable_value(Vm& vm, Value v) {
  if (!v.is_ref()) return false;
  switch (vm.heap.get(v).kind()) {
    case ObjectKind::Function:
    case ObjectKind::BuiltinFunction:
    case ObjectKind::Method:
    case ObjectKind::Type:
    case ObjectKind::StaticMethod:
    case ObjectKind::JsObject: return true;
    case ObjectKind::Instance: return !vm.lookup_special(v, vm.names.call).is_undef();
    // Effects do not count, so an effect node returned by an effect function is not kept as its
    // cleanup.
    case ObjectKind::ReactiveNode: {
      NodeKind k = node_of(vm, v).kind;
      return k == NodeKind::signal || k == NodeKind::memo;
    }
    default: return false;
  }
}

// The roots end with this function, so a caller that runs more code must root the result itself.
VmResult call_rooted(Vm& vm, Value fn, std::initializer_list<Value> args) {
  TempRoots roots(vm.temp_roots);
  roots.push(fn);
  roots.push(args.begin(), args.end());
  return vm.call(fn, std::span<const Value>(args.begin(), args.size()), {});
}

VmResult call_attr(Vm& vm, Value obj, Value name, std::initializer_list<Value> args) {
  TempRoots roots(vm.temp_roots);
  roots.push(obj);
  roots.push(args.begin(), args.end());
  VmResult m = vm.getattr(obj, name);
  if (m.is_err()) return m;
  // The attribute may be a bound method made just for this read, with nothing else holding it.
  roots.push(m.value);
  return vm.call(m.value, std::span<const Value>(args.begin(), args.size()), {});
}

VmResult raise_error(Vm& vm, ExceptionClass cls, std::string_view message) {
  return VmResult::err(vm.new_error(cls, message));
}

// Without an equality callable, identical words count as equal with no script code run, and an
// empty old value differs from any real one. With a callable there is no such shortcut: it is
// asked each time and sees UNSET for an empty old value.
VmResult values_equal(Vm& vm, Value equal_fn, Value old_value, Value new_value) {
  if (equal_fn.is_none()) {
    if (old_value == new_value) return VmResult::ok(kTrue);
    if (old_value.is_undef()) return VmResult::ok(kFalse);
    TempRoots roots(vm.temp_roots);
    roots.push(old_value);
    roots.push(new_value);
    VmResult r = vm.compare(2, old_value, new_value);
    if (r.is_err()) return r;
    if (r.value.is_bool()) return r;
    // A script's comparison may return something other than a bool, which is then judged by its
    // truth.
    roots.push(r.value);
    return vm.truth(r.value);
  }
  VmResult r = call_rooted(vm, equal_fn, {shown_unset(vm, old_value), new_value});
  if (r.is_err()) return r;
  if (r.value.is_bool()) return r;
  TempRoots roots(vm.temp_roots);
  roots.push(r.value);
  return vm.truth(r.value);
}

}  // namespace ui
}  // namespace tessaran
