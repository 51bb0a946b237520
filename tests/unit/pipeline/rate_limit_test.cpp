// The token bucket: bursts, the waits it gives, refills, sweeps and the bound
// on its keys, all on a clock the test moves.
#include "pipeline/rate_limit.h"

#include <gtest/gtest.h>

#include "ops/values.h"

namespace tessaran {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Instant = RateLimiter::Instant;

const Instant t0 = Instant() + std::chrono::hours(1);

Rate rate(const char* text) { return *parse_rate(text); }

TEST(RateLimiter, ExactlyCountPassInABurstWithFallingRemaining) {
  struct Case {
    const char* rate;
    std::uint32_t count;
  };
  for (Case c : {Case{"10/min", 10}, Case{"1/s", 1}, Case{"3/h", 3}, Case{"100/10s", 100}}) {
    RateLimiter l(rate(c.rate), t0);
    for (std::uint32_t i = 0; i < c.count; ++i) {
      RateAnswer a = l.check_at("203.0.113.7", t0);
      ASSERT_TRUE(a.allowed) << c.rate << " request " << i;
      EXPECT_EQ(a.remaining, c.count - 1 - i) << c.rate;
    }
    EXPECT_FALSE(l.check_at("203.0.113.7", t0).allowed) << c.rate;
    EXPECT_TRUE(l.check_at("203.0.113.8", t0).allowed) << "another key has its own bucket";
  }
}

TEST(RateLimiter, TenAMinuteWaitsSixSecondsThenThree) {
  RateLimiter l(rate("10/min"), t0);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(l.check_at("k", t0).allowed);
  RateAnswer eleventh = l.check_at("k", t0);
  EXPECT_FALSE(eleventh.allowed);
  EXPECT_EQ(eleventh.wait, seconds(6));
  RateAnswer later = l.check_at("k", t0 + seconds(3));
  EXPECT_FALSE(later.allowed);
  EXPECT_EQ(later.wait, seconds(3));  // 3 s refilled 500 thousandths
  RateAnswer after = l.check_at("k", t0 + seconds(6));
  EXPECT_TRUE(after.allowed);
  EXPECT_EQ(after.remaining, 0u);
}

TEST(RateLimiter, OnePerSecondNeedsTheWholeSecond) {
  RateLimiter l(rate("1/s"), t0);
  ASSERT_TRUE(l.check_at("k", t0).allowed);
  RateAnswer early = l.check_at("k", t0 + milliseconds(999));
  EXPECT_FALSE(early.allowed);
  EXPECT_EQ(early.wait, seconds(1));  // 1 ms missing, rounded up to the minimum
  RateLimiter m(rate("1/s"), t0);
  ASSERT_TRUE(m.check_at("k", t0).allowed);
  EXPECT_TRUE(m.check_at("k", t0 + milliseconds(1000)).allowed);
}

TEST(RateLimiter, ChecksFasterThanAThousandthNeverRefill) {
  // 1/s: a thousandth is 1 ms; checks every 0.5 ms reset the refill time.
  RateLimiter l(rate("1/s"), t0);
  ASSERT_TRUE(l.check_at("k", t0).allowed);
  Instant t = t0;
  for (int i = 0; i < 4000; ++i) {
    t += std::chrono::microseconds(500);
    ASSERT_FALSE(l.check_at("k", t).allowed) << i;
  }
}

TEST(RateLimiter, HighRatesRefillInsteadOfLockingOut) {
  // 2,000,000 a second: the time per thousandth rounds to zero nanoseconds.
  RateLimiter l(Rate{2'000'000, Duration::seconds(1)}, t0);
  for (int i = 0; i < 2'000'000; ++i) ASSERT_TRUE(l.check_at("k", t0).allowed);
  RateAnswer spent = l.check_at("k", t0);
  EXPECT_FALSE(spent.allowed);
  EXPECT_EQ(spent.wait, seconds(1));
  EXPECT_TRUE(l.check_at("k", t0 + std::chrono::microseconds(1)).allowed);
  RateAnswer full = l.check_at("k", t0 + seconds(2));
  EXPECT_TRUE(full.allowed);
  EXPECT_EQ(full.remaining, 1'999'999u);
}

TEST(RateLimiter, PeriodsBeyondSixtyFourBitNanosecondsWork) {
  RateLimiter l(Rate{1, Duration::seconds(std::uint64_t{1} << 40)}, t0);
  ASSERT_TRUE(l.check_at("k", t0).allowed);
  RateAnswer a = l.check_at("k", t0 + seconds(1));
  EXPECT_FALSE(a.allowed);
  EXPECT_EQ(a.wait, std::chrono::nanoseconds::max());
}

TEST(RateLimiter, IdleKeysGoAtTheSweepAndStartFull) {
  RateLimiter l(rate("2/min"), t0);
  ASSERT_TRUE(l.check_at("idle", t0).allowed);
  ASSERT_TRUE(l.check_at("idle", t0).allowed);
  ASSERT_TRUE(l.check_at("busy", t0 + seconds(30)).allowed);
  EXPECT_EQ(l.size(), 2u);
  // More than a period since the creation: the sweep drops "idle" only.
  ASSERT_TRUE(l.check_at("busy", t0 + seconds(61)).allowed);
  EXPECT_EQ(l.size(), 1u);
  RateAnswer back = l.check_at("idle", t0 + seconds(62));
  EXPECT_TRUE(back.allowed);
  EXPECT_EQ(back.remaining, 1u);
}

TEST(RateLimiter, TheBoundEvictsTheLongestWaitingKey) {
  RateLimiter l(rate("1/h"), t0, 3);
  for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(l.check_at(k, t0).allowed);
  EXPECT_FALSE(l.check_at("a", t0 + seconds(1)).allowed);  // "a" is now the newest
  ASSERT_TRUE(l.check_at("d", t0 + seconds(2)).allowed);  // evicts "b"
  EXPECT_EQ(l.size(), 3u);
  EXPECT_FALSE(l.check_at("a", t0 + seconds(3)).allowed);
  EXPECT_FALSE(l.check_at("c", t0 + seconds(3)).allowed);
  EXPECT_TRUE(l.check_at("b", t0 + seconds(4)).allowed) << "an evicted key starts again full";
}

TEST(RateLimiter, AFloodOfKeysStaysWithinTheBound) {
  RateLimiter l(rate("5/min"), t0);
  Instant t = t0;
  for (int i = 0; i < 120'000; ++i) {
    t += std::chrono::microseconds(1);
    ASSERT_TRUE(l.check_at("10." + std::to_string(i), t).allowed);
  }
  EXPECT_EQ(l.size(), RateLimiter::kMaxKeys);
}

TEST(CheckRate, WithoutAProcessLimitAllowsEverything) {
  // No test in this program publishes the cell.
  RateAnswer a = check_rate("203.0.113.7");
  EXPECT_TRUE(a.allowed);
  EXPECT_EQ(a.remaining, 4294967295u);
  EXPECT_FALSE(process_rate_limited());
  EXPECT_EQ(rate_refusal(false, nullptr, "k"), std::nullopt);
}

TEST(RateRefusal, TheRouteLimiterAnswers429WithItsWait) {
  RateLimiter l(rate("1/min"));
  EXPECT_EQ(rate_refusal(false, &l, "k"), std::nullopt);
  auto r = rate_refusal(false, &l, "k");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 429);
  ASSERT_TRUE(r->header("retry-after"));
  std::uint64_t secs = std::stoull(*r->header("retry-after"));
  EXPECT_TRUE(secs == 59 || secs == 60) << secs;
  EXPECT_EQ(*r->header("x-ratelimit-remaining"), "0");
}

TEST(WaitSeconds, WholeSecondsOfTheWait) {
  EXPECT_EQ(wait_seconds(seconds(6)), 6u);
  EXPECT_EQ(wait_seconds(milliseconds(5999)), 5u);
  EXPECT_EQ(wait_seconds(std::chrono::nanoseconds(0)), 0u);
}

}  // namespace
}  // namespace tessaran
