// FormReader: fields and spooled files, the caps, and that no spool file
// is left behind by a failure or by a reader dropped half way.
#include "pipeline/multipart_form.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/spool.h"
#include "app/upload_table.h"
#include "edge/errors.h"

namespace tessaran {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a fresh directory, so the spool is ours to inspect.
class FormReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/form-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::size_t spool_files() {
    fs::path d = upload_spool_dir();
    if (!fs::exists(d)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(d), fs::directory_iterator()));
  }
  fs::path dir_;
  std::string old_;
};

std::string part(std::string_view disposition, std::string_view data, std::string_view type = "") {
  std::string s = "--B\r\nContent-Disposition: form-data; " + std::string(disposition) + "\r\n";
  if (!type.empty()) s += "Content-Type: " + std::string(type) + "\r\n";
  return s + "\r\n" + std::string(data) + "\r\n";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(FormReaderTest, FieldsAndFilesInPartOrder) {
  std::string binary("\x00\xff\r\n--\x01", 7);
  std::string body = part("name=\"t\"", "caf\xc3\xa9 \xff!") + part("name=\"f\"; filename=\"a.bin\"", binary, "image/png") +
                     part("filename=\"\"", "") + "--B--\r\n";
  FormReader r("B", 1 << 20);
  ASSERT_EQ(r.feed(body), FormReader::Result::done);
  TextPairs fields = r.take_fields();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].first, "t");
  EXPECT_EQ(fields[0].second, "caf\xc3\xa9 \xef\xbf\xbd!");  // invalid byte -> U+FFFD
  std::vector<Upload> ups = r.take_uploads();
  ASSERT_EQ(ups.size(), 2u);
  EXPECT_EQ(ups[0].field, "f");
  EXPECT_EQ(ups[0].filename, "a.bin");
  EXPECT_EQ(ups[0].content_type, "image/png");
  EXPECT_EQ(ups[0].size, binary.size());
  EXPECT_EQ(ups[1].field, "");
  EXPECT_EQ(ups[1].content_type, "application/octet-stream");
  EXPECT_LT(ups[0].id, ups[1].id);
  auto p = with_upload(ups[0].id);
  ASSERT_TRUE(p);
  EXPECT_EQ(slurp(*p), binary);
  EXPECT_EQ(fs::status(*p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  std::vector<std::uint64_t> ids{ups[0].id, ups[1].id};
  release_uploads(ids);
  EXPECT_FALSE(with_upload(ups[0].id));
  EXPECT_EQ(spool_files(), 0u);
}

TEST_F(FormReaderTest, FailuresLeaveNoSpoolFiles) {
  const std::string file1 = part("name=\"a\"; filename=\"x\"", std::string(1000, 'x'));
  struct Case {
    std::string body;
    std::uint64_t limit;
    std::string message;
    bool over_limit;
  };
  std::string many;
  for (std::size_t i = 0; i <= kMaxFormParts; ++i) many += part("name=\"p\"", "v");
  std::string big_text = part("name=\"t\"", std::string(kMaxFormTextBytes / 2 + 1, 't'));
  const std::vector<Case> cases = {
      {file1 + "--B\r\nContent-Disposition: form-data; filename=\"y\"\r\n\r\nhalf", 1 << 20,
       "the multipart body ended early: the body ended inside a part", false},
      {file1 + "--B", 1 << 20, "the multipart body is malformed: the body ended after a boundary", false},
      {"no boundary at all", 1 << 20, "the multipart body is malformed: the body has no boundary", false},
      {file1 + part("filename=\"y\"", std::string(2000, 'y')) + "--B--", 2500,
       "the upload is larger than 2500 bytes", true},
      {file1 + many + "--B--", 1 << 30, "the multipart body is malformed: more than 1000 parts", true},
      {file1 + big_text + big_text + "--B--", 1 << 30,
       "the multipart body is malformed: its text fields are larger than 1048576 bytes", true},
  };
  for (const auto& c : cases) {
    FormReader r("B", c.limit);
    FormReader::Result res = r.feed(c.body);
    if (res == FormReader::Result::more) res = r.finish();
    EXPECT_EQ(res, FormReader::Result::failed);
    EXPECT_EQ(r.failure(), c.message);
    EXPECT_EQ(r.over_limit(), c.over_limit) << c.message;
    EXPECT_EQ(spool_files(), 0u) << c.message;
  }
}

// Pieces as reads and frames cut them (a byte, an HTTP/2 frame's two
// halves, whole blocks and more): the files hold exactly what was sent.
TEST_F(FormReaderTest, FilesFedInPiecesOfEverySizeArriveWhole) {
  std::string a(300007, '\0'), b(65536 * 2 + 3, '\0');
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<char>((i * 7 + i / 251) % 256);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>((i * 13 + 5) % 256);
  const std::string body = part("name=\"a\"; filename=\"a\"", a) + part("name=\"t\"", "text") +
                           part("name=\"b\"; filename=\"b\"", b) + "--B--\r\n";
  const std::vector<std::vector<std::size_t>> cuttings = {
      {1, 7, 16375, 9, 65536, 70000, 131072, 3}, {65536}, {200000}, {1 << 20}, {4093, 1},
      {16383}, {16384, 1}, {32767}, {32768, 5}, {65535}, {9, 16375, 40000}};
  for (const auto& sizes : cuttings) {
    FormReader r("B", 1 << 22);
    FormReader::Result res = FormReader::Result::more;
    for (std::size_t at = 0, k = 0; at < body.size() && res == FormReader::Result::more; ++k) {
      std::size_t n = std::min(sizes[k % sizes.size()], body.size() - at);
      res = r.feed(std::string_view(body).substr(at, n));
      at += n;
    }
    ASSERT_EQ(res, FormReader::Result::done) << sizes[0];
    std::vector<Upload> ups = r.take_uploads();
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].size, a.size());
    EXPECT_EQ(ups[1].size, b.size());
    auto pa = with_upload(ups[0].id);
    auto pb = with_upload(ups[1].id);
    ASSERT_TRUE(pa && pb);
    EXPECT_TRUE(slurp(*pa) == a) << sizes[0];
    EXPECT_TRUE(slurp(*pb) == b) << sizes[0];
    EXPECT_EQ(r.take_fields(), (TextPairs{{"t", "text"}}));
    release_uploads(std::vector<std::uint64_t>{ups[0].id, ups[1].id});
  }
  EXPECT_EQ(spool_files(), 0u);
}

