// The iteration protocol: Vm::iter makes an iterator from an iterable and
// Vm::iter_next advances any iterator by one step (an item, exhausted, or a
// raised exception; StopIteration exists only at the script boundary).
//
// Cursors re-read their container on every step and check the position
// against its current size, so a container changed during iteration (grown,
// shrunk, cleared, rebuilt) can end the iteration early or show new items,
// but never reads outside it. A step that runs script code keeps the
// iterator and every value its cursor holds on the temporary roots.
#include <utility>

#include <fmt/format.h>

#include "vm/engine.h"
#include "vm/iter_step.h"
#include "vm/js_host.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

Value new_cursor(Vm& vm, IterCursor c, Value obj, int64_t pos = 0) { return vm.heap.alloc_iterator(c, obj, pos); }

bool is_stop_or_index(Vm& vm, Value exc, bool index_too) {
  if (vm.exception_matches(exc, vm.exc_class(ExceptionClass::stop_iteration))) return true;
  return index_too && vm.exception_matches(exc, vm.exc_class(ExceptionClass::index_error));
}

// Length of the UTF-8 character whose lead byte is b.
size_t utf8_len(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

}  // namespace

VmResult Vm::iter(Value v) {
  if (v.is_ref()) {
    const HeapObject& o = heap.get(v);
    switch (o.kind()) {
      case ObjectKind::Iterator:
      case ObjectKind::Generator: return VmResult::ok(v);
      case ObjectKind::List: return VmResult::ok(new_cursor(*this, IterCursor::List, v));
      case ObjectKind::Tuple: return VmResult::ok(new_cursor(*this, IterCursor::Tuple, v));
      case ObjectKind::Str: return VmResult::ok(new_cursor(*this, IterCursor::Str, v));
      case ObjectKind::Bytes:
      case ObjectKind::ByteArray: return VmResult::ok(new_cursor(*this, IterCursor::Bytes, v));
      case ObjectKind::Dict: return VmResult::ok(new_cursor(*this, IterCursor::DictKeys, v));
      case ObjectKind::Set:
      case ObjectKind::FrozenSet: return VmResult::ok(new_cursor(*this, IterCursor::Set, v));
      case ObjectKind::Range: {
        const RangeObject& r = o.range();
        int64_t start = r.start, stop = r.stop, step = r.step;
        Value itv = heap.alloc_iterator(IterCursor::Range, Value::undef(), start);
        IteratorObject& it = heap.get_mut(itv).iter();
        it.stop = stop;
        it.step = step;
        return VmResult::ok(itv);
      }
      case ObjectKind::Instance:
      case ObjectKind::Exception:
      case ObjectKind::ReactiveNode: {
        Value m = lookup_special(v, names.iter);
        if (!m.is_undef()) {
          const Value args[1] = {v};
          return call(m, args, {});
        }
        if (!lookup_special(v, names.getitem).is_undef())
          return VmResult::ok(new_cursor(*this, IterCursor::Sequence, v, -1));
        break;
      }
      case ObjectKind::JsObject: return JsObject::to_list(*this, v);
      default: break;
    }
  }
  return VmResult::err(new_exception_owned(
      exc_class(ExceptionClass::type_error), fmt::format("'{}' object is not iterable", type_name(v))));
}

