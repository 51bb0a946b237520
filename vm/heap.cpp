// Heap growth and release. Chunks are allocated whole and never moved.
#include "vm/heap.h"

#include <string>

namespace tessaran {

Heap::Heap() {
  grow();     // room for the first 4,096 slots
  size_ = 1;  // slot 0: present, free, never handed out
}

void Heap::grow() {
  if (chunks_.size() >= (uint64_t(1) << (32 - kChunkBits))) fatal("heap slot indexes exhausted");
  chunks_.push_back(std::make_unique<HeapObject[]>(kChunkSize));
  capacity_ += kChunkSize;
}

void Heap::free_slot(uint32_t i) {
  if (i == 0) return;
  slot(i).reset();
  free_list.push_back(i);
}

void Heap::out_of_range(uint32_t i) const {
  fatal("heap reference beyond the slot array (slot " + std::to_string(i) + " of " +
        std::to_string(size_) + ")");
}

}  // namespace tessaran
