// Set-once cells: the first write wins, readers see unset or the final
// value; the start-up publication of the settings taken from the config;
// the diagnostics filter.
#include <gtest/gtest.h>

#include <thread>

#include "server/diag.h"
#include "server/settings.h"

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

TEST(Settings, PublishedFromTheConfig) {
  ServerConfig c;
  c.app_module = "app";
  c.root = "/srv/app";
  c.paths = {"/lib"};
  c.stress = true;
  c.upload_limit = 1000;
  c.log = LogFormat::json;
  c.trust_proxy = true;
  c.header_timeout = Duration::seconds(3);
  c.compress = true;
  c.python = "python3";
  publish_config_settings(c);
  ASSERT_TRUE(app_settings_cell.get() && app_settings_cell.get()->has_value());
  const AppSettings& a = **app_settings_cell.get();
  EXPECT_EQ(a.dir, "/srv/app");
  EXPECT_EQ(a.module, "app");
  EXPECT_EQ(a.search_path, std::vector<std::filesystem::path>{"/lib"});
  EXPECT_TRUE(a.stress);
  EXPECT_EQ(body_limit(), kDefaultBodyLimit);
  EXPECT_EQ(upload_limit(), 1000u);
  EXPECT_EQ(current_log_format(), LogFormat::json);
  EXPECT_TRUE(proxy_trusted());
  EXPECT_EQ(serve_settings_cell.get()->header_timeout, Duration::seconds(3));
  EXPECT_EQ(*body_timeout_cell.get(), Duration::seconds(30));
  EXPECT_TRUE(*compression_cell.get());
  EXPECT_TRUE(*cpython_cell.get());
  // A second publication changes nothing.
  ServerConfig other;
  other.log = LogFormat::none;
  publish_config_settings(other);
  EXPECT_EQ(current_log_format(), LogFormat::json);
  EXPECT_TRUE(app_settings_cell.get()->has_value());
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
