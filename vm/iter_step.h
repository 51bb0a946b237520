// The loop's own start and step of list and tuple cursors, forced inline
// into GetIter and ForIter so that these loops take no call per item.
#pragma once

#include <cstdint>

#include "vm/heap.h"

namespace tessaran {

TESSARAN_HOT bool is_seq_cursor(const IteratorObject& it) {
  return it.cursor == IterCursor::List || it.cursor == IterCursor::Tuple;
}

// A fresh cursor over a list or tuple, or a generator or built-in iterator
// itself (its own iterator), made without the general protocol's dispatch;
// undef for anything else.
TESSARAN_HOT Value seq_iter(Heap& heap, Value v) {
  if (!v.is_ref()) return Value::undef();
  ObjectKind k = heap.get(v).kind();
  if (k == ObjectKind::List) return heap.alloc_iterator(IterCursor::List, v, 0);
  if (k == ObjectKind::Tuple) return heap.alloc_iterator(IterCursor::Tuple, v, 0);
  if (k == ObjectKind::Generator || k == ObjectKind::Iterator) return v;
  return Value::undef();
}

// The next item of a list or tuple cursor, or null at the end. The container
// is re-read every step: a list may grow or shrink under the loop, and a
// position out of range (negative included) ends it.
TESSARAN_HOT const Value* seq_next(const Heap& heap, IteratorObject& it) {
  const SeqItems items = heap.slot(it.obj.as_ref()).items();
  if (static_cast<uint64_t>(it.pos) >= items.size()) return nullptr;
  return &items[size_t(it.pos++)];
}

}  // namespace tessaran
