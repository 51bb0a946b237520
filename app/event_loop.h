// The worker's event loop: one host turn (host waiters, then the app's
// asyncio `run_once`) and the per-thread loop that repeats it on the
// worker's io_context while some request step waits on a parked request.
// A step ends with its request's next result, a time-out, "waiting on
// something nothing will complete" after an idle pass, or is dropped by its
// caller. The loop sleeps until the next deadline or a wake-up: it never
// spins while everything waits on timers or messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "app/worker_app.h"

namespace tessaran {

// One host turn: the seconds until the next turn is wanted (none when
// nothing is scheduled), or the rendered exception of a script call.
[[nodiscard]] std::expected<std::optional<double>, std::string> host_turn(WorkerApp& wa);

// Whether this thread has a worker io_context to run the loop on.
[[nodiscard]] bool event_loop_available();

using StepDone = std::function<void(ParkedResult)>;
using StepHandle = std::uint64_t;

// Drives parked request `id` until its next result, which `done` gets on
// this thread (never before this returns). With a deadline (host clock)
// that passes first, `on_timeout` is called instead and the request is
// left parked for the caller to cancel.
[[nodiscard]] StepHandle start_request_step(std::uint32_t id, std::optional<double> deadline, StepDone done,
                                            std::function<void()> on_timeout = {});
// The caller gave up: the step ends without a call; the request stays parked.
void drop_request_step(StepHandle h);

// The worker's io_context is going away: steps still waiting are dropped
// without a call, and the loop's timer with them.
void event_loop_reset();

// Asks the loop for a turn (host operations that completed call it).
void notify_host_wake();

// This thread's counts, for tests: steps waiting, loop running, idle passes.
struct EventLoopCounts {
  std::size_t clients = 0;
  bool running = false;
  std::uint64_t idle_passes = 0;
  std::uint64_t turns = 0;
};
[[nodiscard]] EventLoopCounts event_loop_counts();

}  // namespace tessaran