namespace {

// A plain cursor's step (plain_cursor holds): list, tuple and small-int
// range cursors in place, the others through iter_next_inline.
TESSARAN_HOT IterStep plain_next(Vm& vm, Value v, Value& x) {
  const IterStep s = plain_source_next(vm.heap, vm.heap.get_mut(v).iter(), x);
  return s != IterStep::Slow ? s : vm.iter_next_inline(v, x);
}

IterStep enumerate_step(Vm& vm, IteratorObject& it, Value& item) {
  Value x;
  IterStep s = plain_next(vm, it.obj, x);
  if (s != IterStep::Item) return s;
  int64_t count = it.pos;
  if (__builtin_add_overflow(it.pos, 1, &it.pos)) it.stop = 1;
  item = vm.new_pair(vm.new_int(count), x);
  return IterStep::Item;
}

// Up to 8 plain cursors, as zip() found its sources; more, or any other
// cursor, is the general step's.
IterStep zip_step(Vm& vm, IteratorObject& it, Value& item) {
  if (!it.iters || it.step != kPlainSources) return IterStep::Slow;
  const std::vector<Value>& inner = *it.iters;
  size_t n = inner.size();
  if (n == 0 || n > 8) return IterStep::Slow;
  Value got[8];
  for (size_t i = 0; i < n; ++i) {
    IterStep s = plain_next(vm, inner[i], got[i]);
    if (s != IterStep::Item) return s;
  }
  item = vm.new_tuple_of(got, n);
  return IterStep::Item;
}

// The dict, set, enumerate and zip cursors of iter_next_inline, and a
// str's characters past ASCII, out of line so that its list, range and
// ASCII steps stay short.
[[gnu::noinline]] IterStep other_plain_step(Vm& vm, IteratorObject& it, Value& item) {
  switch (it.cursor) {
    case IterCursor::Str: {
      const StrObject& s = vm.heap.get(it.obj).str();
      uint64_t n = s.byte_len();
      if (it.pos < 0 || static_cast<uint64_t>(it.pos) >= n) return IterStep::Done;
      size_t at = size_t(it.pos);
      const auto lead = static_cast<unsigned char>(s.data()[at]);
      size_t len = std::min<size_t>(utf8_len(lead), n - at);
      Value ch = len == 1 ? vm.interned.one_byte(lead) : Value::undef();
      item = ch.is_undef() ? vm.new_str(s.view().substr(at, len)) : ch;
      it.pos += int64_t(len);
      return IterStep::Item;
    }
    case IterCursor::DictKeys:
    case IterCursor::Set: {
      const HeapObject& o = vm.heap.get(it.obj);
      bool kind_ok = it.cursor == IterCursor::DictKeys
                         ? o.is(ObjectKind::Dict)
                         : o.is(ObjectKind::Set) || o.is(ObjectKind::FrozenSet);
      if (!kind_ok) return IterStep::Done;
      auto entries = o.dict().entries();
      for (size_t i = size_t(std::max<int64_t>(it.pos, 0)); i < entries.size(); ++i) {
        if (entries[i].key.is_undef()) continue;
        item = entries[i].key;
        it.pos = int64_t(i + 1);
        // The key two entries on, as a list's loop does (a removed entry's
        // undef key asks for slot 0).
        if (entries.size() >= kPrefetchFrom && i + kSeqAhead < entries.size())
          __builtin_prefetch(&vm.heap.slot_unchecked(entries[i + kSeqAhead].key.slot_or_zero()));
        return IterStep::Item;
      }
      it.pos = int64_t(entries.size());
      return IterStep::Done;
    }
    case IterCursor::Enumerate:
      // Over a cursor that runs no script code: no roots needed, nothing
      // allocated but the pair (and a boxed count past 32 bits).
      if (it.stop || it.step != kPlainSources) return IterStep::Slow;
      return enumerate_step(vm, it, item);
    case IterCursor::Zip: return zip_step(vm, it, item);
    default: return IterStep::Slow;
  }
}

// reversed() over a list or tuple, which runs no script code; Slow for
// any other sequence.
TESSARAN_HOT IterStep reversed_seq_step(const Heap& heap, IteratorObject& it, Value& item) {
  const HeapObject& o = heap.get(it.obj);
  if (!o.is(ObjectKind::List) && !o.is(ObjectKind::Tuple)) return IterStep::Slow;
  const std::span<const Value> items = o.items_now();
  if (it.pos < 0) it.pos = int64_t(items.size());
  if (it.pos == 0) return IterStep::Done;
  --it.pos;
  if (static_cast<uint64_t>(it.pos) >= items.size()) return IterStep::Done;
  item = items[size_t(it.pos)];
  return IterStep::Item;
}

// A str cursor's step: an ASCII byte is its interned one-byte str, read
// with no call and no registers to save; anything else (a wider
// character, a byte not interned yet, the end) is other_plain_step's.
TESSARAN_HOT IterStep str_step(Vm& vm, IteratorObject& it, Value& item) {
  const StrObject& s = vm.heap.get(it.obj).str();
  // A negative position reads as past the end.
  const uint64_t at = uint64_t(it.pos);
  if (at < s.byte_len()) [[likely]] {
    const auto lead = static_cast<unsigned char>(s.data()[at]);
    const Value ch = vm.interned.one_byte(lead);
    if (lead < 0x80 && !ch.is_undef()) [[likely]] {
      item = ch;
      ++it.pos;
      return IterStep::Item;
    }
  }
  return other_plain_step(vm, it, item);
}

}  // namespace

