// NativeHost: module lookup over real directories, the random sequence,
// sleep and clock arithmetic, environment, and the output streams.
#include "lib/modules/native_host.h"

#include "lib/modules/runtime.h"
#include "vm/text.h"
#include "vm/vm.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace tessaran {
namespace {

namespace fs = std::filesystem;

// These tests run NativeHost against real operating system resources: directories on disk,
// environment variables, clocks, and the process's output streams. TempDir supplies the disk part:
// it makes a unique directory, fills it through write and mkdir, and deletes the tree when it goes
// out of scope. Lookup tests create the files first, then build a host whose directory list sets
// the search order. The environment and the streams belong to the whole process, so the tests that
// touch them restore or capture them.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tessaran-host-XXXXXX").string();
    // mkdtemp replaces the six X characters inside tmpl itself, which is why tmpl is a mutable
    // string and path_ is copied from it only afterwards.
    char* made = mkdtemp(tmpl.data());
    // A fatal ASSERT cannot be used here, because it expands to a return statement that a
    // constructor does not allow.
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload reports failure without throwing a filesystem error; an exception
    // leaving a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Writes bytes to a file below the directory, making parent directories.
  fs::path write(const std::string& rel, std::string_view bytes) const {
    fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the path is returned. Binary mode keeps them exactly as given, which the invalid
    // UTF-8 cases need.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  void mkdir(const std::string& rel) const { fs::create_directories(path_ / rel); }

 private:
  fs::path path_;
};

TEST(NativeHost, RandomSequenceFromAGivenStateIsXorshift64Star) {
  NativeHost a({}), b({});
  a.seed_random(NativeHost::kRandomSeed);
  // Literal outputs pin the generator bit for bit, so a change to its shifts, its multiplier or
  // its output step shows up here.
  const uint64_t expected[] = {0xad5db60b4c5d45d4ull, 0xbedaf65d8707906eull, 0x0a1fe02d6c6dd3d0ull,
                               0x9706f44d6f0b43b4ull};
  for (uint64_t e : expected) EXPECT_EQ(a.next_random(), e);
  // The same state restarts the same sequence; 0, which xorshift never
  // leaves, stands for the published starting state.
  b.seed_random(0);
  EXPECT_EQ(b.next_random(), expected[0]);
  // Four draws have already moved this host on, so getting the first value again shows that
  // seeding replaces the state completely.
  a.seed_random(NativeHost::kRandomSeed);
  EXPECT_EQ(a.next_random(), expected[0]);
}

TEST(NativeHost, TwoVmsDrawDifferentSequences) {
  // Each host starts from the OS random source, so workers never share one.
  auto first = Vm::create(std::make_unique<NativeHost>(std::vector<fs::path>{}), install_runtime);
  auto second = Vm::create(std::make_unique<NativeHost>(std::vector<fs::path>{"/nonexistent"}), install_runtime);
  uint64_t a[2] = {first->host->next_random(), first->host->next_random()};
  uint64_t b[2] = {second->host->next_random(), second->host->next_random()};
  // Two draws are compared together, so one chance match does not fail the test.
  EXPECT_FALSE(a[0] == b[0] && a[1] == b[1]);
  // An OS reseed leaves the sequence it was on.
  first->host->seed_random(std::nullopt);
  EXPECT_NE(first->host->next_random(), a[0]);
  // This host's only search directory does not exist, and that counts as not found rather than as
  // an error.
  EXPECT_EQ(second->host->find_module_source("anything"), std::nullopt);
}

TEST(NativeHost, MonotonicClockNeverGoesBack) {
  NativeHost host({});
  double before = host.monotonic_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  double after = host.monotonic_ms();
  // sleep_for waits at least the time asked, and a busy machine only widens the gap, so there is a
  // lower bound but no upper one.
  EXPECT_GE(after - before, 2.0);
  EXPECT_GT(before, 0.0);
}

TEST(NativeHost, FindsModuleFilesAndPackagesInSearchOrder) {
  TempDir d1, d2;
  d1.write("alpha.py", "A = 1\n");
  d2.write("alpha.py", "A = 2\n");
  d1.write("pkg/mod/__init__.py", "P = 1\n");  // package in the earlier directory
  d2.write("pkg/mod.py", "M = 1\n");
  d1.write("both.py", "file\n");
  d1.write("both/__init__.py", "package\n");
  d1.mkdir("dironly.py");  // a directory named like a module file
  d2.write("dironly.py", "later\n");
  d2.write("deep/a/b.py", "B\n");

  // Directory order outranks the kind of module: pkg.mod resolves to the package in d1 although d2
  // holds a plain pkg/mod.py. Within one directory the plain file wins, as "both" shows.
  NativeHost host({d1.path(), d2.path()});
  struct Case {
    const char* name;
    std::optional<fs::path> path;  // none: not found
    const char* source;
    bool is_package;
  };
  // Dots in a name become directory levels. A name with an empty part, such as "deep..b" or
  // ".alpha", finds nothing, even though alpha.py exists in both directories.
  const Case cases[] = {
      {"alpha", d1.path() / "alpha.py", "A = 1\n", false},
      {"pkg.mod", d1.path() / "pkg/mod/__init__.py", "P = 1\n", true},
      {"both", d1.path() / "both.py", "file\n", false},
      {"dironly", d2.path() / "dironly.py", "later\n", false},
      {"deep.a.b", d2.path() / "deep/a/b.py", "B\n", false},
      {"missing", std::nullopt, "", false},
      {"deep.a.missing", std::nullopt, "", false},
      {"", std::nullopt, "", false},
      {"deep..b", std::nullopt, "", false},
      {".alpha", std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ModuleSource> got = host.find_module_source(c.name);
    if (!c.path) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->path, c.path->string());
    EXPECT_EQ(got->source, c.source);
    EXPECT_EQ(got->is_package, c.is_package);
    EXPECT_EQ(got->error, "");
  }
}

TEST(NativeHost, UnreadableModuleFileEndsTheSearchWithAReason) {
  TempDir d1, d2;
  // The byte 0xff never occurs in UTF-8. d2 holds a valid file of the same name, so a search that
  // skipped the bad one would return that source instead of the error.
  fs::path bad = d1.write("mod.py", "x = '\xff\xfe'\n");
  d2.write("mod.py", "x = 1\n");
  d1.write("pkg/__init__.py", "\xed\xa0\x80");  // an encoded surrogate
  d2.write("pkg.py", "ok\n");
  NativeHost host({d1.path(), d2.path()});

  std::optional<ModuleSource> got = host.find_module_source("mod");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->path, bad.string());
  EXPECT_EQ(got->source, "");
  EXPECT_EQ(got->error, "module file '" + bad.string() + "' is not valid UTF-8");

