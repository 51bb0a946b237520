// What stops running code from outside its own logic: the interrupt that
// raises TimeoutError, the heap budget that raises MemoryError, and a failed
// system allocation in the middle of a run.
//
// The attention bits live beside the collector's trigger in the heap: asking
// for attention also drops Heap::collect_at to 0, so the compare every safe
// point already makes sends it to its slow path, and the hot path pays
// nothing more. Safe points that can raise (backward jumps, calls) do it
// there, where every value the loop holds is on the stack, so what they
// raise leaves the interpreter as any raise does. A std::bad_alloc
// thrown inside a run cannot be placed so exactly: the run is abandoned
// whole, its frames popped as an unhandled raise would, and MemoryError is
// what it raised; the caller's own frames see it as an ordinary exception.
#include <fmt/format.h>

#include <new>

#include "vm/memory_budget.h"
#include "vm/vm.h"

namespace tessaran {

Value Vm::take_attention() {
  if (heap.attention.load(std::memory_order_relaxed) == 0) return Value::undef();
  const uint32_t bits = heap.take_attention_bits();
  if (bits & kAttentionInterrupt) return new_exception(exc_class(ExceptionClass::timeout_error), interrupt_message);
  if (bits & kAttentionMemory) return memory_error();
  return Value::undef();
}

Value Vm::memory_error() {
  Value cls = exc_class(ExceptionClass::memory_error);
  if (heap_budget == 0) return new_exception_args(cls, {});
  return new_exception_owned(cls, fmt::format("the heap budget of {} bytes is spent", heap_budget));
}

bool Vm::budget_allows(uint64_t n) const {
  if (heap_budget == 0) return true;
  const uint64_t live = thread_live_bytes();
  return live <= heap_budget && n <= heap_budget - live;
}

void Vm::pace_to_budget() {
  if (heap_budget == 0) return;
  const uint64_t live = thread_live_bytes();
  if (live > heap_budget) {
    heap.ask_attention(kAttentionMemory);
    return;
  }
  // An allocation counts for at least a slot (64 bytes) and large payloads
  // for one per 256 bytes: a threshold of room / 512 reaches the next
  // collection well before the room is gone.
  constexpr uint64_t kFloor = 256;
  const uint64_t cap = std::max(kFloor, (heap_budget - live) / 512);
  if (heap.threshold() > cap) heap.set_threshold(cap);
}

Value Vm::safe_point_slow() {
  if (heap.collection_due()) collect_garbage();
  return take_attention();
}

EvalOutcome Vm::eval(size_t base) {
  try {
    return eval_loop(base);
  } catch (const std::bad_alloc&) {
    return abandon_run(base);
  }
}

EvalOutcome Vm::abandon_run(size_t base) {
  Value exc = memory_error();
  // The loop's copy of the stack top was lost with its frame: each frame's
  // own bounds say where the stack stood.
  while (frames.size() >= base && !frames.empty()) {
    Frame& g = frames.back();
    const size_t cut = g.locals_base - g.released;
    const size_t hcut = g.exc_depth;
    const Value gen = g.inline_gen;
    frames.pop_back();
    stack.set_end(stack.begin() + cut);
    if (g.generator) stack.swap(g.parked);  // the stack below it back
    if (handled.size() > hcut) handled.resize(hcut);
    if (!gen.is_undef()) finish_inline_generator(gen, &exc);
  }
  return EvalOutcome{EvalStatus::Raised, exc};
}

}  // namespace tessaran
