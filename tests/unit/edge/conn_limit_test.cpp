#include "edge/conn_limit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace tessaran;

namespace {
IpAddr ip(const char* text) { return *IpAddr::parse(text); }
std::shared_ptr<ConnLimiter> limiter(std::size_t n) {
  return ConnLimiter::make(n, [](const IpAddr& a) { return !a.v6 && a.bytes[0] == 127; });
}
}  // namespace

TEST(ConnLimiter, RefusesPastTheLimitAndAdmitsAfterARelease) {
  auto l = limiter(2);
  auto a = l->acquire(ip("203.0.113.7"));
  auto b = l->acquire(ip("203.0.113.7"));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(l->acquire(ip("203.0.113.7")));
  EXPECT_TRUE(l->acquire(ip("203.0.113.8")));  // another address has its own count
  a.reset();
  auto c = l->acquire(ip("203.0.113.7"));
  EXPECT_TRUE(c);
  EXPECT_EQ(l->count_of(ip("203.0.113.7")), 2u);
}

TEST(ConnLimiter, MappedAddressesShareTheIpv4Entry) {
  auto l = limiter(1);
  auto a = l->acquire(ip("203.0.113.7"));
  ASSERT_TRUE(a);
  EXPECT_FALSE(l->acquire(ip("::ffff:203.0.113.7")));
  EXPECT_TRUE(l->acquire(ip("::203.0.113.7")));  // the compatible form is another key
}

TEST(ConnLimiter, ExemptAddressesAreNeverCounted) {
  auto l = limiter(1);
  std::vector<ConnGuard> held;
  for (int i = 0; i < 5; ++i) {
    auto g = l->acquire(ip("127.0.0.1"));
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->counted());
    held.push_back(std::move(*g));
  }
  EXPECT_EQ(l->entries(), 0u);
}

TEST(ConnLimiter, LastReleaseRemovesTheEntryAndExtraReleasesDoNothing) {
  auto l = limiter(3);
  {
    auto a = l->acquire(ip("2001:db8::1"));
    auto b = l->acquire(ip("2001:db8::1"));
    EXPECT_EQ(l->entries(), 1u);
    ConnGuard moved = std::move(*a);
    moved.release();
    moved.release();
    EXPECT_EQ(l->count_of(ip("2001:db8::1")), 1u);
  }
  EXPECT_EQ(l->entries(), 0u);
}

TEST(ConnLimiter, ConcurrentAcquiresNeverExceedTheLimit) {
  auto l = limiter(4);
  std::atomic<int> admitted{0};
  std::vector<std::thread> ts;
  std::vector<std::optional<ConnGuard>> slots(64);
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 8; ++i) {
        slots[t * 8 + i] = l->acquire(ip("198.51.100.1"));
        if (slots[t * 8 + i]) ++admitted;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(admitted.load(), 4);
  EXPECT_EQ(l->count_of(ip("198.51.100.1")), 4u);
}