  got = host.find_module_source("pkg");
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->is_package);
  EXPECT_NE(got->error.find("is not valid UTF-8"), std::string::npos);

  if (geteuid() != 0) {  // root reads any file
    TempDir d3;
    fs::path locked = d3.write("locked.py", "x = 1\n");
    // The file can still be deleted by TempDir, since removing an entry needs rights on the
    // directory, not on the file.
    fs::permissions(locked, fs::perms::none);
    NativeHost h3({d3.path(), d2.path()});
    got = h3.find_module_source("locked");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->error, "cannot read module file '" + locked.string() + "': Permission denied");
  }
}

TEST(NativeHost, Utf8Checks) {
  struct Case {
    std::string_view bytes;
    bool valid;
    std::string_view lossy;
  };
  // In these rows utf8_lossy puts one U+FFFD (ef bf bd) for each rejected byte, not one for each
  // broken sequence: the truncated e2 82 becomes two of them.
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xc3\xa9", true, "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
      {"a\xffz", false, "a\xef\xbf\xbdz"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},      // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xe2\x82", false, "\xef\xbf\xbd\xef\xbf\xbd"},      // truncated
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
  }
  // The check reads ASCII by whole words: each case behind 0 to 17 ASCII
  // bytes and before 0 to 9, so it starts, ends and straddles every place
  // in a word.
  for (const Case& c : cases) {
    // Padding with ASCII never changes the verdict: a truncated sequence followed by 'z' is still
    // invalid. Only validity is repeated here, not the lossy text.
    for (std::size_t before = 0; before < 18; ++before) {
      for (std::size_t after = 0; after < 10; ++after) {
        const std::string s = std::string(before, 'a') + std::string(c.bytes) + std::string(after, 'z');
        EXPECT_EQ(is_valid_utf8(s), c.valid) << before << " + case + " << after;
      }
    }
  }
}

