// The loop's own step of list and tuple cursors, forced inline into ForIter
// so that these loops take no call per item.
#pragma once

#include <cstdint>

#include "vm/heap.h"

namespace tessaran {

TESSARAN_HOT bool is_seq_cursor(const IteratorObject& it) {
  return it.cursor == IterCursor::List || it.cursor == IterCursor::Tuple;
}

// The next item of a list or tuple cursor, or null at the end. The container
// is re-read every step: a list may grow or shrink under the loop, and a
// position out of range (negative included) ends it.
TESSARAN_HOT const Value* seq_next(const Heap& heap, IteratorObject& it) {
  const std::vector<Value>& items = heap.slot(it.obj.as_ref()).items();
  if (static_cast<uint64_t>(it.pos) >= items.size()) return nullptr;
  return &items[size_t(it.pos++)];
}

}  // namespace tessaran
