// The banner's first line for each runtime, app and flag.
#include <gtest/gtest.h>

#include "server/serve.h"

namespace tessaran {
namespace {

TEST(Banner, FirstLine) {
  struct Case {
    std::optional<std::string> app;
    bool stress;
    bool cpython;
    const char* want;
  };
  const Case cases[] = {
      {std::nullopt, false, false, "tessaran-server: files only on http://127.0.0.1:8000, 3 worker(s)"},
      {"main", false, false, "tessaran-server: main on http://127.0.0.1:8000, 3 worker(s)"},
      {"main", true, false, "tessaran-server: main on http://127.0.0.1:8000, 3 worker(s), GC stress"},
      {"main", false, true, "tessaran-server: main on http://127.0.0.1:8000, 3 worker(s), handlers on CPython"},
      {"main", true, true,
       "tessaran-server: main on http://127.0.0.1:8000, 3 worker(s), GC stress, handlers on CPython"},
  };
  for (const Case& c : cases) {
    ServerConfig config;
    config.app_module = c.app;
    config.workers = 3;
    config.stress = c.stress;
    if (c.cpython) config.python = "python3";
    EXPECT_EQ(banner_head(config, "http://127.0.0.1:8000"), c.want);
  }
}

}  // namespace
}  // namespace tessaran
