#include <gtest/gtest.h>

#include "app/spool.h"
#include "edge/errors.h"
#include "edge/headers.h"
#include "ops/stop.h"
#include "pipeline/answer_check.h"
#include "pipeline/compress.h"
#include "pipeline/security.h"
#include "vm/text.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

using namespace tessaran;
using namespace std::chrono_literals;

TEST(ErrorResponse, EscapesTheMessage) {
  auto r = error_response(400, "a \"b\" \\ c\nd");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(*r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"detail": "a \"b\" \\ c\nd"})");
}

TEST(InternalError, UsesTheGivenIdOrMakesOne) {
  auto r = internal_error("boom", "abc");
  EXPECT_EQ(*r.header("x-fault-id"), "abc");
  EXPECT_EQ(r.body, R"({"detail": "internal error", "id": "abc"})");
  auto fresh = internal_error("boom", "");
  std::string id = *fresh.header("x-fault-id");
  EXPECT_NE(id.find('-'), std::string::npos);
  EXPECT_NE(fresh.body.find(id), std::string::npos);
}

TEST(RequestIds, CounterPartsDiffer) {
  std::string a = make_request_id(), b = make_request_id();
  EXPECT_NE(a.substr(a.find('-')), b.substr(b.find('-')));
  EXPECT_LE(a.find('-'), 10u);
}

TEST(HandlerTimeout, LengthTexts) {
  EXPECT_EQ(timeout_text(999ms), "999 ms");
  EXPECT_EQ(timeout_text(1000ms), "1 s");
  EXPECT_EQ(timeout_text(1500ms), "1.5 s");
  EXPECT_EQ(timeout_text(30s), "30 s");
  EXPECT_EQ(handler_timeout(250ms).body, R"({"detail": "the handler did not answer within 250 ms"})");
}

TEST(TooManyRequests, RetryAfterIsAtLeastOne) {
  EXPECT_EQ(*too_many_requests(0).header("retry-after"), "1");
  EXPECT_EQ(*too_many_requests(75).header("retry-after"), "75");
  EXPECT_EQ(too_many_requests(1).status, 429);
}

// A value with a control byte the framing does not break on is left out with
// a line; the headers around it stay, in order. CR, LF, NUL and a name that is
// not a token still refuse the whole answer.
TEST(AppHeaders, ControlBytesDropOneHeader) {
  std::vector<std::pair<std::string, std::string>> in = {
      {"X-Before", "1"},       {"x-bell", std::string("a\x07") + "b"}, {"x-del", "a\x7f"},
      {"x-tab", "a\tb"},       {"x-high", "caf\xc3\xa9"},               {"X-After", "2"}};
  Headers out;
  testing::internal::CaptureStderr();
  EXPECT_EQ(take_app_headers(in, out), std::nullopt);
  std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> names;
  for (const auto& h : out) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"x-before", "x-tab", "x-high", "x-after"}));
  EXPECT_EQ(err,
            "tessaran-server: dropped an invalid header x-bell: a\\x07b\n"
            "tessaran-server: dropped an invalid header x-del: a\\x7f\n");

  // A control byte before the CR does not turn the refusal into a drop.
  for (auto bad : {std::pair<std::string, std::string>{"x-a", "1\r\nx-b: 2"}, {"x-a", std::string("a\0b", 3)},
                   {"x a", "1"}, {"x-a", "a\x07\r\nx-b: 2"}, {"x-a", "\x7f\n"}, {"x-a", std::string("\x01\0", 2)}}) {
    std::vector<std::pair<std::string, std::string>> one = {bad};
    Headers o;
    EXPECT_NE(take_app_headers(one, o), std::nullopt) << bad.first;
  }
}

// Every byte as a one-byte name, and in the middle of one: only the token
// characters pass, and a passing name comes out in lower case.
TEST(AppHeaders, NamesAreTokensByte) {
  const std::string_view punct = "!#$%&'*+-.^_`|~";
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool token = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c != 0 && punct.find(ch) != std::string_view::npos);
    for (std::string name : {std::string(1, ch), "X-" + std::string(1, ch) + "-Y"}) {
      std::vector<std::pair<std::string, std::string>> in = {{name, "v"}};
      Headers out;
      auto bad = take_app_headers(in, out);
      EXPECT_EQ(bad == std::nullopt, token) << "byte " << c;
      if (token) {
        ASSERT_EQ(out.size(), 1u) << "byte " << c;
        EXPECT_EQ(out[0].name, ascii_lower(name)) << "byte " << c;
      }
    }
  }
}

TEST(HeaderFunctions, MultipartBoundary) {
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b\""), "a b");
  EXPECT_EQ(multipart_boundary("multipart/form-data; charset; boundary=abc"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=\"\""), std::nullopt);
  EXPECT_EQ(multipart_boundary(std::nullopt), std::nullopt);
}

