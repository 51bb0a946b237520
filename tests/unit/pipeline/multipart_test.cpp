// The multipart reader: parts, names, file names and types; failures told
// apart; and the same result however the body is split into pieces.
#include "pipeline/multipart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tessaran {
namespace {

struct Recorded {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
  std::string data;
  bool ended = false;
  bool operator==(const Recorded&) const = default;
};

struct Recorder : MultipartSink {
  std::vector<Recorded> parts;
  std::size_t stop_after_parts = SIZE_MAX;
  bool on_part(PartHead h) override {
    if (parts.size() >= stop_after_parts) return false;
    parts.push_back({h.name, h.filename, h.content_type, "", false});
    return true;
  }
  bool on_data(std::string_view b) override {
    EXPECT_FALSE(parts.empty());
    EXPECT_FALSE(b.empty());
    parts.back().data.append(b);
    return true;
  }
  bool on_part_end() override {
    parts.back().ended = true;
    return true;
  }
};

using Status = MultipartReader::Status;

// Feeds the body in the given pieces, then ends it.
Status read_pieces(const std::vector<std::string_view>& pieces, Recorder& rec, std::string* error = nullptr) {
  MultipartReader r("XyZ");
  Status s = Status::need_more;
  for (auto p : pieces) {
    s = r.feed(p, rec);
    if (s != Status::need_more) break;
  }
  if (s == Status::need_more) s = r.finish();
  if (error) *error = r.error();
  return s;
}

const std::string kBinary("\r\n\r\n--Xy\0\r\r\n-bytes", 18);

const std::string kForm =
    std::string("preamble to ignore\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "hello\r\n--XyQ not yet\r\n"
    "--XyZ  \r\n"
    "content-disposition: form-data; name=\"f\"; filename=\"C:\\dir\\a \\\"b\\\".bin\"\r\n"
    "Content-Type: application/x-thing\r\n"
    "\r\n") + kBinary + "\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; filename=\"\"\r\n"
    "\r\n"
    "\r\n"
    "--XyZ\r\n"
    "\r\n"
    "no head\r\n"
    "--XyZ--\r\nepilogue --XyZ junk";

const std::vector<Recorded> kFormParts = {
    {"title", std::nullopt, std::nullopt, "hello\r\n--XyQ not yet", true},
    {"f", "C:\\dir\\a \"b\".bin", "application/x-thing", kBinary, true},
    {"", "", std::nullopt, "", true},
    {"", std::nullopt, std::nullopt, "no head", true},
};

TEST(Multipart, ReadsPartsNamesFileNamesAndTypes) {
  Recorder rec;
  EXPECT_EQ(read_pieces({kForm}, rec), Status::done);
  EXPECT_EQ(rec.parts, kFormParts);
}

TEST(Multipart, SameResultSplitAtEveryByte) {
  for (std::size_t cut = 0; cut <= kForm.size(); ++cut) {
    Recorder rec;
    std::string_view all = kForm;
    ASSERT_EQ(read_pieces({all.substr(0, cut), all.substr(cut)}, rec), Status::done) << cut;
    ASSERT_EQ(rec.parts, kFormParts) << cut;
  }
  Recorder rec;
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < kForm.size(); ++i) bytes.push_back(std::string_view(kForm).substr(i, 1));
  EXPECT_EQ(read_pieces(bytes, rec), Status::done);
  EXPECT_EQ(rec.parts, kFormParts);
}

TEST(Multipart, FailuresAreToldApart) {
  struct Case {
    std::string body;
    Status want;
  };
  const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n";
  const std::vector<Case> cases = {
      {head + "half of the dat", Status::ended_early},
      {head + "data\r\n--XyZ", Status::malformed},
      {head + "data\r\n--XyZ\r\n", Status::malformed},
      {head + "data\r\n--XyZ\r\nContent-Type: x", Status::malformed},
      {head + "data\r\n--XyZx\r\n", Status::malformed},  // the boundary may not start data
      {head + "data\r\n--XyQ\r\n", Status::ended_early},   // not a delimiter: still data
      {"--XyZ\r\nno colon here\r\n\r\ndata\r\n--XyZ--", Status::malformed},
      {"--XyZ\r\n folded: x\r\n\r\ndata\r\n--XyZ--", Status::malformed},
      {"--XyZ\r\nContent-Disposition: form-data; name=\"open\r\n\r\nx\r\n--XyZ--", Status::malformed},
      {"--XyZ junk\r\n\r\nx\r\n--XyZ--", Status::malformed},
      {"no boundary at all", Status::malformed},
      {"", Status::malformed},
      {"--XyZ\r\n" + std::string(kMaxPartHead + 10, 'a'), Status::malformed},
  };
  for (const auto& c : cases) {
    for (std::size_t cut = 0; cut <= c.body.size(); cut += 1 + c.body.size() / 64) {
      Recorder rec;
      std::string_view all = c.body;
      EXPECT_EQ(read_pieces({all.substr(0, cut), all.substr(cut)}, rec), c.want) << c.body << " cut " << cut;
    }
  }
}

