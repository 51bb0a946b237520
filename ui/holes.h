// Template holes: render effects whose values are written into the page as
// DOM commands (ui/holes.cpp), and the keyed reconciliation of a hole's
// child nodes (ui/reconcile.cpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vm/reactive_node.h"
#include "vm/vm.h"

namespace tessaran::ui {

// A new hole effect computing computation and writing through the binding;
// enqueued and, outside any batch, run at once.
[[nodiscard]] VmResult start_hole(Vm& vm, Value computation, std::unique_ptr<HoleBinding> binding);
// A new child hole in front of the anchor, run at once outside a batch.
[[nodiscard]] VmResult make_child_hole(Vm& vm, Value renderer, int32_t parent, Value computation, int32_t anchor);
// Runs a child hole's computation with _current_renderer set, converting the
// result to a str or a list of node ids.
[[nodiscard]] VmResult compute_child_hole(Vm& vm, Value node);
// Appends the node ids the value stands for.
[[nodiscard]] VmResult collect_node_ids(Vm& vm, Value value, Value renderer, std::vector<uint32_t>& ids);
[[nodiscard]] VmResult apply_hole(Vm& vm, Value node, Value v, Value previous);
// Whether the hole's node is on screen, asked of the JavaScript host.
[[nodiscard]] VmResult hole_on_screen(Vm& vm, Value node);
// Appends the commands that turn the old run of children into the new one:
// removals of the ids that left, then inserts of every id outside a longest
// increasing run of survivors, walking the new list backwards.
void reconcile_children(Vm& vm, int32_t parent, std::span<const uint32_t> old_ids,
                        std::span<const uint32_t> new_ids, int32_t anchor);
// The same commands into any buffer (used by the reconciler's tests).
void reconcile_into(DomBuffer& buf, int32_t parent, std::span<const uint32_t> old_ids,
                    std::span<const uint32_t> new_ids, int32_t anchor);

}  // namespace tessaran::ui
