// tpy's allocation arena (page_arena.cpp).
#pragma once

namespace tessaran {

// Moves the calling thread's allocations to a new jemalloc arena whose
// blocks are populated when handed out; false, and nothing changed, when
// jemalloc refuses.
// Calling it again changes nothing.
bool use_page_arena();
// Whether p lies in the part of the arena's range handed out so far.
bool in_page_arena(const void* p);

}  // namespace tessaran
