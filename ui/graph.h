// Helpers shared by the reactive graph's files (ui/graph_*.cpp), the _core
// module and the _view code: node access, the callable test, calls with
// their arguments kept alive, and the batch drain.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>

#include "vm/reactive_node.h"
#include "vm/vm.h"

namespace tessaran::ui {

inline bool is_reactive_node(const Vm& vm, Value v) { return vm.heap.is_kind(v, ObjectKind::ReactiveNode); }
// The record of a node value (the caller checked is_reactive_node).
inline ReactiveNode& node_of(Vm& vm, Value v) { return *vm.heap.get_mut(v).node(); }
inline ReactiveNode* node_or_null(Vm& vm, Value v) {
  return is_reactive_node(vm, v) ? vm.heap.get_mut(v).node() : nullptr;
}

// What effect results and attribute values count as callable: a function,
// built-in function, bound method, class, staticmethod or JsObject; an
// instance whose class defines __call__; a signal or memo node.
bool is_callable_value(Vm& vm, Value v);

// fn(args...) with fn and the arguments on the temporary roots meanwhile.
[[nodiscard]] VmResult call_rooted(Vm& vm, Value fn, std::initializer_list<Value> args);
// obj.name(args...): the attribute read, then the call.
[[nodiscard]] VmResult call_attr(Vm& vm, Value obj, Value name, std::initializer_list<Value> args);

// A new exception of the class with the message, as an error result.
[[nodiscard]] VmResult raise_error(Vm& vm, ExceptionClass cls, std::string_view message);
// The empty marker as scripts see it: _core.UNSET.
inline Value shown_unset(Vm& vm, Value v) { return v.is_undef() ? vm.ui.unset : v; }
inline bool empty_or_unset(Vm& vm, Value v) { return v.is_undef() || v == vm.ui.unset; }

// Equality of a stored and a new value: identical words, else ==, or the
// truth of the node's equality callable; a bool Value or the error.
[[nodiscard]] VmResult values_equal(Vm& vm, Value equal_fn, Value old_value, Value new_value);

// lookup_context: the value under key in the context dicts up the ownership
// chain from owner, else the key's attribute default.
[[nodiscard]] VmResult lookup_context(Vm& vm, Value owner, Value key);

// leave_batch: lowers the batch depth and, when it was the outermost batch
// and no drain runs, drains both queues and flushes the DOM buffer.
[[nodiscard]] VmResult leave_batch(Vm& vm);
// Enqueues a new effect and, outside any batch or drain, runs it now.
[[nodiscard]] VmResult enqueue_and_settle(Vm& vm, Value node);

inline constexpr uint64_t kDrainLimit = 100000;

}  // namespace tessaran::ui
