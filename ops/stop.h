// The process-wide stop signal and the drain. The StopSignal is a watched
// boolean with a version: serve publishes its sender before any worker
// starts; workers subscribe and are told (once) when it fires. The thread
// "signals" waits for SIGINT/SIGTERM/SIGHUP (blocked in every other thread), fires
// the signal, and ends the process at a second signal or when the grace
// period runs out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "ops/settings.h"

namespace tessaran {

struct StopState;

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<StopState> s);
  ~StopReceiver();
  StopReceiver(const StopReceiver&) = delete;
  StopReceiver& operator=(const StopReceiver&) = delete;

  [[nodiscard]] bool stopped() const;
  // Runs `cb` once: at once when the signal has already fired, else on the
  // firing thread when it fires. Replaces an earlier callback.
  void on_stop(std::function<void()> cb);
  // Blocks until the value changes from the version this receiver saw.
  void wait_changed();

 private:
  std::shared_ptr<StopState> s_;
  std::uint64_t seen_ = 0;
  std::uint64_t id_ = 0;
};

class StopSender {
 public:
  StopSender();
  [[nodiscard]] std::unique_ptr<StopReceiver> subscribe() const;
  [[nodiscard]] std::size_t receivers() const;
  // Sets stopped and wakes every receiver; nothing when none exists.
  void fire() const;

 private:
  std::shared_ptr<StopState> s_;
};

extern SetOnce<StopSender> stop_signal_cell;

// Fires the published StopSignal; nothing when it is unset or unwatched.
void signal_stop();

// "tessaran-server: draining (up to <g>s for what is in flight)", g with one
// decimal digit.
[[nodiscard]] std::string draining_line(std::chrono::nanoseconds grace);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and the threads it
// starts afterwards), so only the signals thread takes them.
void block_stop_signals();

// Runs just before the drain ends the process at once (a second signal, or
// the grace period gone): what must not outlive the process goes there.
void set_end_now_hook(void (*hook)());

// Starts the detached thread "signals" running the drain.
[[nodiscard]] std::expected<void, std::string> spawn_signal_thread(std::chrono::nanoseconds grace);

}  // namespace tessaran
