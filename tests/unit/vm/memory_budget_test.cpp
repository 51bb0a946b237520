// The thread's live-byte count and the default budget's share.
#include "vm/memory_budget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace tessaran {
namespace {

TEST(MemoryBudget, LiveBytesFollowAnAllocationAndItsRelease) {
  const uint64_t before = thread_live_bytes();
  constexpr size_t kBlock = 32u << 20;
  auto block = std::make_unique<char[]>(kBlock);
  std::memset(block.get(), 1, kBlock);
  const uint64_t held = thread_live_bytes();
  EXPECT_GE(held, before + kBlock);
  block.reset();
  EXPECT_LT(thread_live_bytes(), held - kBlock / 2);
}

TEST(MemoryBudget, DefaultSharesPhysicalMemoryWithAFloor) {
  const uint64_t physical = physical_memory_bytes();
  ASSERT_GT(physical, 0u);
  const uint64_t one = default_heap_budget(1);
  EXPECT_LE(one, physical);
  EXPECT_GE(one, uint64_t{64} << 20);
  // Split between runtimes, never below 64 MiB each; 0 runtimes counts as one.
  EXPECT_LE(default_heap_budget(4), one / 4 + 1);
  EXPECT_EQ(default_heap_budget(1u << 20), uint64_t{64} << 20);
  EXPECT_EQ(default_heap_budget(0), one);
}

}  // namespace
}  // namespace tessaran
