// The `_host` module: sleeps and topic listeners completed by this thread's
// host turn, the process-wide topic log (newest 4096 messages) and claim
// table, and the host clock they run on. Timers, listeners and the token
// counter are per thread; only the two tables are shared, each behind its
// own mutex, held for one bounded step and never across a script call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "vm/result.h"

namespace tessaran {

class Vm;

void register_host_module(Vm& vm);

// The host clock: seconds on a monotonic clock, so a step of the system
// clock neither fires nor stalls a deadline. Tests may replace it on
// their thread (nullptr restores the real one).
[[nodiscard]] double host_clock();
void set_host_clock(double (*clock)());

// A new asyncio future stored in `_host._pending` under the next token.
// The error is the raised exception (RuntimeError "_host._pending is
// missing" among them).
[[nodiscard]] VmResult new_pending_future(Vm& vm, std::uint64_t& token);

// Steps 1 and 2 of a host turn: ready listeners, then due timers. The
// error is the rendered exception of a script call.
[[nodiscard]] std::optional<std::string> resolve_host_waiters(Vm& vm);
// The earliest finite deadline of this thread's timers and listeners.
[[nodiscard]] std::optional<double> earliest_host_deadline();
// Drops timers and listeners whose future is already done (their request
// was cancelled), with their `_pending` entries.
void prune_host_waiters(Vm& vm);
// This thread's timers and listeners (tests, benchmarks).
[[nodiscard]] std::size_t host_waiter_count();

// The wake-up of a thread whose event loop runs, so a publication reaches
// its listeners at once. `wake` is called from other threads, under the
// table's lock, and must only post.
void set_thread_waker(std::function<void()> wake);
void clear_thread_waker();

// Process-wide state, for tests: the last sequence number and the entries kept.
[[nodiscard]] std::uint64_t topic_log_seq();
[[nodiscard]] std::size_t topic_log_size();

}  // namespace tessaran