TEST(Multipart, ErrorTextsSayWhere) {
  Recorder rec;
  std::string why;
  EXPECT_EQ(read_pieces({"--XyZ\r\n\r\nabc"}, rec, &why), Status::ended_early);
  EXPECT_EQ(why, "the body ended inside a part");
  EXPECT_EQ(read_pieces({"--XyZ\r\n\r\nabc\r\n--XyZ?"}, rec, &why), Status::malformed);
  EXPECT_EQ(why, "a boundary is not followed by a line break");
}

TEST(Multipart, SinkStopsTheReader) {
  Recorder rec;
  rec.stop_after_parts = 1;
  EXPECT_EQ(read_pieces({kForm}, rec), Status::stopped);
  EXPECT_EQ(rec.parts.size(), 1u);
}

TEST(Multipart, HoldsBackOnlyAPossibleDelimiter) {
  // A large part fed in pieces reaches the sink as it arrives.
  MultipartReader r("XyZ");
  Recorder rec;
  ASSERT_EQ(r.feed("--XyZ\r\n\r\n", rec), Status::need_more);
  std::string piece(65536, 'q');
  for (int i = 0; i < 32; ++i) ASSERT_EQ(r.feed(piece, rec), Status::need_more);
  ASSERT_EQ(rec.parts.size(), 1u);
  EXPECT_EQ(rec.parts[0].data.size(), 32u * 65536);
  ASSERT_EQ(r.feed("ab\r\n--X", rec), Status::need_more);
  EXPECT_EQ(rec.parts[0].data.size(), 32u * 65536 + 2);
  EXPECT_EQ(r.feed("yZ--", rec), Status::done);
  EXPECT_TRUE(rec.parts[0].ended);
}

// A browser-like long boundary, near-delimiters in the data at every
// offset of a piece, a file larger than any read: each piece size from a
// byte up to past a whole delimiter, and read-buffer sizes, gives the
// same parts as the whole body at once.
TEST(Multipart, SameResultForEveryPieceSize) {
  const std::string boundary = "----------------------------" + std::string("3f9a0c1d2e4b5a69");
  const std::string delim = "\r\n--" + boundary;
  std::string file;
  for (std::size_t i = 0; file.size() < 70000; ++i) {
    file += std::string(i % 97, static_cast<char>('a' + i % 26));
    file += delim.substr(0, 1 + i % (delim.size() - 1));  // a delimiter cut short
    if (i % 5 == 0) file += "\r";
  }
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n" +
                           "\r\n--" + boundary.substr(0, 20) + "\r\n--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big.bin\"\r\n"
                           "Content-Type: application/octet-stream\r\n\r\n" +
                           file + "\r\n--" + boundary + "--\r\n";
  const std::vector<Recorded> want = {
      {"t", std::nullopt, std::nullopt, "\r\n--" + boundary.substr(0, 20), true},
      {"f", "big.bin", "application/octet-stream", file, true},
  };
  std::vector<std::size_t> sizes;
  for (std::size_t n = 1; n <= delim.size() + 12; ++n) sizes.push_back(n);
  for (std::size_t n : {97u, 511u, 4093u, 16384u, 65535u, 65536u, 65537u}) sizes.push_back(n);
  for (std::size_t n : sizes) {
    MultipartReader r(boundary);
    Recorder rec;
    Status s = Status::need_more;
    for (std::size_t at = 0; at < body.size() && s == Status::need_more; at += n)
      s = r.feed(std::string_view(body).substr(at, n), rec);
    if (s == Status::need_more) s = r.finish();
    ASSERT_EQ(s, Status::done) << "piece size " << n;
    ASSERT_EQ(rec.parts, want) << "piece size " << n;
  }
}

// Data holding the delimiter with one byte changed (first, second, one in
// the middle, last) is data, next to the real delimiter and at a piece's
// very end; the part ends only at the whole delimiter.
TEST(Multipart, DelimiterWithOneByteOffIsData) {
  const std::string boundary = "----------------------------d74496d66958873e";
  const std::string delim = "\r\n--" + boundary;
  std::string file(5000, '\x7f');
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, delim.size() / 2, delim.size() - 1}) {
    std::string near = delim;
    near[at] ^= 0x20;
    file += near + std::string(at % 7, '\r') + near;
  }
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\n" +
                           file + delim + "--\r\n";
  for (std::size_t n : {body.size(), std::size_t{4096}, delim.size() - 1, std::size_t{7}}) {
    MultipartReader r(boundary);
    Recorder rec;
    Status s = Status::need_more;
    for (std::size_t at = 0; at < body.size() && s == Status::need_more; at += n)
      s = r.feed(std::string_view(body).substr(at, n), rec);
    ASSERT_EQ(s, Status::done) << "piece size " << n;
    ASSERT_EQ(rec.parts.size(), 1u);
    EXPECT_EQ(rec.parts[0].data, file) << "piece size " << n;
    EXPECT_TRUE(rec.parts[0].ended);
  }
}

