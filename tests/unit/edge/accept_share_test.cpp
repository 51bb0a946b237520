// The accept share: a worker waits only when it is far ahead of the
// least-loaded other worker that still accepts.
#include "edge/accept_share.h"

#include <gtest/gtest.h>

namespace tessaran {
namespace {

TEST(AcceptShare, AWorkerFarAheadOfTheLeastLoadedWaits) {
  const int a = accept_share_join();
  if (a != 0) GTEST_SKIP() << "the share was joined earlier in this process";
  EXPECT_FALSE(accept_share_ahead(a, 100)) << "alone: nobody else to leave connections to";
  const int b = accept_share_join();
  const int c = accept_share_join();
  accept_share_set(b, 3);
  accept_share_set(c, 40);
  // (held by a, ahead): the least other holds 3, so a waits from 3+0+8 on.
  for (auto [held, ahead] : {std::pair{0, false}, {7, false}, {10, false}, {11, true}, {500, true}})
    EXPECT_EQ(accept_share_ahead(a, held), ahead) << held;
  // A worker that stopped accepting no longer counts: c is the least now.
  accept_share_leave(b);
  EXPECT_FALSE(accept_share_ahead(a, 57));  // 40 + 10 + 8
  EXPECT_TRUE(accept_share_ahead(a, 58));
  accept_share_leave(c);
  EXPECT_FALSE(accept_share_ahead(a, 1000));
  // Few connections never wait, whatever the others hold.
  const int d = accept_share_join();
  accept_share_set(d, 0);
  EXPECT_FALSE(accept_share_ahead(a, 7));
  EXPECT_TRUE(accept_share_ahead(a, 8));
  EXPECT_FALSE(accept_share_ahead(-1, 1000)) << "a worker without a slot never waits";
}

}  // namespace
}  // namespace tessaran
