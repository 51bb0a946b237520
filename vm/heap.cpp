// Heap growth and release. Chunks are allocated whole and never moved.
#include "vm/heap.h"

#include <sys/mman.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace tessaran {

Heap::Heap() {
  grow();     // room for the first 4,096 slots
  size_ = 1;  // slot 0: present, free, never handed out
}

namespace {

constexpr size_t kChunkBytes = Heap::kChunkSize * sizeof(HeapObject);
constexpr size_t kSlabBytes = size_t(2) << 20;
constexpr size_t kChunksPerSlab = kSlabBytes / kChunkBytes > 0 ? kSlabBytes / kChunkBytes : 1;

}  // namespace

Heap::~Heap() {
  for (HeapObject* c : chunks_) std::destroy_n(c, kChunkSize);
  for (void* s : slabs_) std::free(s);
}

void Heap::grow() {
  if (chunks_.size() >= (uint64_t(1) << (32 - kChunkBits))) fatal("heap slot indexes exhausted");
  void* at;
  if (chunks_.empty()) {
    // The first chunk is all most programs need: no huge page to clear.
    at = std::malloc(kChunkBytes);
    if (!at) throw std::bad_alloc();
    slabs_.push_back(at);
  } else {
    if (slab_room_ == 0) {
      void* slab = std::aligned_alloc(kSlabBytes, kChunksPerSlab * kChunkBytes);
      if (!slab) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
      (void)madvise(slab, kChunksPerSlab * kChunkBytes, MADV_HUGEPAGE);
#endif
      slabs_.push_back(slab);
      slab_room_ = kChunksPerSlab;
    }
    at = static_cast<char*>(slabs_.back()) + (kChunksPerSlab - slab_room_) * kChunkBytes;
    --slab_room_;
  }
  HeapObject* c = static_cast<HeapObject*>(at);
  std::uninitialized_value_construct_n(c, kChunkSize);
  chunks_.push_back(c);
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
