// tpy's allocation arena (page_arena.cpp).
#pragma once

#include <cstddef>

namespace tessaran {

// Moves the calling thread's allocations to a new jemalloc arena whose
// blocks are populated when handed out; false, and nothing changed, when
// jemalloc refuses.
// Calling it again changes nothing.
bool use_page_arena();
// use_page_arena, with the bytes at room (writable, 4 KiB aligned) cut
// before the range: the heap lends the rest of its first slots' 2 MiB page,
// so that a small program's blocks and slots share it. A room given after
// the arena was made, or none (null), is refused: false, and the arena is
// made without it.
bool use_page_arena_with(void* room, size_t bytes);
// Whether p lies in the part of the arena's range handed out so far.
bool in_page_arena(const void* p);

}  // namespace tessaran
