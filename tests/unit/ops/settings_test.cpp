// Set-once cells: the first write wins, readers see unset or the final
// value; the diagnostics filter.
#include <gtest/gtest.h>

#include <thread>

#include "ops/diag.h"
#include "ops/settings.h"

namespace tessaran {
namespace {

TEST(SetOnce, FirstWriteWins) {
  SetOnce<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "first");
}

TEST(SetOnce, RacingWritersLeaveOneValue) {
  SetOnce<int> cell;
  std::atomic<int> wins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { wins += cell.set(i) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins.load(), 1);
  ASSERT_NE(cell.get(), nullptr);
}

TEST(Diagnostics, FilterPassesEdgeTargetsAtInfoAndAbove) {
  struct Case {
    DiagLevel level;
    const char* target;
    bool pass;
  };
  const Case cases[] = {
      {DiagLevel::info, "edge", true},        {DiagLevel::warn, "edge::tls", true},
      {DiagLevel::error, "edge::geo", true},  {DiagLevel::info, "edge::host", true},
      {DiagLevel::debug, "edge::tls", false}, {DiagLevel::trace, "edge", false},
      {DiagLevel::error, "edgy", false},      {DiagLevel::error, "rustls", false},
      {DiagLevel::error, "server::edge", false},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics_filter(c.level, c.target), c.pass) << c.target;
  // Nothing is enabled before the facility is installed.
  EXPECT_FALSE(diagnostics_enabled(DiagLevel::error, "edge"));
  install_diagnostics();
  install_diagnostics();
  EXPECT_TRUE(diagnostics_enabled(DiagLevel::error, "edge"));
  EXPECT_FALSE(diagnostics_enabled(DiagLevel::debug, "edge"));
}

}  // namespace
}  // namespace tessaran