TEST(HeaderFunctions, TextAndTokens) {
  std::string high = "a\xc8";
  std::string empty;
  std::string tab = "a\tb";
  EXPECT_EQ(header_text(&high), std::nullopt);
  EXPECT_EQ(header_text(&empty), "");
  EXPECT_EQ(header_text(&tab), "a\tb");
  EXPECT_EQ(header_text(nullptr), std::nullopt);
  EXPECT_TRUE(is_websocket_token("WebSocket"));
  EXPECT_FALSE(is_websocket_token("websocket, upgrade"));
  EXPECT_FALSE(is_websocket_token(std::nullopt));
  Headers h{{"x-tessaran-sign-in", "ok"}};
  mark_failed_sign_in(h, "failed");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].value, "failed");
}

TEST(SecurityHeaders, Table) {
  auto off = security_headers(false, std::string("x"), true);
  ASSERT_TRUE(off);
  EXPECT_TRUE(off->empty());
  auto plain = security_headers(true, std::nullopt, false);
  ASSERT_EQ(plain->size(), 4u);
  EXPECT_EQ((*plain)[3].second, "frame-ancestors 'self'; base-uri 'self'; object-src 'none'");
  auto none = security_headers(true, std::string("none"), true);
  ASSERT_EQ(none->size(), 4u);
  EXPECT_EQ((*none)[3].first, "strict-transport-security");
  auto bad = security_headers(true, std::string("a\nb"), false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "--csp: not a header value: a\nb");
  HttpResponse r;
  r.headers.push_back({"x-frame-options", "DENY"});
  add_response_headers(r, *plain);
  EXPECT_EQ(*r.header("x-frame-options"), "DENY");
  EXPECT_EQ(*r.header("x-content-type-options"), "nosniff");
}

TEST(Compression, ChoosesByQuality) {
  EXPECT_EQ(choose_coding("gzip"), Coding::gzip);
  EXPECT_EQ(choose_coding("gzip, br"), Coding::br);
  EXPECT_EQ(choose_coding("br;q=0.5, gzip"), Coding::gzip);
  EXPECT_EQ(choose_coding("gzip;q=0, identity"), Coding::identity);
  EXPECT_EQ(choose_coding(std::nullopt), Coding::identity);
  EXPECT_TRUE(compressible_type("image/svg+xml"));
  EXPECT_FALSE(compressible_type("image/png"));
  EXPECT_FALSE(compressible_type("application/grpc-web"));
  EXPECT_FALSE(compressible_type("text/event-stream"));
}

TEST(Compression, GzipRoundTripAndSmallAnswersLeftAlone) {
  HttpResponse small;
  small.headers.push_back({"content-type", "application/json"});
  small.body = "{\"a\": 1}";
  compress_answer(small, "gzip");
  EXPECT_FALSE(small.header("content-encoding"));

  HttpResponse big;
  big.headers.push_back({"content-type", "text/plain"});
  big.headers.push_back({"content-length", "1000"});
  std::string text(1000, 'x');
  big.body = text;
  compress_answer(big, "gzip");
  ASSERT_TRUE(big.header("content-encoding"));
  EXPECT_EQ(*big.header("content-encoding"), "gzip");
  EXPECT_EQ(*big.header("vary"), "accept-encoding");
  EXPECT_FALSE(big.header("content-length"));
  z_stream zs{};
  ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  std::string out(2000, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(big.body.data());
  zs.avail_in = static_cast<uInt>(big.body.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  inflateEnd(&zs);
  EXPECT_EQ(out, text);

  HttpResponse part = HttpResponse{};
  part.status = 206;
  part.headers.push_back({"content-range", "bytes 0-99/1000"});
  part.body = std::string(100, 'y');
  compress_answer(part, "gzip");
  EXPECT_FALSE(part.header("content-encoding"));
}

TEST(StopSignal, FiresOnlyWithReceivers) {
  StopSender s;
  s.fire();  // nobody listens: nothing changes
  auto late = s.subscribe();
  EXPECT_FALSE(late->stopped());
  int calls = 0;
  late->on_stop([&] { ++calls; });
  s.fire();
  EXPECT_TRUE(late->stopped());
  EXPECT_EQ(calls, 1);
  auto after = s.subscribe();
  after->on_stop([&] { ++calls; });  // already fired: runs at once
  EXPECT_EQ(calls, 2);
}

TEST(StopSignal, DrainingLine) {
  EXPECT_EQ(draining_line(500ms), "tessaran-server: draining (up to 0.5s for what is in flight)");
  EXPECT_EQ(draining_line(120s), "tessaran-server: draining (up to 120.0s for what is in flight)");
}

TEST(Spool, CreatesPrivateDirectoryAndRefusesLinks) {
  namespace fs = std::filesystem;
  fs::path base = fs::temp_directory_path() / ("tessaran-spool-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base);
  auto d = prepare_spool_dir(base / "a");
  ASSERT_TRUE(d);
  struct stat st{};
  ASSERT_EQ(::stat(d->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(prepare_spool_dir(base / "a"));  // ours already: fine
  fs::create_directories(base / "target");
  fs::create_directory_symlink(base / "target", base / "link");
  EXPECT_FALSE(prepare_spool_dir(base / "link"));
  fs::create_directories(base / "open");
  fs::permissions(base / "open", fs::perms::all);
  EXPECT_FALSE(prepare_spool_dir(base / "open"));
  fs::remove_all(base);
}