// A large file gets the rest of the declared body reserved on disk; the
// file still holds exactly what was sent, and no block of the reservation
// outlives the part, whether the length was exact, too large (a part
// follows, or the head overstated it) or too small.
TEST_F(FormReaderTest, ReservedFilesHoldTheirBytesAndNoMore) {
  std::string big(3 * 1024 * 1024 + 12345, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31 + i / 4099) % 256);
  const std::string one = part("name=\"a\"; filename=\"a\"", big) + "--B--\r\n";
  const std::string two = part("name=\"a\"; filename=\"a\"", big) +
                          part("name=\"b\"; filename=\"b\"", std::string(2 * 1024 * 1024, 'b')) + "--B--\r\n";
  struct Case {
    const char* what;
    const std::string& body;
    std::optional<std::uint64_t> declared;
  };
  const Case cases[] = {
      {"exact", one, one.size()},
      {"overstated", one, one.size() + (64u << 20)},
      {"understated", one, one.size() / 2},
      {"a part follows", two, two.size()},
      {"no length", one, std::nullopt},
  };
  for (const Case& c : cases) {
    FormReader r("B", 1 << 28, c.declared);
    FormReader::Result res = FormReader::Result::more;
    for (std::size_t at = 0; at < c.body.size() && res == FormReader::Result::more; at += 100000)
      res = r.feed(std::string_view(c.body).substr(at, 100000));
    if (res == FormReader::Result::more) res = r.finish();
    ASSERT_EQ(res, FormReader::Result::done) << c.what;
    std::vector<Upload> ups = r.take_uploads();
    ASSERT_FALSE(ups.empty()) << c.what;
    auto pa = with_upload(ups[0].id);
    ASSERT_TRUE(pa) << c.what;
    EXPECT_TRUE(slurp(*pa) == big) << c.what;
    struct stat st{};
    ASSERT_EQ(::stat(pa->c_str(), &st), 0);
    const auto blk = static_cast<std::uint64_t>(st.st_blksize);
    EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, (big.size() + blk - 1) / blk * blk) << c.what;
    std::vector<std::uint64_t> ids;
    for (const auto& u : ups) ids.push_back(u.id);
    release_uploads(ids);
  }
  EXPECT_EQ(spool_files(), 0u);
}

TEST_F(FormReaderTest, DroppedHalfWayDeletesWhatItWrote) {
  {
    FormReader r("B", 1 << 20);
    ASSERT_EQ(r.feed(part("name=\"a\"; filename=\"x\"", "done") + part("name=\"b\"; filename=\"y\"", "")),
              FormReader::Result::more);
    ASSERT_EQ(r.feed("half of the second file"), FormReader::Result::more);
    EXPECT_EQ(spool_files(), 2u);
  }
  EXPECT_EQ(spool_files(), 0u);
}

TEST_F(FormReaderTest, SpoolFileNeverReplacesAnExistingEntry) {
  auto dir = prepare_spool_dir(upload_spool_dir());
  ASSERT_TRUE(dir);
  std::uint64_t id = next_upload_id();
  fs::path planted = *dir / ("part-" + std::to_string(id + 1));
  fs::create_symlink("/etc/passwd", planted);
  auto f = create_spool_file(id + 1);
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().find(planted.string() + ": "), std::string::npos);
}

}  // namespace
}  // namespace tessaran

namespace tessaran {
namespace {

// A spool that cannot be made (the temporary directory is no place for
// it) is the server's failure, told apart from a malformed body, and its
// answer names no path.
TEST_F(FormReaderTest, SpoolFailureIsStorageNotTheBody) {
  ::setenv("TMPDIR", "/proc/self/no-such-place", 1);
  std::string body = part("name=\"f\"; filename=\"a.bin\"", "data") + "--B--\r\n";
  FormReader r("B", 1 << 20);
  EXPECT_EQ(r.feed(body), FormReader::Result::failed);
  EXPECT_TRUE(r.storage_failed());
  EXPECT_NE(r.failure().find("/proc/self/no-such-place"), std::string::npos) << r.failure();
  HttpResponse a = insufficient_storage("an upload could not be spooled: " + r.failure());
  EXPECT_EQ(a.status, 507);
  ASSERT_TRUE(a.header("x-fault-id"));
  EXPECT_EQ(a.body, "{\"detail\": \"the upload could not be stored\", \"id\": \"" + *a.header("x-fault-id") + "\"}");
  // A body at fault (past its limit) is not the disk's.
  FormReader bad("B", 10);
  EXPECT_EQ(bad.feed(part("name=\"t\"", std::string(100, 'x'))), FormReader::Result::failed);
  EXPECT_FALSE(bad.storage_failed());
}

}  // namespace
}  // namespace tessaran
