// tpy's jemalloc arena: every block it hands out is cut, in order, from one
// reserved range of address space, so that what a program allocates lies
// densely from the range's start up.
//
// Left to itself, jemalloc spreads even a small program's blocks over
// several regions: with 2 MiB pages each region holds a page however little
// of it is used, and with 4 KiB pages every page costs a fault of its own
// (3 us and more on the VMs we measure on). Packed, the range's first 2 MiB
// are small pages, held as far as a small program uses them, and past them
// the kernel may use huge pages: full ones, one fault each, so that a larger
// program holds what it uses, rounded up to the last page.
#include "py/page_arena.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <mutex>

#include <jemalloc/jemalloc.h>

// Read by jemalloc at start-up. Every block, however large, comes from the
// calling thread's arena, and each extent is asked of that arena's hooks at
// its own size, so that the page arena packs them one after the other (and a
// room lent to it is used block by block). The rest keeps the range's top
// low, since every 2 MiB it passes is a page more held:
// - freed extents are reused for requests of any size: by default one more
//   than 64 times larger is passed over, and once the freed blocks of a
//   garbage burst merge into one such extent, new blocks are cut above it
//   for the rest of the run;
// - only blocks up to 4 KiB wait in the thread cache, where each larger size
//   could hold up to 20 freed blocks that no other size may use;
// - a size's blocks are carved from slabs of one page (or as few as hold one
//   block), not up to seven: a size a program uses little holds little.
extern "C" {
const char* malloc_conf =
    "oversize_threshold:0,retain:false,lg_extent_max_active_fit:20,tcache_max:4096,slab_sizes:1-16384:1";
}

