// The limit on how long script code may keep a worker's CPU without giving
// the thread back. While a CpuWatch lives, the "watchdog" thread interrupts
// the worker's runtime once its time is up: the running code gets
// TimeoutError at its next safe point (a loop's backward jump or a frame
// change), so a handler that never yields cannot hold its worker for good.
// An interrupt that comes after the code had finished is withdrawn when
// the watch ends, so it never reaches the next request.
#pragma once

namespace tessaran {

class Vm;

class CpuWatch {
 public:
  // Watches this thread's runtime for `seconds` (nothing without one).
  CpuWatch(Vm* vm, double seconds);
  ~CpuWatch();
  CpuWatch(const CpuWatch&) = delete;
  CpuWatch& operator=(const CpuWatch&) = delete;

  // Whether the interrupt was sent while this watch lived.
  [[nodiscard]] bool fired() const;

 private:
  Vm* vm_;
  bool outer_ = false;  // the outermost watch of its thread
};

// Whether the watchdog sleeps for want of armed watches (for tests).
[[nodiscard]] bool cpu_watchdog_asleep();

}  // namespace tessaran
