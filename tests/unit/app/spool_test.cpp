// Stale spool directories: those of processes that are gone are removed at
// start-up; a live process's, our own, other names and link targets stay.
#include "app/spool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tessaran {
namespace {

namespace fs = std::filesystem;

// The pid of a child that has already ended and been reaped.
pid_t dead_pid() {
  pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  int status = 0;
  ::waitpid(p, &status, 0);
  return p;
}

TEST(StaleSpools, OnlyThoseOfEndedProcessesGo) {
  char tmpl[] = "/tmp/spool-test-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path base = tmpl;
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", base.c_str(), 1);

  auto spool = [&](const std::string& tail) { return base / ("tessaran-upload-" + tail); };
  const std::string gone = std::to_string(dead_pid()), gone_link = std::to_string(dead_pid());
  fs::create_directories(spool(gone) / "inner");
  std::ofstream(spool(gone) / "inner" / "part") << "data";
  fs::create_directory(spool(std::to_string(::getpid())));
  fs::create_directory(spool("1"));  // init: alive
  fs::create_directory(spool("abc"));
  fs::create_directory(base / "elsewhere");
  std::ofstream(base / "elsewhere" / "keep") << "x";
  fs::create_directory_symlink(base / "elsewhere", spool(gone_link));

  EXPECT_EQ(remove_stale_spools(), 2u);
  EXPECT_FALSE(fs::exists(spool(gone)));
  EXPECT_FALSE(fs::is_symlink(spool(gone_link)));
  EXPECT_TRUE(fs::exists(base / "elsewhere" / "keep"));  // the link went, not its target
  EXPECT_TRUE(fs::exists(spool(std::to_string(::getpid()))));
  EXPECT_TRUE(fs::exists(spool("1")));
  EXPECT_TRUE(fs::exists(spool("abc")));
  EXPECT_EQ(remove_stale_spools(), 0u);

  if (saved.empty()) ::unsetenv("TMPDIR");
  else ::setenv("TMPDIR", saved.c_str(), 1);
  fs::remove_all(base);
}

}  // namespace
}  // namespace tessaran
