// The runtime's memory budget: how many bytes the calling thread holds, and
// the share of the machine's memory a runtime may take by default.
//
// A Vm lives on one thread, so the bytes that thread has allocated and not
// freed stand for the Vm's memory (its heap, texts, tables and the host
// work done on its thread). With jemalloc the count is the allocator's own
// per-thread counter pair, exact and read in two loads; without it (the
// sanitizer builds) it is the process-wide figure the sanitizer or glibc
// keeps, which only ever overstates a thread's share.
#pragma once

#include <cstdint>

namespace tessaran {

// Bytes allocated and not yet freed by the calling thread (see above).
uint64_t thread_live_bytes();

// Bytes the calling thread has allocated so far, freed or not; 0 when the
// allocator keeps no such count (only jemalloc does).
uint64_t thread_allocated_bytes();

// The machine's physical memory in bytes; 0 when it cannot be learnt.
uint64_t physical_memory_bytes();

// The default budget of one of `runtimes` runtimes sharing the machine:
// three quarters of physical memory (or half the address-space limit,
// when that is less) split evenly, at least 64 MiB each; 0 (no budget)
// when neither is known.
uint64_t default_heap_budget(uint64_t runtimes);

}  // namespace tessaran