// The delimiter found at every offset from the data's start (across the
// search's 32- and 64-byte steps and its tail), after decoys that share its first
// and last bytes but differ in one byte inside (next to either end or in
// the middle), a few bytes apart or overlapping it, for boundaries from the
// shortest to the longest. The body lies in a buffer of its exact size, so
// a read past its end shows under the address sanitizer.
TEST(Multipart, DelimiterFoundAtEveryOffsetPastDecoys) {
  for (std::size_t blen : {std::size_t{1}, std::size_t{2}, std::size_t{11}, std::size_t{12}, std::size_t{13},
                           std::size_t{70}, kMaxBoundary}) {
    std::string boundary;
    for (std::size_t i = 0; i < blen; ++i) boundary += static_cast<char>('A' + i % 23);
    const std::string delim = "\r\n--" + boundary;
    const std::string head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n";
    for (std::size_t changed : {std::size_t{1}, delim.size() / 2, delim.size() - 2}) {
      std::string decoy = delim;
      decoy[changed] = '#';
      for (std::size_t offset = 0; offset < 140; ++offset) {
        for (std::size_t gap : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{17}}) {
          std::string data(offset, '\r');
          data += decoy + std::string(gap, delim.back()) + decoy.substr(0, decoy.size() - 1);
          const std::string body = head + data + delim;
          auto exact = std::make_unique<char[]>(body.size());
          std::memcpy(exact.get(), body.data(), body.size());
          Recorder rec;
          MultipartReader r(boundary);
          ASSERT_EQ(r.feed(std::string_view(exact.get(), body.size()), rec), Status::need_more);
          ASSERT_EQ(r.feed("--", rec), Status::done);
          ASSERT_EQ(rec.parts.size(), 1u);
          EXPECT_EQ(rec.parts[0].data, data) << blen << " " << changed << " " << offset << " " << gap;
        }
      }
    }
  }
}

// Every search this CPU can run gives what a plain find gives: the first
// of several delimiters, one at every offset of the steps and the tail, or
// none among decoys that differ in one byte, the hay cut at every length
// around the steps from a buffer of its exact size.
TEST(Multipart, EverySearchAgreesWithAPlainFind) {
  using Search = std::size_t (*)(std::string_view, std::string_view);
  std::vector<std::pair<const char*, Search>> searches = {{"plain", multipart_detail::find_delimiter_plain}};
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) searches.emplace_back("avx2", multipart_detail::find_delimiter_avx2);
  if (__builtin_cpu_supports("avx512bw")) searches.emplace_back("avx512", multipart_detail::find_delimiter_avx512);
#endif
  for (std::size_t blen : {std::size_t{1}, std::size_t{25}, std::size_t{61}, kMaxBoundary}) {
    std::string boundary;
    for (std::size_t i = 0; i < blen; ++i) boundary += static_cast<char>('a' + i % 19);
    const std::string delim = "\r\n--" + boundary;
    std::string decoy = delim;
    decoy[delim.size() / 2] ^= 1;
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{63},
                           std::size_t{64}, std::size_t{65}, std::size_t{127}, std::size_t{200}, std::size_t{333}}) {
      for (std::size_t len : {at + delim.size(), at + delim.size() + 1, at + delim.size() + 63, std::size_t{600}}) {
        std::string hay;
        for (std::size_t i = 0; hay.size() < len; ++i) hay += static_cast<char>(i * 131 % 251);
        for (std::size_t d = 3; d + decoy.size() <= hay.size(); d += 97) hay.replace(d, decoy.size(), decoy);
        for (int copies = 0; copies < 2; ++copies) {
          // The delimiter at `at` (if it fits), and a second one after it.
          const std::size_t put = at + static_cast<std::size_t>(copies) * (delim.size() + 5);
          if (put + delim.size() <= hay.size()) hay.replace(put, delim.size(), delim);
          auto exact = std::make_unique<char[]>(hay.size());
          std::memcpy(exact.get(), hay.data(), hay.size());
          const std::string_view view(exact.get(), hay.size());
          for (std::size_t cut = view.size() > 70 ? view.size() - 70 : 0; cut <= view.size(); ++cut)
            for (const auto& [name, search] : searches)
              ASSERT_EQ(search(view.substr(0, cut), delim), view.substr(0, cut).find(delim))
                  << name << " blen " << blen << " at " << at << " len " << len << " cut " << cut;
        }
      }
    }
  }
}

TEST(Multipart, UsableBoundaries) {
  EXPECT_TRUE(usable_boundary("a"));
  EXPECT_TRUE(usable_boundary(std::string(kMaxBoundary, 'b')));
  EXPECT_FALSE(usable_boundary(""));
  EXPECT_FALSE(usable_boundary(std::string(kMaxBoundary + 1, 'b')));
  EXPECT_FALSE(usable_boundary("a\r\nb"));
}

}  // namespace
}  // namespace tessaran
