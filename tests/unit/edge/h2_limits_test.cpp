#include "edge/h2_limits.h"

#include <gtest/gtest.h>

using namespace tessaran;
using namespace std::chrono_literals;

TEST(FloodMeter, ABurstPassesASteadyRateDrainsAFloodTrips) {
  FloodMeter m(10, 5);
  auto t = FloodMeter::Clock::time_point{} + 1h;
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(m.add(t)) << i;
  EXPECT_TRUE(m.add(t));  // the 11th at once
  FloodMeter steady(10, 5);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(steady.add(t + i * 200ms)) << i;  // 5 a second forever
  FloodMeter fast(10, 5);
  bool tripped = false;
  for (int i = 0; i < 100 && !tripped; ++i) tripped = fast.add(t + i * 100ms);  // 10 a second
  EXPECT_TRUE(tripped);
}

TEST(GoawayFrame, Bytes) {
  std::string f = goaway_frame(0x01020304, 0xB);
  ASSERT_EQ(f.size(), 17u);
  const unsigned char want[17] = {0, 0, 8, 7, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0xB};
  for (int i = 0; i < 17; ++i) EXPECT_EQ(static_cast<unsigned char>(f[i]), want[i]) << i;
}

#include "edge/mem_trim.h"

TEST(TrimPolicy, ReleasesWhenIdleAfterLoadOrWellBelowThePeak) {
  TrimPolicy t;
  EXPECT_FALSE(t.due(0));  // never loaded
  t.seen(10);
  EXPECT_FALSE(t.due(5));  // a small drop
  EXPECT_TRUE(t.due(0));   // idle after load
  EXPECT_FALSE(t.due(0));  // once
  t.seen(500);
  EXPECT_TRUE(t.due(500 - TrimPolicy::kDrop));
  EXPECT_FALSE(t.due(500 - TrimPolicy::kDrop));
}
