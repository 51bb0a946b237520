// The time source of the thread "acme": wall-clock now (certificate days,
// Retry-After, polling deadlines) and the waits of polling and renewal.
// Tests give their own to move time without sleeping.
#pragma once

#include <chrono>
#include <memory>

namespace tessaran {

class AcmeClock {
 public:
  virtual ~AcmeClock() = default;
  [[nodiscard]] virtual std::chrono::system_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// The system clock and a real sleep.
[[nodiscard]] std::shared_ptr<AcmeClock> system_acme_clock();

}  // namespace tessaran
