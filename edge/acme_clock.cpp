// The real clock of the thread "acme".
#include "edge/acme_clock.h"

#include <thread>

namespace tessaran {

namespace {

class SystemClock final : public AcmeClock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

std::shared_ptr<AcmeClock> system_acme_clock() { return std::make_shared<SystemClock>(); }

}  // namespace tessaran
