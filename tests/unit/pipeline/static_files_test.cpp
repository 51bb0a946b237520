#include "pipeline/static_files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace tessaran;
namespace fs = std::filesystem;

TEST(SafeRelativePath, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"/", ""},
      {"/index.html", "index.html"},
      {"/a/./b//c", "a/b/c"},
      {"/a%20b.txt", "a b.txt"},
      {"/..", std::nullopt},
      {"/a/../../etc/passwd", std::nullopt},
      {"/%2e%2e/etc/passwd", std::nullopt},
      {"/%2E%2E%2fetc%2fpasswd", std::nullopt},
      {"/a%2f..%2f..%2fb", std::nullopt},
      {"/a%00.html", std::nullopt},
      {"/..\\etc", std::nullopt},
      {"/a%5c..%5cb", std::nullopt},
      {"/%252e%252e/x", "%2e%2e/x"},  // decoded once: a plain name
      {"/bad%zz", std::nullopt},
      {"/bad%2", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_relative_path(c.in), c.out) << c.in;
}

TEST(ParseRange, Table) {
  struct Case {
    const char* h;
    std::uint64_t size;
    RangeKind kind;
    std::uint64_t start, length;
  } cases[] = {
      {"bytes=0-9", 100, RangeKind::satisfiable, 0, 10},
      {"bytes=90-", 100, RangeKind::satisfiable, 90, 10},
      {"bytes=-5", 100, RangeKind::satisfiable, 95, 5},
      {"bytes=-500", 100, RangeKind::satisfiable, 0, 100},
      {"bytes=50-5000", 100, RangeKind::satisfiable, 50, 50},
      {"bytes=100-", 100, RangeKind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeKind::unsatisfiable, 0, 0},
      {"bytes=0-0", 0, RangeKind::unsatisfiable, 0, 0},
      {"bytes=5-2", 100, RangeKind::none, 0, 0},
      {"bytes=0-1,5-6", 100, RangeKind::none, 0, 0},
      {"items=0-1", 100, RangeKind::none, 0, 0},
      {"bytes=a-b", 100, RangeKind::none, 0, 0},
      {"bytes=-", 100, RangeKind::none, 0, 0},
  };
  for (const auto& c : cases) {
    ByteRange r = parse_range(c.h, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.h;
    if (c.kind == RangeKind::satisfiable) {
      EXPECT_EQ(r.start, c.start) << c.h;
      EXPECT_EQ(r.length, c.length) << c.h;
    }
  }
}

TEST(ImmutableAsset, Table) {
  EXPECT_TRUE(is_immutable_asset("/_tessaran/app.3f9a12bc.js"));
  EXPECT_TRUE(is_immutable_asset("/_tessaran/x/y.0123456789abcdef.min.css"));
  EXPECT_FALSE(is_immutable_asset("/_tessaran/app.js"));
  EXPECT_FALSE(is_immutable_asset("/_tessaran/app-3f9a12bc.js"));
  EXPECT_FALSE(is_immutable_asset("/_tessaran/app.3F9A12BC.js"));
  EXPECT_FALSE(is_immutable_asset("/_tessaran/app.3f9a12b.js"));
  EXPECT_FALSE(is_immutable_asset("/assets/app.3f9a12bc.js"));
}

TEST(HttpDate, RoundTrip) {
  EXPECT_EQ(format_http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_FALSE(parse_http_date("yesterday"));
}

TEST(PathInside, Table) {
  EXPECT_TRUE(path_inside("/srv/site", "/srv/site"));
  EXPECT_TRUE(path_inside("/srv/site", "/srv/site/a"));
  EXPECT_FALSE(path_inside("/srv/site", "/srv/site2/a"));
  EXPECT_FALSE(path_inside("/srv/site", "/srv"));
  EXPECT_TRUE(path_inside("/", "/etc"));
}

// The file cache's clock: each test starts an hour later, so no entry of an
// earlier test is trusted without being checked against the disk.
std::chrono::steady_clock::time_point cache_now = std::chrono::steady_clock::now();

class ServeStatic : public ::testing::Test {
 protected:
  void SetUp() override {
    cache_now += std::chrono::hours(1);
    set_static_cache_clock([] { return cache_now; });
    base_ = fs::temp_directory_path() / ("tessaran-static-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_ / "site" / "sub");
    std::ofstream(base_ / "site" / "hello.txt") << "hello, world\n";
    std::ofstream(base_ / "site" / "sub" / "index.html") << "<p>sub</p>";
    std::ofstream(base_ / "secret.txt") << "secret";
    fs::create_symlink(base_ / "secret.txt", base_ / "site" / "leak.txt");
    fs::create_symlink(base_, base_ / "site" / "up");
    fs::create_symlink(base_ / "site" / "hello.txt", base_ / "site" / "alias.txt");
    root_ = fs::canonical(base_ / "site").string();
  }
  void TearDown() override {
    set_static_cache_clock(nullptr);
    fs::remove_all(base_);
  }
  std::optional<HttpResponse> get(const std::string& target, Headers h = {}) {
    HttpRequest req;
    req.method = "GET";
    req.target = target;
    req.headers = std::move(h);
    return serve_static(req, root_);
  }
  fs::path base_;
  std::string root_;
};

// The bytes an answer carries, in memory or as a range of an open file.
std::string body_of(const HttpResponse& r) {
  if (!r.file) return r.body;
  std::string out(r.file->length, '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(r.file->fd, out.data() + got, out.size() - got, static_cast<off_t>(r.file->offset + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

TEST_F(ServeStatic, SymbolicLinksOutsideFindNothingInsideAreServed) {
  EXPECT_FALSE(get("/leak.txt"));
  EXPECT_FALSE(get("/up/secret.txt"));
  auto r = get("/alias.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "hello, world\n");
}

TEST_F(ServeStatic, DirectoriesRedirectThenServeTheirIndex) {
  auto r = get("/sub?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(*r->header("location"), "/sub/?x=1");
  auto twice = get("//sub");
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice->header("location"), "/sub/");  // never "//host/"
  auto idx = get("/sub/");
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->body, "<p>sub</p>");
  EXPECT_EQ(*idx->header("content-type"), "text/html; charset=utf-8");
}

TEST_F(ServeStatic, ConditionalAndRangeRequests) {
  auto first = get("/hello.txt");
  ASSERT_TRUE(first);
  std::string etag = *first->header("etag");
  auto nm = get("/hello.txt", {{"if-none-match", "\"x\", " + etag}});
  EXPECT_EQ(nm->status, 304);
  auto ims = get("/hello.txt", {{"if-modified-since", *first->header("last-modified")}});
  EXPECT_EQ(ims->status, 304);
  auto part = get("/hello.txt", {{"range", "bytes=7-11"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "world");
  EXPECT_EQ(*part->header("content-range"), "bytes 7-11/13");
  auto stale = get("/hello.txt", {{"range", "bytes=7-11"}, {"if-range", "\"old\""}});
  EXPECT_EQ(stale->status, 200);
  auto bad = get("/hello.txt", {{"range", "bytes=50-"}});
  EXPECT_EQ(bad->status, 416);
  EXPECT_EQ(*bad->header("content-range"), "bytes */13");
}

TEST_F(ServeStatic, OtherMethodsAndMissingFiles) {
  HttpRequest post;
  post.method = "POST";
  post.target = "/hello.txt";
  auto r = serve_static(post, root_);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 405);
  EXPECT_FALSE(get("/nope.txt"));
  EXPECT_FALSE(get("/hello.txt/x"));
}

TEST_F(ServeStatic, PreconditionsFailWith412BeforeRangesAndRevalidation) {
  auto first = get("/hello.txt");
  ASSERT_TRUE(first);
  std::string etag = *first->header("etag");
  std::string modified = *first->header("last-modified");
  struct Case {
    Headers h;
    int status;
  };
  const Case cases[] = {
      {{{"if-match", "\"nope\""}}, 412},
      {{{"if-match", "W/" + etag}}, 412},  // If-Match compares strongly
      {{{"if-match", "\"nope\", " + etag}}, 200},
      {{{"if-match", "*"}}, 200},
      {{{"if-match", "\"nope\""}, {"range", "bytes=0-4"}}, 412},
      {{{"if-match", etag}, {"range", "bytes=0-4"}}, 206},
      {{{"if-match", "\"nope\""}, {"if-none-match", etag}}, 412},
      {{{"if-unmodified-since", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 412},
      {{{"if-unmodified-since", "Sat, 01 Jan 2000 00:00:00 GMT"}, {"range", "bytes=0-4"}}, 412},
      {{{"if-unmodified-since", modified}}, 200},
      {{{"if-unmodified-since", "not a date"}}, 200},  // an invalid date is ignored
      // If-Match present: If-Unmodified-Since is not looked at.
      {{{"if-match", etag}, {"if-unmodified-since", "Sat, 01 Jan 2000 00:00:00 GMT"}}, 200},
      {{{"if-match", etag}, {"if-none-match", etag}}, 304},
  };
  for (const auto& c : cases) {
    auto r = get("/hello.txt", c.h);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.h[0].name << ": " << c.h[0].value;
  }
  HttpRequest head;
  head.method = "HEAD";
  head.target = "/hello.txt";
  head.headers = {{"if-match", "\"nope\""}};
  EXPECT_EQ(serve_static(head, root_)->status, 412);
}

TEST_F(ServeStatic, APathEndingLikeADirectoryNeverNamesAFile) {
  for (const char* p : {"/hello.txt/", "/hello.txt//", "/hello.txt/.", "/hello.txt%2F", "/sub/index.html/"})
    EXPECT_FALSE(get(p)) << p;
  EXPECT_TRUE(get("/sub/"));
  EXPECT_TRUE(get("/hello.txt"));
}

// Answers come from a per-thread cache (small files whole, large ones as a
// shared open descriptor) that must notice changes on disk once its second
// is up, and never answer for a path that now leads outside the root.
TEST_F(ServeStatic, CachedFilesNoticeChangesRemovalAndLinksOutside) {
  std::ofstream(base_ / "outside.bin") << std::string(40000, 'x');
  struct Case {
    const char* name;
    std::size_t size;  // 13 stays in memory, 40,000 is sent from the file
  };
  for (Case c : {Case{"small.txt", 13}, Case{"large.txt", 40000}}) {
    SCOPED_TRACE(c.name);
    fs::path file = base_ / "site" / c.name;
    std::string target = std::string("/") + c.name;
    std::string first(c.size, 'a'), second(c.size + 5, 'b');
    std::ofstream(file) << first;
    auto a = get(target);
    ASSERT_TRUE(a);
    EXPECT_EQ(body_of(*a), first);
    auto again = get(target, {{"range", "bytes=2-5"}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 206);
    EXPECT_EQ(body_of(*again), "aaaa");
    if (c.size > 16384) {
      ASSERT_TRUE(a->file && again->file);
      EXPECT_EQ(a->file->fd, again->file->fd);  // one descriptor, shared
    }

    // Rewritten in place (same inode, new size and times).
    std::ofstream(file, std::ios::trunc) << second;
    cache_now += std::chrono::seconds(2);
    auto b = get(target);
    ASSERT_TRUE(b);
    EXPECT_EQ(body_of(*b), second);
    EXPECT_NE(*b->header("etag"), *a->header("etag"));

    // Replaced by a new file under the same name (a new inode).
    fs::path fresh = base_ / "site" / "fresh.tmp";
    std::ofstream(fresh) << first;
    fs::rename(fresh, file);
    cache_now += std::chrono::seconds(2);
    auto r = get(target);
    ASSERT_TRUE(r);
    EXPECT_EQ(body_of(*r), first);
    EXPECT_EQ(body_of(*b), second);  // an answer still being sent keeps the old file open

    // Removed, then a link to a file outside the root under the same name.
    fs::remove(file);
    cache_now += std::chrono::seconds(2);
    EXPECT_FALSE(get(target));
    fs::create_symlink(base_ / "outside.bin", file);
    cache_now += std::chrono::seconds(2);
    EXPECT_FALSE(get(target));
  }
}

TEST_F(ServeStatic, ACachedIndexFollowsItsDirectory) {
  ASSERT_EQ(body_of(*get("/sub/")), "<p>sub</p>");
  std::ofstream(base_ / "site" / "sub" / "index.html", std::ios::trunc) << "<p>new</p>!";
  cache_now += std::chrono::seconds(2);
  EXPECT_EQ(body_of(*get("/sub/")), "<p>new</p>!");
  // The directory becomes a link out of the root: its index is not served.
  fs::create_directories(base_ / "elsewhere");
  std::ofstream(base_ / "elsewhere" / "index.html") << "<p>elsewhere</p>";
  fs::remove_all(base_ / "site" / "sub");
  fs::create_symlink(base_ / "elsewhere", base_ / "site" / "sub");
  cache_now += std::chrono::seconds(2);
  EXPECT_FALSE(get("/sub/"));
}

TEST_F(ServeStatic, UnusedEntriesLetTheirDescriptorsGo) {
  std::ofstream(base_ / "site" / "gone.bin") << std::string(40000, 'g');
  int fd = -1;
  {
    auto r = get("/gone.bin");
    ASSERT_TRUE(r && r->file);
    fd = r->file->fd;
  }
  fs::remove(base_ / "site" / "gone.bin");
  cache_now += std::chrono::seconds(20);
  ASSERT_TRUE(get("/hello.txt"));
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);  // still held for its path
  cache_now += std::chrono::seconds(20);
  ASSERT_TRUE(get("/hello.txt"));
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // unused for 40 s: closed
}