// The cursors that run no script code (enumerate and zip over such ones
// too), shared with ForIter's inline path; everything else is Slow.
IterStep Vm::iter_next_inline(Value itv, Value& item) {
  if (!heap.is_kind(itv, ObjectKind::Iterator)) return IterStep::Slow;
  IteratorObject& it = heap.get_mut(itv).iter();
  // Lists and tuples first: the commonest cursors that reach here (zip,
  // enumerate and the native consumers; ForIter steps these itself).
  if (it.cursor == IterCursor::List || it.cursor == IterCursor::Tuple) [[likely]] {
    // Read through the const heap: the mutable items() stores to the slot.
    const std::span<const Value> items = std::as_const(heap).slot(it.obj.as_ref()).items_now();
    const uint64_t pos = static_cast<uint64_t>(it.pos);
    if (pos < items.size()) {
      prefetch_item_ahead(heap, items, pos);
      ++it.pos;
      item = items[pos];
      return IterStep::Item;
    }
    return IterStep::Done;
  }
  switch (it.cursor) {
    case IterCursor::Range: {
      bool more = it.step > 0 ? it.pos < it.stop : it.step < 0 ? it.pos > it.stop : false;
      if (!more) return IterStep::Done;
      int64_t cur = it.pos;
      // Past the 64-bit limit the cursor parks on stop: the range has ended.
      if (__builtin_add_overflow(it.pos, it.step, &it.pos)) it.pos = it.stop;
      item = Value::fits_small(cur) ? Value::small_int(int32_t(cur)) : new_int(cur);
      return IterStep::Item;
    }
    case IterCursor::Str: return str_step(*this, it, item);
    case IterCursor::DictKeys:
    case IterCursor::Set:
    case IterCursor::Enumerate:
    case IterCursor::Zip: return other_plain_step(*this, it, item);
    case IterCursor::Sequence: return reversed_seq_step(heap, it, item);
    case IterCursor::Finished: return IterStep::Done;
    default: return IterStep::Slow;
  }
}

// The running frame's pc, as the loop's SAVE_PC would store it before a
// step that runs script code: `next` is the instruction after the ForIter.
void Vm::save_loop_pc(const Instruction* next) {
  Frame& f = frames.back();
  f.pc = static_cast<uint32_t>(next - f.code->instructions.data());
}

// The step runs the generator. The enumerate is rooted by the loop that
// steps it and its slot never moves, so `it` is still its cursor after the
// run; `to` is in the loop's block, which waits untouched in the
// generator's frame meanwhile. Raised leaves the exception in to[0]; Slow
// (nothing changed) for an enumerate of anything but a generator.
IterStep Vm::enumerate_generator_unpacked(IteratorObject& it, Value* to, const Instruction* next) {
  if (!heap.is_kind(it.obj, ObjectKind::Generator)) return IterStep::Slow;
  save_loop_pc(next);
  Value x;
  switch (generator_next(it.obj, x)) {
    case IterStep::Item: break;
    case IterStep::Raised: to[0] = x; return IterStep::Raised;
    default: return IterStep::Done;
  }
  const int64_t count = it.pos;
  if (__builtin_add_overflow(it.pos, 1, &it.pos)) it.stop = 1;
  to[0] = x;
  if (Value::fits_small(count)) [[likely]] {
    to[1] = Value::small_int(int32_t(count));
  } else {
    // Nothing else holds the item while its count is boxed.
    TempRoots roots(temp_roots);
    roots.push(x);
    to[1] = new_int(count);
  }
  return IterStep::Item;
}

// zip's step, in its order, over plain cursors and generators (Slow for
// anything else, with nothing changed). The items
// drawn stay rooted while the later generators run (the slots of `to` are
// above the stack's top); an end or an exception drops them, as zip does.
IterStep Vm::zip_generators_unpacked(const std::vector<Value>& inner, uint32_t n, Value* to,
                                     const Instruction* next) {
  for (Value v : inner)
    if (!plain_cursor(heap, v) && !heap.is_kind(v, ObjectKind::Generator)) return IterStep::Slow;
  save_loop_pc(next);
  Value its[8];
  std::copy_n(inner.begin(), n, its);
  TempRoots roots(temp_roots);
  for (uint32_t i = 0; i < n; ++i) {
    Value x;
    const IterStep s = heap.is_kind(its[i], ObjectKind::Generator) ? generator_next(its[i], x)
                                                                   : iter_next_inline(its[i], x);
    if (s == IterStep::Raised) {
      to[0] = x;
      return s;
    }
    if (s != IterStep::Item) return IterStep::Done;
    roots.push(x);
    to[n - 1 - i] = x;
  }
  return IterStep::Item;
}

