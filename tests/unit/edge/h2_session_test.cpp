#include "edge/h2.h"

#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace tessaran;

namespace {

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, const std::string& payload) {
  std::string f;
  std::size_t n = payload.size();
  f += static_cast<char>(n >> 16);
  f += static_cast<char>(n >> 8);
  f += static_cast<char>(n);
  f += static_cast<char>(type);
  f += static_cast<char>(flags);
  for (int shift : {24, 16, 8, 0}) f += static_cast<char>(stream >> shift);
  return f + payload;
}

// A request's HEADERS frame, every field a literal without indexing.
std::string request(std::uint32_t stream, const std::string& path, bool end_stream) {
  std::string block;
  const std::pair<std::string, std::string> fields[] = {
      {":method", "GET"}, {":scheme", "http"}, {":authority", "test"}, {":path", path}};
  for (const auto& [name, value] : fields) {
    block += '\0';
    block += static_cast<char>(name.size());
    block += name;
    block += static_cast<char>(value.size());
    block += value;
  }
  constexpr std::uint8_t kEndHeaders = 4, kEndStream = 1;
  return frame(1, kEndHeaders | (end_stream ? kEndStream : 0), stream, block);
}

struct Frame {
  std::uint8_t type;
  std::uint8_t flags;
  std::uint32_t stream;
  std::string payload;
};

std::vector<Frame> frames_of(const std::string& out) {
  std::vector<Frame> fs;
  std::size_t at = 0;
  while (at + 9 <= out.size()) {
    auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(out[at + i]); };
    std::size_t n = (std::size_t{b(0)} << 16) | (std::size_t{b(1)} << 8) | b(2);
    std::uint32_t id = ((std::uint32_t{b(5)} & 0x7f) << 24) | (std::uint32_t{b(6)} << 16) |
                       (std::uint32_t{b(7)} << 8) | b(8);
    fs.push_back({b(3), b(4), id, out.substr(at + 9, n)});
    at += 9 + n;
  }
  EXPECT_EQ(at, out.size());
  return fs;
}

// The DATA bytes of one stream, and whether its last frame ended it.
std::pair<std::string, bool> body_of(const std::vector<Frame>& fs, std::uint32_t stream) {
  std::string body;
  bool ended = false;
  for (const Frame& f : fs)
    if (f.type == 0 && f.stream == stream) {
      body += f.payload;
      ended = f.flags & 1;
    }
  return {body, ended};
}

std::string take(H2Session& s) {
  std::string out;
  EXPECT_TRUE(s.take_output(out, 1 << 20));
  return out;
}

}  // namespace

