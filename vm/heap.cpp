// Heap reservation, growth and release. Slots are never moved.
#include "vm/heap.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#if defined(__GLIBC__)
#include <malloc.h>
// Weak: a program linked statically with an allocator of its own (tpy with
// jemalloc) would otherwise pull glibc's malloc in beside it.
#pragma weak mallopt
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    if (!mallopt) return false;  // glibc's malloc is not linked in
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 128 << 20);
    return true;
  }();
  (void)done;
#endif
}

constexpr size_t kSlotBytes = sizeof(HeapObject);
constexpr size_t kHugeBytes = size_t(2) << 20;
constexpr size_t kFirstBytes = Heap::kChunkSize * kSlotBytes;
constexpr uint32_t kStepSlots = uint32_t(kHugeBytes / kSlotBytes);  // each growth after the first
static_assert(kHugeBytes % kSlotBytes == 0 && kFirstBytes <= kHugeBytes);
constexpr size_t kAllocatorRoom = size_t(1) << 30;

// The most slots a reservation spans: the first ones and whole 2 MiB steps,
// within the 32-bit slot indexes.
constexpr uint64_t kMaxReservedSlots =
    Heap::kChunkSize + (uint64_t(UINT32_MAX) - Heap::kChunkSize) / kStepSlots * kStepSlots;

// How many slots to reserve. Slots in use are written, so they are backed by
// memory or swap: the heap can never hold more than those. An address-space
// limit counts the reservation whole, and the rest of the process needs
// most of it.
uint64_t wanted_slots() {
  uint64_t bytes = kMaxReservedSlots * kSlotBytes;
  struct sysinfo si{};
  if (::sysinfo(&si) == 0 && si.totalram != 0) {
    const uint64_t backing = (uint64_t(si.totalram) + uint64_t(si.totalswap)) * si.mem_unit;
    bytes = std::min(bytes, backing);
  }
  struct rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    bytes = std::min<uint64_t>(bytes, uint64_t(as.rlim_cur) / 4);
  }
  return std::max<uint64_t>(bytes / kSlotBytes, Heap::kChunkSize);
}

// n rounded down to the first slots and whole steps.
uint64_t whole_steps(uint64_t n) {
  return n <= Heap::kChunkSize ? Heap::kChunkSize
                               : Heap::kChunkSize + (n - Heap::kChunkSize) / kStepSlots * kStepSlots;
}

// Offers [from, to), the part of the first slots' 2 MiB page below them, to
// lend_first_page, once per process (no room when it cannot be made
// writable). True when it was taken.
bool lend_room(uintptr_t from, uintptr_t to) {
  static std::atomic<bool> lent{false};
  if (!Heap::lend_first_page || to <= from || lent.exchange(true)) return false;
  void* room = reinterpret_cast<void*>(from);
  const size_t bytes = to - from;
  if (mprotect(room, bytes, PROT_READ | PROT_WRITE) != 0) {
    (void)Heap::lend_first_page(nullptr, 0);
    return false;
  }
#ifdef MADV_HUGEPAGE
  (void)madvise(room, kHugeBytes, MADV_HUGEPAGE);
#endif
  if (Heap::lend_first_page(room, bytes)) return true;
#ifdef MADV_NOHUGEPAGE
  (void)madvise(room, kHugeBytes, MADV_NOHUGEPAGE);
#endif
  (void)mprotect(room, bytes, PROT_NONE);
  return false;
}

}  // namespace

Heap::Heap() {
  tune_allocator();
  reserve();
  try {
    grow();  // room for the first 4,096 slots
  } catch (...) {
    (void)munmap(mapping_, mapping_bytes_);
    throw;
  }
  std::construct_at(&slot_ref(0));
  size_ = 1;  // slot 0: present, free, never handed out
}

Heap::~Heap() {
  probe_memo.forget();  // its slots' memory may come back as another heap's
  // Only the slots handed out were ever constructed.
  for (uint32_t i = 0; i < size_; ++i) std::destroy_at(&slot_ref(i));
  if (mapping_) (void)munmap(mapping_, mapping_bytes_);
}

