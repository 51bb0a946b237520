// The loop's own start and step of list and tuple cursors, forced inline
// into GetIter and ForIter so that these loops take no call per item.
#pragma once

#include <cstdint>
#include <span>

#include "vm/engine.h"
#include "vm/heap.h"

namespace tessaran {

TESSARAN_HOT bool is_seq_cursor(const IteratorObject& it) {
  return it.cursor == IterCursor::List || it.cursor == IterCursor::Tuple;
}

// A cursor whose steps never run script code (a cursor only ever changes
// to Finished, so this stays true of it).
TESSARAN_HOT bool plain_cursor(const Heap& heap, Value itv) {
  if (!heap.is_kind(itv, ObjectKind::Iterator)) return false;
  IterCursor c = heap.get(itv).iter().cursor;
  return c == IterCursor::List || c == IterCursor::Tuple || c == IterCursor::Range ||
         c == IterCursor::Str || c == IterCursor::Finished;
}

// An enumerate's or zip's `step` when zip() or enumerate() found every
// source a plain cursor (0, the default, when not).
inline constexpr int64_t kPlainSources = 1;

// A fresh cursor over a list or tuple, or a generator or built-in iterator
// itself (its own iterator), made without the general protocol's dispatch;
// undef for anything else.
TESSARAN_HOT void prefetch_first_items(const Heap& heap, std::span<const Value> items);
TESSARAN_HOT Value seq_iter(Heap& heap, Value v) {
  if (!v.is_ref()) return Value::undef();
  const HeapObject& o = heap.get(v);
  ObjectKind k = o.kind();
  if (k == ObjectKind::List) {
    prefetch_first_items(heap, o.items_now());
    return heap.alloc_iterator(IterCursor::List, v, 0);
  }
  if (k == ObjectKind::Tuple) {
    prefetch_first_items(heap, o.items_now());
    return heap.alloc_iterator(IterCursor::Tuple, v, 0);
  }
  if (k == ObjectKind::Generator || k == ObjectKind::Iterator) return v;
  return Value::undef();
}

// Asks memory for the object of the item two steps past pos, if any: a
// container's objects lie wherever free slots were, and the loop's body
// hides the miss its first touch would be. A short container's objects
// are mostly in cache already, and its loops pay one test.
inline constexpr uint64_t kSeqAhead = 2;
inline constexpr uint64_t kPrefetchFrom = 32;
TESSARAN_HOT void prefetch_item_ahead(const Heap& heap, std::span<const Value> items, uint64_t pos) {
  if (items.size() < kPrefetchFrom) return;
  const uint64_t at = pos + kSeqAhead < items.size() ? pos + kSeqAhead : pos;
  __builtin_prefetch(&heap.slot_unchecked(items[at].slot_or_zero()));
}

// Asks memory for the objects of a loop's first items at once, before its
// first step: a short container's items (edges of a graph node, fields of
// a record) are cold as often as a long one's, and their misses then
// overlap rather than come one per step. The first item's own load comes
// at once, beside these. Items mostly share a kind: when the first holds
// no object (small ints, floats), nothing is asked.
inline constexpr size_t kPrefetchFirst = 4;
TESSARAN_HOT void prefetch_first_items(const Heap& heap, std::span<const Value> items) {
  if (items.size() < 2 || !items[0].is_ref()) return;
  const size_t n = items.size() < kPrefetchFirst ? items.size() : kPrefetchFirst;
  for (size_t i = 1; i < n; ++i) __builtin_prefetch(&heap.slot_unchecked(items[i].slot_or_zero()));
}

// The next item of a list or tuple cursor, or null at the end. The container
// is re-read every step: a list may grow or shrink under the loop, and a
// position out of range (negative included) ends it.
TESSARAN_HOT const Value* seq_next(const Heap& heap, IteratorObject& it) {
  const std::span<const Value> items = heap.slot(it.obj.as_ref()).items_now();
  const uint64_t pos = static_cast<uint64_t>(it.pos);
  if (pos >= items.size()) return nullptr;
  prefetch_item_ahead(heap, items, pos);
  ++it.pos;
  return &items[pos];
}

// The source step of the natives that pull items (map, filter, zip,
// enumerate, the consumers): a list or tuple cursor, or a range counting up
// over small ints, stepped here with no call; Slow (nothing changed) for
// any other cursor.
TESSARAN_HOT IterStep plain_source_next(const Heap& heap, IteratorObject& it, Value& x) {
  if (is_seq_cursor(it)) {
    const Value* v = seq_next(heap, it);
    if (!v) return IterStep::Done;
    x = *v;
    return IterStep::Item;
  }
  if (it.cursor == IterCursor::Range && it.step > 0 && it.stop <= INT32_MAX && it.pos >= INT32_MIN) {
    if (it.pos >= it.stop) return IterStep::Done;
    x = Value::small_int(int32_t(it.pos));
    if (__builtin_add_overflow(it.pos, it.step, &it.pos)) it.pos = it.stop;
    return IterStep::Item;
  }
  return IterStep::Slow;
}

}  // namespace tessaran