IterStep Vm::iter_next_unpacked(IteratorObject& it, uint32_t n, Value* to, const Instruction* next) {
  if (it.cursor == IterCursor::Zip) {
    // zip_step's steps, in its order, with the items put where the
    // unpacking puts them.
    if (!it.iters) return IterStep::Slow;
    const std::vector<Value>& inner = *it.iters;
    if (inner.size() != n || n == 0 || n > 8) return IterStep::Slow;
    for (Value v : inner)
      if (!plain_cursor(heap, v)) return zip_generators_unpacked(inner, n, to, next);
    for (uint32_t i = 0; i < n; ++i) {
      IterStep s = iter_next_inline(inner[i], to[n - 1 - i]);
      if (s != IterStep::Item) return s;
    }
    return IterStep::Item;
  }
  if (it.cursor == IterCursor::Enumerate && n == 2) {
    if (it.stop) return IterStep::Slow;
    if (!plain_cursor(heap, it.obj)) return enumerate_generator_unpacked(it, to, next);
    Value x;
    IterStep s = iter_next_inline(it.obj, x);
    if (s != IterStep::Item) return s;
    int64_t count = it.pos;
    if (__builtin_add_overflow(it.pos, 1, &it.pos)) it.stop = 1;
    to[0] = x;
    to[1] = new_int(count);
    return IterStep::Item;
  }
  return IterStep::Slow;
}

namespace {

// One step of the other cursors that need no script code (after
// iter_next_inline); Slow for the rest.
IterStep builtin_step(Vm& vm, IteratorObject& it, Value& item) {
  switch (it.cursor) {
    case IterCursor::Bytes: {
      const HeapObject& o = vm.heap.get(it.obj);
      if (!o.is(ObjectKind::Bytes) && !o.is(ObjectKind::ByteArray)) return IterStep::Done;
      const std::vector<uint8_t>& b = o.bytes();
      if (it.pos < 0 || static_cast<uint64_t>(it.pos) >= b.size()) return IterStep::Done;
      item = Value::small_int(b[size_t(it.pos++)]);
      return IterStep::Item;
    }
    case IterCursor::Sequence: {
      const HeapObject& o = vm.heap.get(it.obj);
      if (o.is(ObjectKind::Str)) {
        const StrObject& s = o.str();
        if (it.pos < 0) it.pos = s.chars;
        if (it.pos > int64_t(s.chars)) it.pos = s.chars;
        if (it.pos == 0) return IterStep::Done;
        --it.pos;
        auto [first, last] = s.char_range(uint32_t(it.pos), uint32_t(it.pos + 1));
        item = vm.new_str(s.view().substr(first, last - first));
        return IterStep::Item;
      }
      if (o.is(ObjectKind::List) || o.is(ObjectKind::Tuple)) {
        const SeqItems items = o.items();
        if (it.pos < 0) it.pos = int64_t(items.size());
        if (it.pos == 0) return IterStep::Done;
        --it.pos;
        if (static_cast<uint64_t>(it.pos) >= items.size()) return IterStep::Done;
        item = items[size_t(it.pos)];
        return IterStep::Item;
      }
      if (o.is(ObjectKind::Instance) || o.is(ObjectKind::Exception) || o.is(ObjectKind::ReactiveNode))
        return IterStep::Slow;
      return IterStep::Done;
    }
    case IterCursor::Enumerate:
    case IterCursor::Zip:
    case IterCursor::Map:
    case IterCursor::Filter:
    case IterCursor::Callable: return IterStep::Slow;
    default: return IterStep::Done;
  }
}

// Steps of cursors that may run script code. The iterator and the values of
// its cursor are rooted by the caller; the payload is re-read after every
// call, never held across one.
IterStep script_step(Vm& vm, Value itv, Value& item) {
  IteratorObject& it = vm.heap.get_mut(itv).iter();
  const IterCursor cursor = it.cursor;
  const Value obj = it.obj;
  switch (cursor) {
    // The cursors of the iteration built-ins step where those are built.
    case IterCursor::Enumerate:
    case IterCursor::Zip:
    case IterCursor::Map:
    case IterCursor::Filter:
    case IterCursor::Callable: return vm.library.step_builtin_cursor(vm, itv, item);
    case IterCursor::Sequence: {
      // step -1: reversed() over __len__ and __getitem__, from len-1 down
      // to 0; else forwards from 0 until IndexError or StopIteration.
      const bool backwards = it.step < 0;
      if (it.pos < 0) {
        if (backwards) return IterStep::Done;
        it.pos = 0;
      }
      const int64_t pos = it.pos;
      Value m = vm.lookup_special(obj, vm.names.getitem);
      if (m.is_undef()) return IterStep::Done;
      const Value args[2] = {obj, vm.new_int(pos)};
      VmResult r = vm.call(m, args, {});
      if (r.is_err()) {
        if (is_stop_or_index(vm, r.value, true)) return IterStep::Done;
        item = r.value;
        return IterStep::Raised;
      }
      IteratorObject& again = vm.heap.get_mut(itv).iter();
      if (again.cursor == IterCursor::Sequence && again.pos == pos) again.pos = backwards ? pos - 1 : pos + 1;
      item = r.value;
      return IterStep::Item;
    }
    default: return IterStep::Done;
  }
}

}  // namespace