TEST(NativeHost, SleepMicrosAndClockArithmetic) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double ms;
    uint64_t us;
  };
  // Milliseconds are multiplied by 1000 and cut to whole microseconds: 0.0015 ms is 1.5 and gives
  // 1. Negative and NaN inputs give 0 and huge ones stop at UINT64_MAX, because casting an
  // out-of-range double to an integer is undefined.
  const Case cases[] = {{0, 0}, {-5, 0}, {nan, 0}, {0.0004, 0}, {0.0015, 1}, {2.5, 2500}, {1e30, UINT64_MAX},
                        {std::numeric_limits<double>::infinity(), UINT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(sleep_micros(c.ms), c.us) << c.ms;

  // The arguments are seconds and nanoseconds. Here -1 s plus half a second is -500 ms, which is
  // clamped to 0; below, 1 s and 250000000 ns make 1000 + 250 = 1250.
  EXPECT_EQ(epoch_ms(-1, 500000000), 0.0);
  EXPECT_EQ(epoch_ms(0, 0), 0.0);
  EXPECT_DOUBLE_EQ(epoch_ms(1, 250000000), 1250.0);
  EXPECT_DOUBLE_EQ(epoch_ms(1700000000, 123400000), 1700000000123.4);

  NativeHost host({});
  double ms = host.now_ms();
  EXPECT_GT(ms, 1.6e12);  // after 2020
  // The two clocks are read at different moments, so the tolerance of five seconds absorbs a pause
  // between them while still catching a wrong unit.
  EXPECT_NEAR(host.now_secs(), ms / 1000.0, 5.0);
  // NaN and -1 must return at once; turned into a large unsigned count, either would hang the test
  // here.
  host.sleep_ms(nan);
  host.sleep_ms(-1);
  host.sleep_ms(1);
  EXPECT_GE(host.now_ms(), ms);
}

TEST(NativeHost, EnvironmentReadsValidTextOnly) {
  ASSERT_EQ(setenv("TESSARAN_HOST_TEST_OK", "v\xc3\xa9", 1), 0);
  ASSERT_EQ(setenv("TESSARAN_HOST_TEST_BAD", "\xff", 1), 0);
  unsetenv("TESSARAN_HOST_TEST_UNSET");
  NativeHost host({});
  EXPECT_EQ(host.env_get("TESSARAN_HOST_TEST_OK"), "v\xc3\xa9");
  EXPECT_EQ(host.env_get("TESSARAN_HOST_TEST_BAD"), std::nullopt);
  EXPECT_EQ(host.env_get("TESSARAN_HOST_TEST_UNSET"), std::nullopt);
  // The raw environment entry begins with exactly this text, but a variable name cannot contain
  // '=', so nothing may be found.
  EXPECT_EQ(host.env_get("TESSARAN_HOST_TEST_OK=v"), std::nullopt);
  // Without this flag an empty env_all would pass, since the checks inside the loop would never
  // run.
  bool seen_ok = false;
  for (const auto& [name, value] : host.env_all()) {
    EXPECT_NE(name, "TESSARAN_HOST_TEST_BAD");
    if (name == "TESSARAN_HOST_TEST_OK") {
      seen_ok = true;
      EXPECT_EQ(value, "v\xc3\xa9");
    }
  }
  EXPECT_TRUE(seen_ok);
  unsetenv("TESSARAN_HOST_TEST_OK");
  unsetenv("TESSARAN_HOST_TEST_BAD");
}

TEST(NativeHost, OutputStreamsCarryTheTextUnchanged) {
  NativeHost host({});
  ::testing::internal::CaptureStdout();
  host.write_stdout("caf\xc3\xa9");
  // An empty write adds nothing, and no newline is appended to any of the three pieces.
  host.write_stdout("");
  host.write_stdout(" done");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "caf\xc3\xa9 done");
  ::testing::internal::CaptureStderr();
  host.write_stderr("err\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "err\n");
  EXPECT_EQ(host.module_bytecode("anything"), std::nullopt);
}

}  // namespace
}  // namespace tessaran

namespace tessaran {
namespace {

TEST(NativeHost, ConcurrentWritesFromTwoHostsNeverInterleave) {
  // Both lines are 301 bytes long, so whichever thread writes first, line starts fall on multiples
  // of 301.
  const std::string a = std::string(300, 'a') + "\n", b = std::string(300, 'b') + "\n";
  ::testing::internal::CaptureStdout();
  auto writer = [](const std::string& line) {
    // Each thread has its own host, so a lock held per host would not be enough: writes must
    // exclude each other across hosts.
    NativeHost host({});
    for (int i = 0; i < 400; ++i) host.write_stdout(line);
  };
  std::thread t1(writer, a), t2(writer, b);
  // Both writers must finish before the capture is read, and a std::thread destroyed while still
  // joinable would terminate the program.
  t1.join();
  t2.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  // Two threads with 400 lines each give 800 * 301 = 240800 bytes. This must hold before the loop,
  // which would otherwise take views past the end of a shorter output.
  ASSERT_EQ(out.size(), 800 * a.size());
  for (size_t pos = 0; pos < out.size(); pos += a.size()) {
    std::string_view line(out.data() + pos, a.size());
    ASSERT_TRUE(line == a || line == b) << "interleaved at byte " << pos;
  }
}

}  // namespace
}  // namespace tessaran
