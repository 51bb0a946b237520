// The CPU watch: an interrupt once the time is up, none after the watch
// ended, the outer watch's limit for nested ones.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/cpu_watch.h"
#include "lib/modules/native_host.h"
#include "lib/modules/runtime.h"
#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<Vm> make_vm() {
  return Vm::create(std::make_unique<NativeHost>(std::vector<std::filesystem::path>{}), install_runtime);
}

bool interrupt_asked(Vm& vm) { return (vm.heap.attention.load() & Vm::kAttentionInterrupt) != 0; }

// Polls `done` for up to 5 s (the watchdog looks every 10 ms).
template <class F>
bool within_5s(F done) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(CpuWatch, FiresWhenTheTimeIsUpAndWithdrawsAtTheEnd) {
  auto vm = make_vm();
  {
    CpuWatch watch(vm.get(), 0.02);
    ASSERT_TRUE(within_5s([&] { return watch.fired(); }));
    EXPECT_TRUE(within_5s([&] { return interrupt_asked(*vm); }));  // reported while being sent
    EXPECT_EQ(vm->interrupt_message, "the handler kept the CPU past its time-out");
  }
  EXPECT_FALSE(interrupt_asked(*vm));  // not for whatever runs next
  // The entry is armed afresh for the next watch.
  CpuWatch next(vm.get(), 30);
  EXPECT_FALSE(next.fired());
}

TEST(CpuWatch, NoInterruptBeforeTheTimeNorAfterTheEnd) {
  auto vm = make_vm();
  {
    CpuWatch watch(vm.get(), 30);
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(watch.fired());
  }
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(interrupt_asked(*vm));
  CpuWatch none(nullptr, 0);
  EXPECT_FALSE(none.fired());
}

TEST(CpuWatch, AnInnerWatchKeepsTheOuterLimit) {
  auto vm = make_vm();
  CpuWatch outer(vm.get(), 30);
  {
    CpuWatch inner(vm.get(), 0);
    std::this_thread::sleep_for(40ms);
    EXPECT_FALSE(inner.fired());
  }
  EXPECT_FALSE(interrupt_asked(*vm));
}

// After half a second with nothing armed the watchdog sleeps; the next
// watch wakes it and still fires on time, again and again.
TEST(CpuWatch, AWatchWakesTheSleepingWatchdog) {
  auto vm = make_vm();
  { CpuWatch start(vm.get(), 30); }
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(within_5s([] { return cpu_watchdog_asleep(); })) << "round " << round;
    {
      CpuWatch watch(vm.get(), 0.02);
      EXPECT_FALSE(cpu_watchdog_asleep());
      const auto t0 = std::chrono::steady_clock::now();
      ASSERT_TRUE(within_5s([&] { return watch.fired(); })) << "round " << round;
      EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    }
    EXPECT_FALSE(interrupt_asked(*vm));
  }
}

// Watches that end right around their deadline, racing the watchdog: an
// interrupt is either reported by the watch it was sent for or never lands.
TEST(CpuWatch, EndingRacesTheWatchdog) {
  auto vm = make_vm();
  int fired = 0;
  const auto until = std::chrono::steady_clock::now() + 3s;
  for (int i = 0; i < 400 && std::chrono::steady_clock::now() < until; ++i) {
    {
      CpuWatch watch(vm.get(), 0);
      const auto hold = std::chrono::steady_clock::now() + std::chrono::microseconds(100 * (i % 40));
      while (std::chrono::steady_clock::now() < hold) {
      }
      if (watch.fired()) {
        ++fired;
        EXPECT_TRUE(within_5s([&] { return interrupt_asked(*vm); }));
      }
    }
    ASSERT_FALSE(interrupt_asked(*vm)) << "after watch " << i;
  }
  EXPECT_GT(fired, 0);
}

}  // namespace
}  // namespace tessaran
