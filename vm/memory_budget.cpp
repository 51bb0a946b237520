// Per-thread live bytes and the default budget. jemalloc and the sanitizer
// runtime are reached through weak references: the runtime library links
// neither, the programs bring one or the other (or glibc's malloc).
#include "vm/memory_budget.h"

#include <malloc.h>
// Weak as well: a static link with jemalloc has no glibc malloc to ask.
#pragma weak mallinfo2
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

extern "C" {
int mallctl(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen) __attribute__((weak));
size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));
}

namespace tessaran {

namespace {

struct Counters {
  bool probed = false;
  const uint64_t* allocated = nullptr;
  const uint64_t* deallocated = nullptr;
};

thread_local Counters tl_counters;

void probe(Counters& c) {
  c.probed = true;
  if (!mallctl) return;
  uint64_t* a = nullptr;
  uint64_t* d = nullptr;
  size_t n = sizeof a;
  if (mallctl("thread.allocatedp", &a, &n, nullptr, 0) != 0) return;
  n = sizeof d;
  if (mallctl("thread.deallocatedp", &d, &n, nullptr, 0) != 0) return;
  c.allocated = a;
  c.deallocated = d;
}

}  // namespace

uint64_t thread_live_bytes() {
  Counters& c = tl_counters;
  if (!c.probed) [[unlikely]] probe(c);
  if (c.allocated) {
    const uint64_t a = *c.allocated;
    const uint64_t d = *c.deallocated;
    return a > d ? a - d : 0;  // blocks from other threads freed here
  }
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  if (!mallinfo2) return 0;
  struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

uint64_t thread_allocated_bytes() {
  Counters& c = tl_counters;
  if (!c.probed) [[unlikely]] probe(c);
  return c.allocated ? *c.allocated : 0;
}

uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return uint64_t(pages) * uint64_t(size);
}

uint64_t default_heap_budget(uint64_t runtimes) {
  constexpr uint64_t kFloor = uint64_t{64} << 20;
  uint64_t share = physical_memory_bytes() / 4 * 3;
  // Under an address-space limit, half of it: mappings, stacks and the
  // allocator's reserves take address space that holds no live bytes.
  struct rlimit as{};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    const uint64_t half = uint64_t(as.rlim_cur) / 2;
    share = share == 0 ? half : std::min(share, half);
  }
  if (share == 0) return 0;
  return std::max(kFloor, share / std::max<uint64_t>(runtimes, 1));
}

}  // namespace tessaran
