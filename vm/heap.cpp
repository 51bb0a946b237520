// Heap growth and release. Chunks are allocated whole and never moved.
#include "vm/heap.h"

#include <sys/mman.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

namespace tessaran {

namespace {

// Garbage is released only by the collector, so item arrays and texts come
// and go in bursts of megabytes. Left to its defaults, glibc serves large
// blocks by mmap and returns a freed heap top to the kernel, and every burst
// then faults in (and zeroes) fresh pages. Keeping freed memory for reuse
// avoids that; set once per process.
void tune_allocator() {
#if defined(__GLIBC__)
  static const bool done = [] {
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
  }();
  (void)done;
#endif
}

}  // namespace

Heap::Heap() {
  tune_allocator();
  grow();  // room for the first 4,096 slots
  std::construct_at(&slot_ref(0));
  size_ = 1;  // slot 0: present, free, never handed out
}

namespace {

constexpr size_t kChunkBytes = Heap::kChunkSize * sizeof(HeapObject);
constexpr size_t kSlabBytes = size_t(2) << 20;
constexpr size_t kChunksPerSlab = kSlabBytes / kChunkBytes > 0 ? kSlabBytes / kChunkBytes : 1;

constexpr size_t kSlabMapBytes = kChunksPerSlab * kChunkBytes;

// A slab mapped on its own, 2 MiB aligned: memory from malloc need not be
// eligible for huge pages (see tune_allocator).
void* map_slab() {
  size_t span = kSlabMapBytes + kSlabBytes;
  void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  auto base = reinterpret_cast<uintptr_t>(raw);
  uintptr_t at = (base + kSlabBytes - 1) & ~uintptr_t(kSlabBytes - 1);
  if (at > base) (void)munmap(raw, at - base);
  uintptr_t end = at + kSlabMapBytes;
  if (base + span > end) (void)munmap(reinterpret_cast<void*>(end), base + span - end);
  void* slab = reinterpret_cast<void*>(at);
#ifdef MADV_HUGEPAGE
  (void)madvise(slab, kSlabMapBytes, MADV_HUGEPAGE);
#endif
  return slab;
}

}  // namespace

Heap::~Heap() {
  probe_memo.forget();  // its slots' memory may come back as another heap's
  // Only the slots handed out were ever constructed.
  for (uint32_t i = 0; i < size_; ++i) std::destroy_at(&slot_ref(i));
  for (size_t i = 0; i < slabs_.size(); ++i) {
    if (i == 0) {
      std::free(slabs_[i]);
    } else {
      (void)munmap(slabs_[i], kSlabMapBytes);
    }
  }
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
      void* slab = map_slab();
      slabs_.push_back(slab);
      slab_room_ = kChunksPerSlab;
    }
    at = static_cast<char*>(slabs_.back()) + (kChunksPerSlab - slab_room_) * kChunkBytes;
    --slab_room_;
  }
  // Slots are constructed as they are handed out, so a chunk's pages are
  // first touched (and faulted in) only as far as the heap reaches.
  chunks_.push_back(static_cast<HeapObject*>(at));
  capacity_ += kChunkSize;
}

void Heap::fit_spare_items() {
  for (size_t c = 0; c < kSpareCapacities; ++c) {
    spare_limit_[c] = std::clamp(spare_wanted_[c], kSpareFloor, kSpareCeiling);
    spare_wanted_[c] = 0;
    if (spare_items_[c].size() > spare_limit_[c]) spare_items_[c].resize(spare_limit_[c]);
  }
}

uint32_t Heap::take_slot_slow() {
  if (!free_list.empty()) {
    uint32_t i = free_list.back();
    shelve_kept(slot_ref(i));
    free_list.pop_back();
    return i;
  }
  if (size_ == capacity_) grow();
  std::construct_at(&slot_ref(size_));
  return size_++;
}

void Heap::shelve_kept(HeapObject& o) {
  const size_t c = o.kept_capacity();
  std::vector<std::vector<Value>>& shelf = spare_items_[c - 1];
  if (shelf.size() < spare_limit_[c - 1]) shelf.push_back(std::move(o.kept_items()));
  (void)o.take_kept_items();  // frees the array unless the shelf took it
}

Value Heap::alloc_tuple_of_slow(const Value* first, size_t n) {
  charge_bytes(n * sizeof(Value));
  uint32_t i = take_slot();
  // Should this throw, the slot is still free.
  Value* to = slot_ref(i).emplace_tuple(n);
  std::copy(first, first + n, to);
  return Value::ref(i);
}

void Heap::out_of_range(uint32_t i) const {
  fatal("heap reference beyond the slot array (slot " + std::to_string(i) + " of " +
        std::to_string(size_) + ")");
}

}  // namespace tessaran
