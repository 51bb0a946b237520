// How many connections each worker holds, published so that a worker far
// ahead of the others lets them take from the shared backlog first: with one
// listening socket the worker that is already awake would otherwise take a
// whole burst before the others have woken. A worker busy in a handler
// accepts nothing at all, whatever its share.
#pragma once

#include <cstddef>

namespace tessaran {

// This worker's slot (-1 when every slot is taken: that worker never waits).
[[nodiscard]] int accept_share_join();
// The worker's open connections now.
void accept_share_set(int slot, std::size_t held);
// Whether the worker holds a quarter more than the least of the others,
// plus a few: it then leaves new connections to them, taking only those
// nobody has taken for a moment.
[[nodiscard]] bool accept_share_ahead(int slot, std::size_t held);
// The worker has stopped accepting: its share no longer counts.
void accept_share_leave(int slot);

}  // namespace tessaran