// Reserves address space for the slots, inaccessible until grow. The first
// slots end where a 2 MiB aligned span begins, so every later step is one
// huge page. A refused reservation (a crowded address space, or a tool that
// keeps a smaller one) is asked again for half as many, down to the first
// slots alone.
void Heap::reserve() {
  for (uint64_t n = whole_steps(wanted_slots());; n = whole_steps(n / 2)) {
    const size_t bytes = n * kSlotBytes;
    // Room to start on a 2 MiB boundary and still keep a whole 2 MiB below
    // the first huge page.
    const size_t span = bytes + 2 * kHugeBytes;
    // New mappings are placed top down, below the last: a hole held open
    // above the reservation while it is made leaves the allocator room to
    // keep growing beside its own spans (split by the reservation, its
    // memory would take more huge pages).
    const size_t gap = std::min<size_t>(kAllocatorRoom, bytes);
    void* hole = mmap(nullptr, gap, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    void* raw = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (hole != MAP_FAILED) (void)munmap(hole, gap);
    if (raw == MAP_FAILED) {
      if (n == Heap::kChunkSize) throw std::bad_alloc();
      continue;
    }
    // The reservation kept starts and ends on 2 MiB boundaries: the
    // allocator maps its own huge-page spans beside it, and an edge off the
    // boundary would leave them none.
    const auto from = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t keep_from = (from + kHugeBytes - 1) & ~uintptr_t(kHugeBytes - 1);
    const uintptr_t huge = keep_from + kHugeBytes;
    const uintptr_t at = huge - kFirstBytes;
    const uintptr_t end = at + bytes;
    const uintptr_t keep_to = (end + kHugeBytes - 1) & ~uintptr_t(kHugeBytes - 1);
    if (keep_from > from) (void)munmap(raw, keep_from - from);
    if (from + span > keep_to) (void)munmap(reinterpret_cast<void*>(keep_to), from + span - keep_to);
#ifdef MADV_HUGEPAGE
    if (end > huge) (void)madvise(reinterpret_cast<void*>(huge), end - huge, MADV_HUGEPAGE);
#endif
    mapping_ = reinterpret_cast<void*>(keep_from);
    mapping_bytes_ = keep_to - keep_from;
    if (lend_room(keep_from, at)) {
      // Blocks in the lent room may outlive the heap: the page stays mapped.
      mapping_ = reinterpret_cast<void*>(huge);
      mapping_bytes_ = keep_to - huge;
    }
    base_ = reinterpret_cast<HeapObject*>(at);
    reserved_ = uint32_t(n);
    return;
  }
}

// Makes the next step of the reservation usable. Its pages are first
// touched (and faulted in) only as slots are constructed there.
void Heap::grow() {
  if (capacity_ == reserved_) throw std::bad_alloc();
  const uint32_t step = capacity_ == 0 ? kChunkSize : kStepSlots;
  if (mprotect(base_ + capacity_, size_t(step) * kSlotBytes, PROT_READ | PROT_WRITE) != 0) {
    throw std::bad_alloc();
  }
  capacity_ += step;
  marks.resize(capacity_, 0);  // whole words: capacities are multiples of 4,096
}

uint64_t Heap::backed_room() const {
  uint64_t end = size_ <= kChunkSize ? kChunkSize
                                     : kChunkSize + (size_ - kChunkSize + kStepSlots - 1) / kStepSlots * kStepSlots;
  end = std::min<uint64_t>(end, capacity_);
  // Only as far as the pages are in: a step the kernel gave no huge page
  // (and the first slots) are faulted in 4 KiB at a time, and there an
  // untouched slot costs a page as any growth does.
  constexpr uintptr_t kPage = 4096;
  constexpr size_t kMaxPages = kHugeBytes / kPage + 1;
  const auto from = reinterpret_cast<uintptr_t>(base_ + size_);
  const auto to = reinterpret_cast<uintptr_t>(base_ + end);
  uintptr_t in = from;
  if (to > from) {
    const uintptr_t first = from & ~(kPage - 1);
    const size_t pages = std::min((to - first + kPage - 1) / kPage, kMaxPages);
    unsigned char resident[kMaxPages];
    if (mincore(reinterpret_cast<void*>(first), pages * kPage, resident) == 0) {
      size_t k = 0;
      while (k < pages && (resident[k] & 1)) ++k;
      in = std::clamp(first + k * kPage, from, to);
    }
  }
  return free_list.size() + (in - from) / kSlotBytes;
}

uint64_t Heap::pace(uint64_t live, uint64_t made, uint64_t payload, uint64_t room) {
  uint64_t next = std::max<uint64_t>(kInitialThreshold, live / 2);
  const bool slots_only = payload <= made * kSlotBytes;
  if (slots_only && room > kRoomSlack) next = std::max(next, std::min(2 * live, room - kRoomSlack));
  return next;
}

void Heap::clear_marks() {
  constexpr uint64_t kLeafBits = 0x0101010101010101ull * kLeaf;
  uint8_t* const m = marks.data();
  const size_t n = (size_t(size_) + 7) & ~size_t(7);
  for (size_t k = 0; k < n; k += 8) {
    uint64_t w;
    std::memcpy(&w, m + k, 8);
    w &= kLeafBits;
    std::memcpy(m + k, &w, 8);
  }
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
