// Moving a generator's frame on and off the frame stack: the helpers the
// resumption code shares, and the in-place resumption a for loop runs,
// inline in the loop since it happens once per item.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "vm/code.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

namespace generator_frames {

// The values from `from` up move to the end of `to`: a few values each
// time, into capacity kept from earlier suspensions.
template <class From, class To>
TESSARAN_HOT void move_values_out(From& from, size_t start, To& to) {
  const size_t n = from.size() - start;
  if (n == 0) return;
  if constexpr (std::is_same_v<To, ValueStack>) {
    to.append(from.data() + start, n);
  } else {
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(start), from.end());
  }
  if constexpr (std::is_same_v<From, ValueStack>) {
    from.resize(start);
  } else {
    from.erase(from.begin() + static_cast<std::ptrdiff_t>(start), from.end());
  }
}

// A generator's frame whose block grew large for deep calls made while it
// ran gives the room back when it suspends, so that a waiting generator
// holds little more than its own frame.
constexpr size_t kParkedRoomKept = 1024;

// A generator's frame gives up the Vm's stack, which was its own block, for
// the block of the frames below it; its handled exceptions go to its saved
// vector. It stays on the frame stack for its resumer to pop.
TESSARAN_HOT void save_generator_frame(Vm& vm, Frame& f) {
  vm.stack.swap(f.parked);
  if (f.parked.capacity() > kParkedRoomKept) [[unlikely]] f.parked.shrink_to_fit();
  if (vm.handled.size() > f.exc_depth) {
    f.saved_handled.clear();
    move_values_out(vm.handled, f.exc_depth, f.saved_handled);
  }
}

// The Vm's stack back from a generator's frame that has left the frame
// stack by a return or an exception (its own block, cut to nothing, stays
// in the frame).
TESSARAN_HOT void leave_generator_frame(Vm& vm, Frame& f) { vm.stack.swap(f.parked); }

// Puts a suspended generator's frame back on top of the frame stack: its
// block becomes the Vm's stack (the stack below waits in the frame), its
// handled exceptions go back, and, when it had started and takes a value,
// `sent` is what its yield gives. A yield statement's PopTop would drop
// that value at once, so that step is skipped instead.
TESSARAN_HOT void restore_generator_frame(Vm& vm, Frame& f, bool takes_value, Value sent) {
  vm.frames.push_borrowed(f);
  vm.stack.swap(f.parked);
  f.exc_depth = vm.handled.size();
  if (!f.saved_handled.empty()) move_values_out(f.saved_handled, 0, vm.handled);
  if (takes_value) {
    if (f.code->instructions[f.pc].op == Opcode::PopTop) ++f.pc;
    else vm.stack.push_back(sent);
  }
}

}  // namespace generator_frames

// Its frame's room on the value stack is reserved here, as a simple call's
// is, so the loop enters it without a check.
TESSARAN_HOT bool Vm::resume_generator_inline(Value gen, GeneratorObject& g) {
  return resume_generator_at(gen, g, kNone, InPlace::ForLoop, stack.size());
}

TESSARAN_HOT bool Vm::resume_generator_in_place(Value gen, Value sent, InPlace how, size_t restore) {
  return resume_generator_at(gen, heap.get_mut(gen).generator(), sent, how, restore);
}

// Everything unusual (running, finished, a refused first send, the depth
// bound) is left to resume_generator, which raises or reports as it should.
// The slots from `restore` up to the stack top (a call's callee and
// arguments) are dropped, as the frame's return or yield would drop them.
TESSARAN_HOT bool Vm::resume_generator_at(Value gen, GeneratorObject& g, Value sent, InPlace how, size_t restore) {
  // Only a finished generator has no frame. Iterating a coroutine or an
  // async generator is refused on the slow path, which also takes the items
  // of a yield from over a list or tuple: a for loop tests all in one read.
  if ((how == InPlace::ForLoop ? g.for_loop_blocked() : g.busy_or_done()) != 0) return false;
  // The depth bound of in-loop calls; past it the nested resumption raises.
  if (uint64_t{native_depth} + frames.size() >= uint64_t{4} * recursion_limit) return false;
  const bool started = g.frame->pc != 0;
  if (!started && !sent.is_none()) return false;
  g.running = 1;
  Frame& f = *g.frame;
  // The call's slots go now: the generator is rooted by its frame's
  // inline_gen, and the stack below is parked as the yield will find it.
  // A for loop's step has none.
  if (how != InPlace::ForLoop) stack.resize(restore);
  generator_frames::restore_generator_frame(*this, f, started, sent);
  f.inline_gen = gen;
  f.inline_how = how;
  if (!stack.has_room(f.locals_base + f.code->frame_size)) [[unlikely]]
    reserve_frame(*f.code, f.locals_base);
  return true;
}

TESSARAN_HOT void Vm::suspend_inline_generator(Value gen) {
  Frame& f = frames.back();
  f.inline_gen = kUndef;
  generator_frames::save_generator_frame(*this, f);
  // Rooted by the frame until now, and checked a generator when it was
  // resumed: its slot needs no bounds test.
  GeneratorObject& h = heap.slot_unchecked_mut(gen.as_ref()).generator();
  h.running = 0;
  frames.drop_top();  // a generator's frame: it keeps its cells and code
  // A close() from inside its own run ended the generator: it is dropped.
  if (h.finished) h.frame.reset();
  else h.yielded_directly = last_suspension;
}

}  // namespace tessaran