// An idle session gives its buffers back; the answers after that must be
// whole and right.
TEST(H2Session, IdleSessionGivesBackItsFrameBufferAndAnswersOnAfterwards) {
  std::string body;
  for (int i = 0; i < 12000; ++i) body += static_cast<char>('a' + i % 26);
  Service service = [&](HttpRequest& req) {
    HttpResponse r;
    r.headers.push_back({"content-type", "text/plain"});
    r.body = req.path() == "/big" ? body : "small";
    return r;
  };
  H2Session s(service, "127.0.0.1", 1000);
  std::string in = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, "") + request(1, "/big", true);
  ASSERT_TRUE(s.receive(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
  EXPECT_EQ(body_of(frames_of(take(s)), 1), std::make_pair(body, true));
  EXPECT_TRUE(s.release_idle());
  EXPECT_FALSE(s.release_idle());  // nothing was built into it since

  for (std::uint32_t id : {3u, 5u}) {
    std::string again = request(id, id == 3 ? "/big" : "/small", true);
    ASSERT_TRUE(s.receive(reinterpret_cast<const std::uint8_t*>(again.data()), again.size()));
    EXPECT_EQ(body_of(frames_of(take(s)), id), std::make_pair(id == 3 ? body : std::string("small"), true));
    EXPECT_TRUE(s.release_idle());
  }

  // A stream still open (its request not ended) keeps the buffer.
  std::string open = request(7, "/small", false);
  ASSERT_TRUE(s.receive(reinterpret_cast<const std::uint8_t*>(open.data()), open.size()));
  (void)take(s);
  EXPECT_FALSE(s.release_idle());
  std::string end = frame(0, 1, 7, "");
  ASSERT_TRUE(s.receive(reinterpret_cast<const std::uint8_t*>(end.data()), end.size()));
  EXPECT_EQ(body_of(frames_of(take(s)), 7), std::make_pair(std::string("small"), true));
  EXPECT_TRUE(s.release_idle());
}

// Answers whose client window stays shut are reset after the stall time and
// let their files go, also when the files share one open descriptor (as the
// static-file cache gives them), so descriptor counts cannot show it.
TEST(H2Session, StalledAnswersAreResetAndLetTheirSharedFileGo) {
  char name[] = "/tmp/tessaran-h2-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string bytes(100000, 'f');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  auto open = std::make_shared<FileBody>();
  open->fd = fd;
  open->length = bytes.size();
  Service service = [&](HttpRequest&) {
    HttpResponse r;
    r.file = FileBody::range_of(open, 0, bytes.size());
    return r;
  };
  H2Session s(service, "127.0.0.1", 1000);
  // The client's window lets 100 bytes of each answer out, then no more.
  std::string settings = frame(4, 0, 0, std::string("\x00\x04\x00\x00\x00\x64", 6));
  std::string in = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + settings;
  for (std::uint32_t id : {1u, 3u, 5u}) in += request(id, "/big.bin", true);
  ASSERT_TRUE(s.receive(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
  auto sent = frames_of(take(s));
  for (std::uint32_t id : {1u, 3u, 5u}) EXPECT_EQ(body_of(sent, id), std::make_pair(std::string(100, 'f'), false));
  EXPECT_EQ(open.use_count(), 4);  // each answer holds the file
  EXPECT_FALSE(s.release_idle());

  s.reset_stalled(std::chrono::steady_clock::now() + std::chrono::hours(1), std::chrono::seconds(10));
  std::vector<std::uint32_t> reset;
  for (const Frame& f : frames_of(take(s)))
    if (f.type == 3) reset.push_back(f.stream);
  EXPECT_EQ(reset, (std::vector<std::uint32_t>{1, 3, 5}));
  EXPECT_EQ(open.use_count(), 1);
  EXPECT_EQ(s.files_open(), 0u);
  EXPECT_TRUE(s.release_idle());
}

// A client that takes large frames gets file DATA frames past 16 KiB; the
// idle session then holds nothing of them, and the answers after it are whole.
TEST(H2Session, LargeFramesOfAFileAndTheirLargerFrameBufferGoBackWhenIdle) {
  char name[] = "/tmp/tessaran-h2-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string bytes;
  for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + (i * 7) % 26);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  auto open = std::make_shared<FileBody>();
  open->fd = fd;
  open->length = bytes.size();
  Service service = [&](HttpRequest&) {
    HttpResponse r;
    r.file = FileBody::range_of(open, 0, bytes.size());
    return r;
  };
  H2Session s(service, "127.0.0.1", 1000);
  // MAX_FRAME_SIZE 1 MiB and INITIAL_WINDOW_SIZE 1 MiB, the connection's window opened as far.
  std::string settings = frame(4, 0, 0, std::string("\x00\x05\x00\x10\x00\x00\x00\x04\x00\x10\x00\x00", 12));
  std::string window = frame(8, 0, 0, std::string("\x00\x10\x00\x00", 4));
  std::string in = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + settings + window;
  for (std::uint32_t id : {1u, 3u}) {
    in += request(id, "/f.bin", true);
    ASSERT_TRUE(s.receive(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
    in.clear();
    auto sent = frames_of(take(s));
    EXPECT_EQ(body_of(sent, id), std::make_pair(bytes, true));
    std::size_t largest = 0;
    for (const Frame& f : sent)
      if (f.type == 0) largest = std::max(largest, f.payload.size());
    EXPECT_GT(largest, 16384u);
    EXPECT_TRUE(s.release_idle());
    EXPECT_FALSE(s.release_idle());
    // The windows the answer used are given back for the next one.
    std::string inc("\x00\x04\x93\xe0", 4);  // 300,000
    in = frame(8, 0, 0, inc);
  }
}

// A file range whose bytes the cache holds is sent from memory: marked as
// spans for a driver that takes them (the bytes put back at the marks make
// the frames), copied into the output for one that does not. Bytes that do
// not cover the range are not used; the descriptor is read instead. The
// descriptor holds other bytes than memory, so each case shows its source.
TEST(H2Session, HeldFileBytesGoAsSpansOrCopiesAndOnlyWhenTheyCoverTheRange) {
  char name[] = "/tmp/tessaran-h2-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  const std::string on_disk(200000, 'd');
  ASSERT_EQ(::write(fd, on_disk.data(), on_disk.size()), static_cast<ssize_t>(on_disk.size()));
  std::string pattern;
  for (int i = 0; i < 200000; ++i) pattern += static_cast<char>('a' + (i * 11) % 26);
  struct Case {
    const char* what;
    std::size_t held;  // bytes in memory (0: none)
    std::uint64_t offset, length;
    bool spans;
    bool from_memory;
  };
  const Case cases[] = {
      {"whole, spans", 200000, 0, 200000, true, true},
      {"whole, copied", 200000, 0, 200000, false, true},
      {"middle range, spans", 200000, 12345, 100000, true, true},
      {"range past the held bytes", 50000, 40000, 20000, true, false},
      {"nothing held", 0, 0, 70000, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto open = std::make_shared<FileBody>();
    open->fd = ::dup(fd);  // closed with `open`
    open->length = on_disk.size();
    if (c.held) open->bytes = std::make_shared<const std::string>(pattern.substr(0, c.held));
    Service service = [&](HttpRequest&) {
      HttpResponse r;
      r.file = FileBody::range_of(open, c.offset, c.length);
      return r;
    };
    H2Session s(service, "127.0.0.1", 1000);
    // Windows of 1 MiB, so the whole answer goes in one take.
    std::string settings = frame(4, 0, 0, std::string("\x00\x04\x00\x10\x00\x00", 6));
    std::string window = frame(8, 0, 0, std::string("\x00\x10\x00\x00", 4));
    std::string in = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + settings + window + request(1, "/f.bin", true);
    ASSERT_TRUE(s.receive(reinterpret_cast<const std::uint8_t*>(in.data()), in.size()));
    std::string out;
    std::vector<H2FileSpan> spans;
    ASSERT_TRUE(s.take_output(out, 1 << 20, c.spans ? &spans : nullptr));
    EXPECT_EQ(!spans.empty(), c.spans && c.from_memory);
    std::string whole;
    std::size_t at = 0;
    for (const H2FileSpan& sp : spans) {
      ASSERT_GE(sp.at, at);
      whole.append(out, at, sp.at - at);
      whole.append(sp.data, sp.length);
      at = sp.at;
    }
    whole.append(out, at);
    const std::string& source = c.from_memory ? pattern : on_disk;
    EXPECT_EQ(body_of(frames_of(whole), 1), std::make_pair(source.substr(c.offset, c.length), true));
  }
  ::close(fd);
}

namespace {

const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

bool feed(H2Session& s, const std::string& in) {
  return s.receive(reinterpret_cast<const std::uint8_t*>(in.data()), in.size());
}

std::string u32(std::uint32_t v) {
  std::string b;
  for (int shift : {24, 16, 8, 0}) b += static_cast<char>(v >> shift);
  return b;
}

// A request head of literal fields, without END_STREAM.
std::string head(std::uint32_t stream, const std::string& method, const std::string& path,
                 const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::string block;
  std::vector<std::pair<std::string, std::string>> fields = {
      {":method", method}, {":scheme", "http"}, {":authority", "test"}, {":path", path}};
  fields.insert(fields.end(), extra.begin(), extra.end());
  for (const auto& [name, value] : fields) {
    block += '\0';
    block += static_cast<char>(name.size());
    block += name;
    block += static_cast<char>(value.size());
    block += value;
  }
  return frame(1, 4, stream, block);
}

}  // namespace

TEST(H2Session, AWrongPrefaceEndsTheConnectionWithProtocolError) {
  Service service = [](HttpRequest&) { return HttpResponse{}; };
  for (const std::string& in : {std::string("PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n"), std::string("GET / HTTP/1.1\r\n")}) {
    H2Session s(service, "127.0.0.1", 1000);
    EXPECT_FALSE(feed(s, in));
    auto fs = frames_of(take(s));
    ASSERT_EQ(fs.size(), 1u);
    EXPECT_EQ(fs[0].type, 7);
    EXPECT_EQ(fs[0].payload.substr(4), u32(1));
    EXPECT_FALSE(s.alive());
  }
}

// A body in padded DATA frames, cut anywhere by the reads, arrives whole and
// without its padding; the windows are ours from the first frames (1 MiB a
// stream, SETTINGS; 4 MiB the connection, one WINDOW_UPDATE), and what the
// body used of both is given back in steps of half a window at least.
TEST(H2Session, PaddedBodyCutByReadsArrivesWholeAndItsWindowsComeBack) {
  struct Collect : BodyReader {
    std::string* got;
    explicit Collect(std::string* g) : got(g) {}
    bool feed(std::string_view bytes) override {
      got->append(bytes);
      return true;
    }
    Abandon answer(End, Reply reply) override {
      HttpResponse r;
      r.body = "ok";
      reply(std::move(r));
      return {};
    }
  };
  std::string got;
  Service service = [&](HttpRequest& req) {
    got = req.body;
    HttpResponse r;
    r.read_body = std::make_shared<Collect>(&got);
    return r;
  };
  std::string body;
  for (int i = 0; i < 2600000; ++i) body += static_cast<char>('a' + i % 26 + i / 100000 % 3);
  std::string in = kPreface + frame(4, 0, 0, "") +
                   head(1, "POST", "/up", {{"content-length", std::to_string(body.size())}});
  std::size_t flow = 0;
  for (std::size_t at = 0; at < body.size(); at += 10000) {
    const std::size_t pad = at / 100;  // every padding length
    std::string payload = static_cast<char>(pad % 256) + body.substr(at, 10000) + std::string(pad % 256, '\0');
    flow += payload.size();
    in += frame(0, at + 10000 >= body.size() ? 1 | 8 : 8, 1, payload);
  }
  H2Session s(service, "127.0.0.1", 1000);
  std::string out;
  for (std::size_t at = 0; at < in.size(); at += 7777) {
    ASSERT_TRUE(feed(s, in.substr(at, 7777)));
    ASSERT_TRUE(s.take_output(out, 1 << 20));
  }
  EXPECT_TRUE(got == body);
  EXPECT_EQ(got.size(), body.size());
  auto fs = frames_of(out);
  ASSERT_GE(fs.size(), 2u);
  auto u32_at = [](const std::string& p, std::size_t i) {
    return (std::uint32_t{static_cast<std::uint8_t>(p[i])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(p[i + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(p[i + 2])} << 8) | static_cast<std::uint8_t>(p[i + 3]);
  };
  // Our SETTINGS first, with the stream window; then the connection's raise.
  ASSERT_EQ(fs[0].type, 4);
  std::optional<std::uint32_t> initial;
  for (std::size_t i = 0; i + 6 <= fs[0].payload.size(); i += 6)
    if (fs[0].payload[i] == 0 && fs[0].payload[i + 1] == 4) initial = u32_at(fs[0].payload, i + 2);
  EXPECT_EQ(initial, std::optional<std::uint32_t>(1u << 20));
  ASSERT_EQ(fs[1].type, 8);
  EXPECT_EQ(fs[1].stream, 0u);
  EXPECT_EQ(u32_at(fs[1].payload, 0), (4u << 20) - 65535u);
  std::uint64_t conn_back = 0, stream_back = 0;
  for (std::size_t i = 2; i < fs.size(); ++i) {
    if (fs[i].type != 8) continue;
    const std::uint32_t n = u32_at(fs[i].payload, 0);
    EXPECT_GE(n, fs[i].stream == 0 ? 2u << 20 : 1u << 19);
    (fs[i].stream == 0 ? conn_back : stream_back) += n;
  }
  // Never more than was used, and all of it but less than half a window
  // (the stream's, less its last frame too, which ends it).
  EXPECT_LE(conn_back, flow);
  EXPECT_GT(conn_back + (2u << 20), flow);
  EXPECT_LE(stream_back, flow);
  EXPECT_GT(stream_back + (1u << 19) + 10000 + 256, flow);
  EXPECT_EQ(body_of(fs, 1), std::make_pair(std::string("ok"), true));
}

// The client's window moves with SETTINGS as well as WINDOW_UPDATE: a
// smaller initial window takes its difference from open streams, which may
// go below zero, and only what the updates bring back above it is sent.
TEST(H2Session, WindowsFollowSettingsChangesOfOpenStreams) {
  std::string body(1000, 'w');
  Service service = [&](HttpRequest&) {
    HttpResponse r;
    r.body = body;
    return r;
  };
  H2Session s(service, "127.0.0.1", 1000);
  ASSERT_TRUE(feed(s, kPreface + frame(4, 0, 0, std::string("\x00\x04", 2) + u32(100)) + request(1, "/w", true)));
  EXPECT_EQ(body_of(frames_of(take(s)), 1).first.size(), 100u);
  ASSERT_TRUE(feed(s, frame(4, 0, 0, std::string("\x00\x04", 2) + u32(50))));  // window now -50
  ASSERT_TRUE(feed(s, frame(8, 0, 1, u32(80))));
  EXPECT_EQ(body_of(frames_of(take(s)), 1).first.size(), 30u);
  ASSERT_TRUE(feed(s, frame(8, 0, 1, u32(2000))));
  auto rest = body_of(frames_of(take(s)), 1);
  EXPECT_EQ(rest.first.size(), 870u);
  EXPECT_TRUE(rest.second);
  // The connection's window: 65,535 less the 1,000 bytes sent; a step past 2^31-1 is an error.
  EXPECT_FALSE(feed(s, frame(8, 0, 0, u32(0x7fffffff - 64535 + 1))));
  auto fs = frames_of(take(s));
  ASSERT_FALSE(fs.empty());
  EXPECT_EQ(fs.back().type, 7);
  EXPECT_EQ(fs.back().payload.substr(4), u32(3));  // FLOW_CONTROL_ERROR
}

// An answer head larger than the client's frame size goes out as HEADERS
// and CONTINUATION frames, its body after them.
TEST(H2Session, LargeAnswerHeadsAreSplitIntoContinuations) {
  Service service = [&](HttpRequest&) {
    HttpResponse r;
    for (int i = 0; i < 5; ++i) r.headers.push_back({"x-big-" + std::to_string(i), std::string(8000, 'a' + i)});
    r.body = "after";
    return r;
  };
  H2Session s(service, "127.0.0.1", 1000);
  ASSERT_TRUE(feed(s, kPreface + frame(4, 0, 0, "") + request(1, "/h", true)));
  std::vector<std::uint8_t> kinds;
  std::vector<bool> end_headers;
  auto fs = frames_of(take(s));
  for (const Frame& f : fs)
    if (f.stream == 1) {
      kinds.push_back(f.type);
      EXPECT_LE(f.payload.size(), 16384u);
      if (f.type != 0) end_headers.push_back(f.flags & 4);
    }
  ASSERT_FALSE(end_headers.empty());
  for (std::size_t i = 0; i < end_headers.size(); ++i) EXPECT_EQ(end_headers[i], i + 1 == end_headers.size());
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ(kinds.front(), 1);
  for (std::size_t i = 1; i + 1 < kinds.size(); ++i) EXPECT_EQ(kinds[i], 9);
  EXPECT_EQ(kinds.back(), 0);
  EXPECT_EQ(body_of(fs, 1), std::make_pair(std::string("after"), true));
}

// Trailers end the request like END_STREAM on DATA; a content-length that
// the DATA does not match resets the stream and spares the service.
TEST(H2Session, TrailersEndTheRequestAndAWrongLengthResetsIt) {
  int calls = 0;
  std::string got;
  Service service = [&](HttpRequest& req) {
    ++calls;
    got = req.body;
    HttpResponse r;
    r.body = "done";
    return r;
  };
  H2Session s(service, "127.0.0.1", 1000);
  std::string trailers = frame(1, 4 | 1, 1, std::string("\x00\x05x-sum\x01" "1", 9));
  ASSERT_TRUE(feed(s, kPreface + frame(4, 0, 0, "") + head(1, "POST", "/t", {{"content-length", "5"}}) +
                          frame(0, 0, 1, "hello") + trailers));
  auto fs = frames_of(take(s));
  EXPECT_EQ(body_of(fs, 1), std::make_pair(std::string("done"), true));
  EXPECT_EQ(got, "hello");
  ASSERT_TRUE(feed(s, head(3, "POST", "/t", {{"content-length", "4"}}) + frame(0, 1, 3, "hello")));
  bool reset = false;
  for (const Frame& f : frames_of(take(s)))
    if (f.type == 3 && f.stream == 3) reset = f.payload == u32(1);
  EXPECT_TRUE(reset);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.open_streams(), 0u);
}

// A content-length that is not a plain count of at most 18 digits (one
// that long would overflow the count as it is read) resets its stream with
// PROTOCOL_ERROR before the service sees it.
TEST(H2Session, MalformedContentLengthsResetTheStream) {
  const char* cases[] = {"", "-1", "+5", "5 ", "0x10", "1234567890123456789",
                         "99999999999999999999999999999999"};
  for (const char* value : cases) {
    int calls = 0;
    Service service = [&](HttpRequest&) {
      ++calls;
      return HttpResponse{};
    };
    H2Session s(service, "127.0.0.1", 1000);
    ASSERT_TRUE(feed(s, kPreface + frame(4, 0, 0, "") + head(1, "POST", "/t", {{"content-length", value}}) +
                            frame(0, 1, 1, "hello")));
    // The first reset is the head's; the DATA after it meets a closed stream.
    std::vector<std::string> resets;
    for (const Frame& f : frames_of(take(s)))
      if (f.type == 3 && f.stream == 1) resets.push_back(f.payload);
    ASSERT_FALSE(resets.empty()) << value;
    EXPECT_EQ(resets.front(), u32(1)) << value;
    EXPECT_EQ(calls, 0) << value;
  }
}

namespace {

// The fields of every answer head in `out`, decoded in order by one client
// decoder whose table the client limited to `table` bytes.
std::vector<std::vector<std::pair<std::string, std::string>>> answer_heads(const std::string& out, std::size_t table) {
  nghttp2_hd_inflater* dec = nullptr;
  EXPECT_EQ(nghttp2_hd_inflate_new(&dec), 0);
  EXPECT_EQ(nghttp2_hd_inflate_change_table_size(dec, table), 0);
  std::vector<std::vector<std::pair<std::string, std::string>>> heads;
  for (const Frame& f : frames_of(out)) {
    if (f.type != 1) continue;
    EXPECT_TRUE(f.flags & 4);  // small heads: one frame each
    heads.emplace_back();
    auto* in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(f.payload.data()));
    std::size_t n = f.payload.size();
    for (;;) {
      nghttp2_nv nv;
      int flags = 0;
      ssize_t rv = nghttp2_hd_inflate_hd2(dec, &nv, &flags, in, n, 1);
      if (rv < 0) {
        ADD_FAILURE() << "the answer head does not decode: " << rv;
        break;
      }
      in += rv;
      n -= static_cast<std::size_t>(rv);
      if (flags & NGHTTP2_HD_INFLATE_EMIT)
        heads.back().emplace_back(std::string(reinterpret_cast<char*>(nv.name), nv.namelen),
                                  std::string(reinterpret_cast<char*>(nv.value), nv.valuelen));
      if (flags & NGHTTP2_HD_INFLATE_FINAL) {
        nghttp2_hd_inflate_end_headers(dec);
        break;
      }
    }
  }
  nghttp2_hd_inflate_del(dec);
  return heads;
}

}  // namespace

// Answer heads decode for a client of the default table and for one that
// allows no table at all (whose decoder refuses a block that does not say
// the table was made smaller), over several answers of one connection.
TEST(H2Session, AnswerHeadsDecodeWhateverTableTheClientAllows) {
  int n = 0;
  Service service = [&](HttpRequest&) {
    HttpResponse r;
    r.headers.push_back({"content-type", "text/plain"});
    r.headers.push_back({"x-count", std::to_string(++n)});
    r.body = "x";
    return r;
  };
  for (std::uint32_t table : {4096u, 0u}) {
    SCOPED_TRACE(table);
    H2Session s(service, "127.0.0.1", 1000);
    std::string settings = table == 4096 ? "" : std::string("\x00\x01", 2) + u32(table);
    std::string in = kPreface + frame(4, 0, 0, settings);
    for (std::uint32_t id : {1u, 3u, 5u}) in += request(id, "/a", true);
    ASSERT_TRUE(feed(s, in));
    std::string out = take(s);
    ASSERT_TRUE(s.release_idle());
    ASSERT_TRUE(feed(s, request(7, "/a", true)));
    out += take(s);
    auto heads = answer_heads(out, table);
    ASSERT_EQ(heads.size(), 4u);
    for (const auto& h : heads) {
      ASSERT_GE(h.size(), 4u);
      EXPECT_EQ(h[0], std::make_pair(std::string(":status"), std::string("200")));
      EXPECT_EQ(h[1], std::make_pair(std::string("content-type"), std::string("text/plain")));
      EXPECT_EQ(h[3], std::make_pair(std::string("content-length"), std::string("1")));
    }
    EXPECT_EQ(heads[3][2].second, std::to_string(n));
  }
}

// Answers that repeat an earlier head are encoded from what the encoder gave
// before, as long as that left its table alone; every head must still read
// back as the service gave it, through fields the encoder does not index
// (etag, x-request-id), values too long for a one-byte length, heads that add
// to the table or evict from it (a small table), and a table dropped while idle.
TEST(H2Session, RepeatedAnswerHeadsReadBackAcrossTableChanges) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  int varying = 0;
  auto fields_for = [&](const std::string& path) -> Fields {
    if (path == "/a") return {{"content-type", "text/html"}, {"etag", "\"6b2-400\""}, {"x-request-id", "r-1"}};
    if (path == "/b") return {{"content-type", "text/css"}, {"x-long", std::string(300, 'v')}};
    return {{"x-new", std::string(150, 'w') + std::to_string(++varying)}};
  };
  Service service = [&](HttpRequest& req) {
    HttpResponse r;
    for (auto& [n, v] : fields_for(req.target)) r.headers.push_back({n, v});
    r.body = "x";
    return r;
  };
  const std::vector<std::string> paths = {"/a", "/a", "/b", "/a", "/c", "/a", "/a", "/b", "/b", "/c", "/a", "/b"};
  for (std::uint32_t table : {4096u, 256u}) {
    SCOPED_TRACE(table);
    varying = 0;
    H2Session s(service, "127.0.0.1", 1000);
    std::string settings = table == 4096 ? "" : std::string("\x00\x01", 2) + u32(table);
    ASSERT_TRUE(feed(s, kPreface + frame(4, 0, 0, settings)));
    std::string out;
    std::uint32_t id = 1;
    for (std::size_t i = 0; i < paths.size(); ++i, id += 2) {
      if (i == 7) {
        out += take(s);
        ASSERT_TRUE(s.release_idle());
      }
      ASSERT_TRUE(feed(s, request(id, paths[i], true)));
      out += take(s);
    }
    auto heads = answer_heads(out, table);
    ASSERT_EQ(heads.size(), paths.size());
    varying = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(i);
      Fields want = {{":status", "200"}};
      for (auto& f : fields_for(paths[i])) want.push_back(f);
      want.push_back({"content-length", "1"});
      EXPECT_EQ(heads[i], want);
    }
  }
}

// Fields the client put in its table stay there while the connection idles:
// a later block that refers to them by index still reads them.
TEST(H2Session, TheClientsTableOutlivesAnIdleConnection) {
  std::vector<std::string> seen;
  Service service = [&](HttpRequest& req) {
    const std::string* v = find_header(req.headers, "x-kept");
    seen.push_back(v ? *v : "");
    HttpResponse r;
    r.body = "x";
    return r;
  };
  H2Session s(service, "127.0.0.1", 1000);
  // Literal with incremental indexing, new name: x-kept: yes (dynamic index 62).
  std::string indexed = std::string("\x40\x06x-kept\x03yes", 12);
  std::string fixed = std::string("\x82\x86\x84", 3) + std::string("\x41\x04test", 6);  // GET http / :authority
  ASSERT_TRUE(feed(s, kPreface + frame(4, 0, 0, "") + frame(1, 5, 1, fixed + indexed)));
  (void)take(s);
  EXPECT_TRUE(s.release_idle());
  // The newest entry is 62: x-kept, then :authority at 63.
  ASSERT_TRUE(feed(s, frame(1, 5, 3, std::string("\x82\x86\x84\xbf\xbe", 5))));
  (void)take(s);
  EXPECT_EQ(seen, (std::vector<std::string>{"yes", "yes"}));
}

// The stall timer may reset a stream between the HEADERS and CONTINUATION
// frames of its head: the rest of the block is still read (the client's
// table depends on it) but belongs to no stream, and the connection serves on.
TEST(H2Session, AStreamResetInTheMiddleOfItsHeadLeavesTheBlockToTheTable) {
  int calls = 0;
  std::string seen;
  Service service = [&](HttpRequest& req) {
    ++calls;
    const std::string* host = find_header(req.headers, "host");
    const std::string* xa = find_header(req.headers, "x-a");
    seen = (host ? *host : "") + "," + (xa ? *xa : "");
    HttpResponse r;
    r.body = "on";
    return r;
  };
  H2Session s(service, "127.0.0.1", 1000);
  std::string fixed = std::string("\x82\x86\x84", 3);                  // GET http /
  std::string rest = std::string("\x41\x04test", 6);
  for (int i = 0; i < 20; ++i) rest += std::string("\x40\x03x-") + static_cast<char>('a' + i) + "\x05value";
  ASSERT_TRUE(feed(s, kPreface + frame(4, 0, 0, "") + frame(1, 0, 1, fixed)));  // no END_HEADERS, no END_STREAM
  EXPECT_EQ(s.streams_reading(), 1u);
  s.reset_reading_streams();
  std::vector<std::uint32_t> reset;
  for (const Frame& f : frames_of(take(s)))
    if (f.type == 3) reset.push_back(f.stream);
  EXPECT_EQ(reset, std::vector<std::uint32_t>{1});
  ASSERT_TRUE(feed(s, frame(9, 4, 1, rest)));
  EXPECT_EQ(calls, 0);
  // The next head refers to the fields the reset stream's block indexed.
  // The oldest two of its 21 entries: :authority (82), then x-a (81).
  ASSERT_TRUE(feed(s, frame(1, 5, 3, fixed + std::string("\xd2\xd1", 2))));
  EXPECT_EQ(body_of(frames_of(take(s)), 3), std::make_pair(std::string("on"), true));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, "test,value");
}
