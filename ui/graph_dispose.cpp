// Disposal and context: a disposed owner disposes its children last-created
// first, then runs its cleanups last-registered first, and leaves its
// parent; context values are found up the ownership chain.
#include <algorithm>

#include "ui/graph.h"
#include "ui/names.h"
#include "ui/view.h"

namespace tessaran {

using ui::CoreName;
using ui::name_of;
using ui::node_of;

// Works in a fixed order: the node's own release or cleanup, its links to sources, the disposed
// mark, its children and cleanups, and last its place in the parent. A node that is neither memo
// nor effect starts at the mark. An error from script code ends the call at that step.
VmResult ReactiveNode::dispose(Vm& vm, Value node) {
  if (node_of(vm, node).disposed) return VmResult::ok(kNone);
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  ReactiveNode& n = node_of(vm, node);
  if (n.kind == NodeKind::memo) {
    // The release method is looked up only for a memo that is loading or has attributes of its
    // own, which spares plain memos the lookup. A failed lookup is passed over, while an error
    // from the call is returned.
    if (!n.loading.is_none() || (n.attrs && n.attrs->len() != 0)) {
      VmResult release = vm.getattr(node, name_of(vm, CoreName::release));
      if (release.is_ok()) {
        VmResult r = ui::call_rooted(vm, release.value, {});
        if (r.is_err()) return r;
      }
    }
    clear_sources(vm, node);
  } else if (n.kind == NodeKind::effect) {
    // The field is emptied before the call, so a cleanup that disposes this node again does not
    // run a second time.
    Value c = n.cleanup;
    n.cleanup = kNone;
    if (!c.is_none()) {
      VmResult r = ui::call_rooted(vm, c, {});
      if (r.is_err()) return r;
    }
    clear_sources(vm, node);
  }
  // Set before the children and cleanups run, so a call of dispose on this node from one of them
  // returns at once.
  node_of(vm, node).disposed = true;
  VmResult r = dispose_owned(vm, node);
  if (r.is_err()) return r;
  ReactiveNode& d = node_of(vm, node);
  // Matters for a node disposed on its own. When the owner disposes it, dispose_owned has already
  // set parent to None, and this search is skipped.
  if (ui::is_reactive_node(vm, d.parent)) {
    std::vector<Value>& siblings = node_of(vm, d.parent).owned;
    auto it = std::find(siblings.begin(), siblings.end(), node);
    if (it != siblings.end()) siblings.erase(it);
  }
  d.parent = kNone;
  return VmResult::ok(kNone);
}

// Also used by compute before each new run, when the node itself lives on. The lists are moved out
// first, so a child added meanwhile goes into the emptied list and not into the one being walked.
VmResult ReactiveNode::dispose_owned(Vm& vm, Value node) {
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  std::vector<Value> owned = std::move(node_of(vm, node).owned);
  node_of(vm, node).owned.clear();
  // After the move the node no longer holds these values, so the roots must keep them alive while
  // script code runs.
  roots.push(owned.begin(), owned.end());
  for (size_t i = owned.size(); i-- > 0;) {
    Value child = owned[i];
    VmResult r = VmResult::ok(kNone);
    if (ui::is_reactive_node(vm, child)) {
      node_of(vm, child).parent = kNone;
      r = dispose(vm, child);
    } else {
      // A child that is not a native node is detached and disposed through its attributes, in the
      // same order as a native one.
      r = vm.setattr(child, name_of(vm, CoreName::parent), kNone);
      if (r.is_ok()) r = ui::call_attr(vm, child, name_of(vm, CoreName::dispose), {});
    }
    if (r.is_err()) return r;
  }
  // Taken only after the children are gone, so a cleanup they add to this node while being
  // disposed still runs in this pass.
  std::vector<Value> cleanups = std::move(node_of(vm, node).cleanups);
  node_of(vm, node).cleanups.clear();
  roots.push(cleanups.begin(), cleanups.end());
  for (size_t i = cleanups.size(); i-- > 0;) {
    Value c = cleanups[i];
    // A tuple stands for a delegated event handler to be dropped. Anything else is called without
    // arguments.
    VmResult r = vm.is_tuple(c) ? ui::drop_delegated_handler(vm, c) : ui::call_rooted(vm, c, {});
    if (r.is_err()) return r;
  }
  return VmResult::ok(kNone);
}

namespace ui {

VmResult lookup_context(Vm& vm, Value owner, Value key) {
  // No key was set up: there is nothing to find (rather than None.default).
  if (key.is_none()) return VmResult::ok(kNone);
  // Each owner visited stays rooted until the walk ends, since reading attributes and looking up
  // keys can run script code.
  TempRoots roots(vm.temp_roots);
  roots.push(key);
  while (!owner.is_none()) {
    roots.push(owner);
    Value context, parent;
    if (ReactiveNode* n = node_or_null(vm, owner)) {
      context = n->context;
      parent = n->parent;
    } else {
      VmResult c = vm.getattr(owner, name_of(vm, CoreName::context));
      if (c.is_err()) return c;
      roots.push(c.value);
      VmResult p = vm.getattr(owner, name_of(vm, CoreName::parent));
      if (p.is_err()) return p;
      context = c.value;
      parent = p.value;
    }
    if (!context.is_none()) {
      roots.push(context);
      DictFound f = vm.dict_lookup(context, key);
      if (f.kind == DictFound::Error) return VmResult::err(f.value);
      // The nearest owner that has the key wins, even when its value is None. The empty marker is
      // turned into None.
      if (f.kind == DictFound::Found) return VmResult::ok(f.value.is_undef() ? kNone : f.value);
    }
    owner = parent;
  }
  // The key's default may be None, which compute and read_memo take to mean that there is no
  // boundary or scope.
  return vm.getattr(key, name_of(vm, CoreName::default_));
}

}  // namespace ui
}  // namespace tessaran