// One dispatch on the object and its cursor: list, tuple and small-int range
// cursors step here, the iteration built-ins' cursors go straight to their
// library step, and str, dict and set cursors to theirs.
IterStep Vm::iter_next(Value itv, Value& item) {
  if (itv.is_ref()) [[likely]] {
    HeapObject& o = heap.get_mut(itv);
    if (o.kind() == ObjectKind::Iterator) [[likely]] {
      IteratorObject& it = o.iter();
      switch (it.cursor) {
        case IterCursor::List:
        case IterCursor::Tuple:
        case IterCursor::Range: {
          const IterStep s = plain_source_next(heap, it, item);
          if (s != IterStep::Slow) return s;
          break;
        }
        case IterCursor::Str: return str_step(*this, it, item);
        case IterCursor::DictKeys:
        case IterCursor::Set: return other_plain_step(*this, it, item);
        case IterCursor::Sequence: {
          const IterStep s = reversed_seq_step(heap, it, item);
          if (s != IterStep::Slow) return s;
          break;
        }
        // Over cursors that run no script code, as decided when made: no
        // roots, no call but the tuple's.
        case IterCursor::Enumerate:
          if (it.step == kPlainSources && !it.stop) return enumerate_step(*this, it, item);
          return library.step_builtin_cursor(*this, itv, item);
        case IterCursor::Zip: {
          const IterStep s = zip_step(*this, it, item);
          if (s != IterStep::Slow) return s;
          return library.step_builtin_cursor(*this, itv, item);
        }
        // Their steps root the iterator themselves, which keeps every value
        // of its cursor.
        case IterCursor::Map:
        case IterCursor::Filter:
        case IterCursor::Callable: return library.step_builtin_cursor(*this, itv, item);
        default: break;
      }
    } else if (o.kind() == ObjectKind::Generator) {
      return generator_next(itv, item);
    }
  }
  return iter_next_other(itv, item);
}

// iter_next's cursors past its own switch (a range past small ints, bytes,
// reversed, __getitem__ sequences), instances' __next__, and the errors.
[[gnu::noinline]] IterStep Vm::iter_next_other(Value itv, Value& item) {
  IterStep s = iter_next_inline(itv, item);
  if (s != IterStep::Slow) return s;
  if (!itv.is_ref())
    item = new_exception(exc_class(ExceptionClass::type_error), "not an iterator");
  else {
    switch (heap.get(itv).kind()) {
      case ObjectKind::Iterator: {
        s = builtin_step(*this, heap.get_mut(itv).iter(), item);
        if (s != IterStep::Slow) return s;
        TempRoots roots(temp_roots);
        const IteratorObject& it = heap.get(itv).iter();
        roots.push(itv);
        roots.push(it.obj);
        roots.push(it.aux);
        if (it.iters) roots.push(it.iters->begin(), it.iters->end());
        return script_step(*this, itv, item);
      }
      case ObjectKind::Instance: {
        Value m = lookup_special(itv, names.next);
        if (m.is_undef()) break;
        const Value args[1] = {itv};
        VmResult r = call(m, args, {});
        item = r.value;
        if (!r.is_err()) return IterStep::Item;
        return is_stop_or_index(*this, r.value, false) ? IterStep::Done : IterStep::Raised;
      }
      default: break;
    }
    item = new_exception_owned(exc_class(ExceptionClass::type_error),
                               fmt::format("'{}' object is not an iterator", type_name(itv)));
  }
  return IterStep::Raised;
}

}  // namespace tessaran
