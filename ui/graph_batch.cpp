// Batches and their drain: the render queue is always emptied before the
// effect queue is read, so render effects queued by an effect run before
// the next effect. Queues are read through cursors and compacted every
// 4,096 entries; a drain that handles more than 100,000 entries is a
// runaway update loop and ends with its error.
#include <fmt/format.h>

#include "ui/graph.h"

namespace tessaran::ui {

namespace {

constexpr size_t kCompactAt = 4095;

// The next queued node, or undef when both queues are exhausted.
Value take_next(UiState& ui, size_t& rc, size_t& ec) {
  auto take = [](std::vector<Value>& q, size_t& cursor) {
    Value v = q[cursor++];
    if (cursor > kCompactAt) {
      q.erase(q.begin(), q.begin() + ptrdiff_t(cursor));
      cursor = 0;
    }
    return v;
  };
  if (rc < ui.render_queue.size()) return take(ui.render_queue, rc);
  if (ec < ui.effect_queue.size()) return take(ui.effect_queue, ec);
  return kUndef;
}

}  // namespace

VmResult leave_batch(Vm& vm) {
  UiState& ui = vm.ui;
  int32_t before = ui.batch_depth--;
  if (before != 1 || ui.flushing) return VmResult::ok(kNone);
  ui.flushing = true;
  size_t rc = 0, ec = 0;
  uint64_t handled = 0;
  VmResult result = VmResult::ok(kNone);
  for (;;) {
    Value node = take_next(ui, rc, ec);
    if (node.is_undef()) break;
    TempRoots roots(vm.temp_roots);
    roots.push(node);
    ++handled;
    if (ReactiveNode* n = node_or_null(vm, node)) {
      n->queued = false;
      if (!n->disposed) {
        VmResult r = n->state == kDirty ? ReactiveNode::run(vm, node) : ReactiveNode::update_if_necessary(vm, node);
        if (r.is_err()) {
          result = r;
          break;
        }
      }
    }
    if (handled > kDrainLimit) {
      result = VmResult::err(vm.new_error(
          ExceptionClass::runtime_error,
          fmt::format("reactive update loop: more than {} effect runs in one batch. An effect is writing a "
                      "signal it also reads, or a Resource is being created inside a hole.",
                      kDrainLimit)));
      break;
    }
  }
  ui.render_queue.clear();
  ui.effect_queue.clear();
  ui.flushing = false;
  if (result.is_err()) return result;
  if (!ui.dom.bytes.empty()) return ui.dom.flush(vm);
  return VmResult::ok(kNone);
}

VmResult enqueue_and_settle(Vm& vm, Value node) {
  ReactiveNode::enqueue(vm, node);
  if (vm.ui.batch_depth != 0 || vm.ui.flushing) return VmResult::ok(kNone);
  TempRoots roots(vm.temp_roots);
  roots.push(node);
  vm.ui.batch_depth = 1;
  return leave_batch(vm);
}

}  // namespace tessaran::ui