namespace tessaran {

namespace {

constexpr uintptr_t kHuge = uintptr_t(2) << 20;
// The range's first bytes stay in small pages: a huge page there would hold
// up to 2 MiB more than most programs use.
constexpr size_t kSmallPages = kHuge;
// Address space only: nothing is committed until made writable.
constexpr size_t kReserve = size_t(64) << 30;

// Only the thread bound to the arena allocates from it, but another may
// free into it and jemalloc gives no lock of its own around the hooks.
std::mutex range_lock;
struct Range {
  char* base = nullptr;
  size_t top = 0;       // bytes handed out
  size_t writable = 0;  // bytes made readable and writable, a 2 MiB page at a time
};
Range range;
// Cut before the range while it lasts (use_page_arena_with).
struct Room {
  char* base = nullptr;
  size_t size = 0;
  size_t top = 0;
};
Room room;

// The room's next size bytes, aligned, else the range's; null when both are
// used up. With want, only when they start there.
void* cut(size_t size, size_t alignment, const void* want = nullptr) {
  std::lock_guard<std::mutex> hold(range_lock);
  if (room.base) {
    const size_t at = (room.top + alignment - 1) & ~(alignment - 1);
    const bool fits = at <= room.size && size <= room.size - at;
    const bool grows_last = want == room.base + at;
    if (fits && (!want || grows_last)) {
      room.top = at + size;
      return room.base + at;
    }
    if (grows_last) return nullptr;
  }
  const size_t at = (range.top + alignment - 1) & ~(alignment - 1);
  if (want && want != range.base + at) return nullptr;
  if (at > kReserve || size > kReserve - at) return nullptr;
  const size_t end = at + size;
  if (end > range.writable) {
    const size_t upto = (end + kHuge - 1) & ~(kHuge - 1);
    if (mprotect(range.base + range.writable, upto - range.writable, PROT_READ | PROT_WRITE) != 0) {
      return nullptr;
    }
    range.writable = upto;
  }
  range.top = end;
  return range.base + at;
}

// A mapping of its own, aligned: jemalloc's own records, and blocks once the
// range is used up.
void* map_aligned(size_t size, size_t alignment) {
  const size_t slack = alignment > 4096 ? alignment : 0;
  void* raw = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                   -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t at = (base + alignment - 1) & ~uintptr_t(alignment - 1);
  if (at > base) (void)munmap(raw, at - base);
  const uintptr_t end = at + size;
  if (base + size + slack > end) (void)munmap(reinterpret_cast<void*>(end), base + size + slack - end);
  return reinterpret_cast<void*>(at);
}

void* hook_alloc(extent_hooks_t*, void* new_addr, size_t size, size_t alignment, bool* zero, bool* commit,
                 unsigned) {
  void* p = nullptr;
  if (new_addr) {
    // Growing a block in place: only the range's last block can.
    p = cut(size, 1, new_addr);
  } else if (alignment >= kHuge && size % kHuge == 0) {
    // jemalloc's records come in 2 MiB-aligned blocks it fills from the
    // start: they fault in 4 KiB pages elsewhere, as far as they are used.
    p = map_aligned(size, alignment);
  } else {
    p = cut(size, alignment);
    if (!p) {
      p = map_aligned(size, alignment);
#ifdef MADV_HUGEPAGE
      if (p) (void)madvise(p, size, MADV_HUGEPAGE);
#endif
    }
  }
  if (!p) return nullptr;
  *zero = true;  // never handed out before
  *commit = true;
  return p;
}

bool hook_dalloc(extent_hooks_t*, void*, size_t, bool, unsigned) {
  return true;  // kept: jemalloc reuses the address space it has
}

void hook_destroy(extent_hooks_t*, void* addr, size_t size, bool, unsigned) { (void)munmap(addr, size); }

bool hook_commit(extent_hooks_t*, void*, size_t, size_t, size_t, unsigned) {
  return false;  // mapped writable already: pages fault in on demand
}

bool hook_decommit(extent_hooks_t*, void* addr, size_t, size_t offset, size_t length, unsigned) {
  // Reads as zeros and holds no memory until used again.
  return madvise(static_cast<char*>(addr) + offset, length, MADV_DONTNEED) != 0;
}

bool hook_purge_forced(extent_hooks_t*, void* addr, size_t, size_t offset, size_t length, unsigned) {
  return madvise(static_cast<char*>(addr) + offset, length, MADV_DONTNEED) != 0;
}

bool hook_split(extent_hooks_t*, void*, size_t, size_t, size_t, bool, unsigned) { return false; }

bool hook_merge(extent_hooks_t*, void*, size_t, void*, size_t, bool, unsigned) { return false; }

extent_hooks_t hooks = {hook_alloc,      hook_dalloc,       hook_destroy, hook_commit, hook_decommit,
                        nullptr,         hook_purge_forced, hook_split,   hook_merge};

}  // namespace

bool in_page_arena(const void* p) {
  const auto* c = static_cast<const char*>(p);
  if (room.base && c >= room.base && c < room.base + room.top) return true;
  return range.base && c >= range.base && c < range.base + range.top;
}

bool use_page_arena_with(void* lent, size_t bytes) {
  if (range.base || !lent || reinterpret_cast<uintptr_t>(lent) % 4096 != 0) {
    (void)use_page_arena();
    return false;
  }
  room.base = static_cast<char*>(lent);
  room.size = bytes & ~size_t(4095);
  if (use_page_arena()) return true;
  room = Room{};
  return false;
}

bool use_page_arena() {
  if (range.base) return true;
  void* base = mmap(nullptr, kReserve + kHuge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return false;
  const auto lo = reinterpret_cast<uintptr_t>(base);
  const uintptr_t at = (lo + kHuge - 1) & ~(kHuge - 1);
  if (at > lo) (void)munmap(base, at - lo);
  if (lo + kHuge > at) (void)munmap(reinterpret_cast<void*>(at + kReserve), lo + kHuge - at);
  range.base = reinterpret_cast<char*>(at);
#ifdef MADV_HUGEPAGE
  (void)madvise(range.base + kSmallPages, kReserve - kSmallPages, MADV_HUGEPAGE);
#endif
  extent_hooks_t* h = &hooks;
  unsigned arena = 0;
  size_t len = sizeof arena;
  if (mallctl("arenas.create", &arena, &len, &h, sizeof h) != 0 ||
      mallctl("thread.arena", nullptr, nullptr, &arena, sizeof arena) != 0) {
    (void)munmap(range.base, kReserve);
    range.base = nullptr;
    return false;
  }
  // Blocks cached from the old arena would otherwise be handed out first.
  (void)mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
  return true;
}

}  // namespace tessaran
