// The start-up publication of the settings taken from the config: every
// cell gets its value or its default, and a second publication changes
// nothing.
#include <gtest/gtest.h>

#include "ops/settings.h"
#include "server/serve.h"

namespace tessaran {
namespace {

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

}  // namespace
}  // namespace tessaran
