#include "edge/h1_rules.h"

#include <gtest/gtest.h>

using namespace tessaran;

namespace {

struct FramingCase {
  const char* name;
  int version;
  std::vector<std::string_view> te, cl;
  unsigned refuse;
  BodyFraming framing;
  std::uint64_t length;
};

}  // namespace

TEST(H1Rules, FramingTable) {
  const FramingCase cases[] = {
      {"no body", 11, {}, {}, 0, BodyFraming::none, 0},
      {"chunked", 11, {"chunked"}, {}, 0, BodyFraming::chunked, 0},
      {"chunked any case", 11, {"Chunked"}, {}, 0, BodyFraming::chunked, 0},
      {"chunked in a list with empty items", 11, {" , chunked "}, {}, 0, BodyFraming::chunked, 0},
      {"xchunked", 11, {"xchunked"}, {}, 400, BodyFraming::none, 0},
      {"identity", 11, {"identity"}, {}, 400, BodyFraming::none, 0},
      {"gzip alone", 11, {"gzip"}, {}, 400, BodyFraming::none, 0},
      {"chunked then identity", 11, {"chunked, identity"}, {}, 400, BodyFraming::none, 0},
      {"chunked twice", 11, {"chunked, chunked"}, {}, 400, BodyFraming::none, 0},
      {"chunked twice in two fields", 11, {"chunked", "chunked"}, {}, 400, BodyFraming::none, 0},
      {"gzip under chunked", 11, {"gzip, chunked"}, {}, 501, BodyFraming::none, 0},
      {"gzip then chunked in two fields", 11, {"gzip", "chunked"}, {}, 501, BodyFraming::none, 0},
      {"chunked with a parameter", 11, {"chunked;x=1"}, {}, 400, BodyFraming::none, 0},
      {"empty coding", 11, {""}, {}, 400, BodyFraming::none, 0},
      {"chunked on HTTP/1.0", 10, {"chunked"}, {}, 400, BodyFraming::none, 0},
      {"chunked with a length", 11, {"chunked"}, {"5"}, 400, BodyFraming::none, 0},
      {"unknown coding with a length", 11, {"xchunked"}, {"5"}, 400, BodyFraming::none, 0},
      {"length", 11, {}, {"5"}, 0, BodyFraming::length, 5},
      {"length zero", 11, {}, {"0"}, 0, BodyFraming::none, 0},
      {"same length twice", 11, {}, {"5", "5"}, 0, BodyFraming::length, 5},
      {"same length as a list", 11, {}, {"5, 5"}, 0, BodyFraming::length, 5},
      {"two lengths", 11, {}, {"5", "6"}, 400, BodyFraming::none, 0},
      {"two lengths as a list", 11, {}, {"5,6"}, 400, BodyFraming::none, 0},
      {"signed length", 11, {}, {"+5"}, 400, BodyFraming::none, 0},
      {"negative length", 11, {}, {"-1"}, 400, BodyFraming::none, 0},
      {"hex length", 11, {}, {"0x5"}, 400, BodyFraming::none, 0},
      {"empty length", 11, {}, {""}, 400, BodyFraming::none, 0},
      {"empty list item", 11, {}, {"5,"}, 400, BodyFraming::none, 0},
      {"overflowing length", 11, {}, {"99999999999999999999999"}, 400, BodyFraming::none, 0},
  };
  for (const auto& c : cases) {
    H1Head h;
    h.version = c.version;
    h.transfer = c.te;
    h.length = c.cl;
    h.host = {"x"};
    HeadVerdict v = check_head(h);
    EXPECT_EQ(v.refuse, c.refuse) << c.name;
    if (!c.refuse) {
      EXPECT_EQ(v.framing, c.framing) << c.name;
      EXPECT_EQ(v.length, c.length) << c.name;
    }
  }
}

TEST(H1Rules, HostTable) {
  struct Case {
    int version;
    std::vector<std::string_view> host;
    unsigned refuse;
  };
  const Case cases[] = {
      {11, {}, 400},                      // HTTP/1.1 needs one
      {10, {}, 0},                        // HTTP/1.0 does not
      {11, {"x", "x"}, 400},              // never two
      {10, {"a", "b"}, 400},
      {11, {"a b"}, 400},
      {10, {"a b"}, 400},
      {11, {""}, 0},                      // empty is allowed
      {11, {"example.com"}, 0},
      {11, {"example.com:8080"}, 0},
      {11, {" example.com "}, 0},         // optional white space around the value
      {11, {"example.com:80a"}, 400},
      {11, {"127.0.0.1:1"}, 0},
      {11, {"[::1]:8080"}, 0},
      {11, {"[::1"}, 400},
      {11, {"[::1]x"}, 400},
      {11, {"a%41b"}, 0},
      {11, {"a%4"}, 400},
      {11, {"user@host"}, 400},
      {11, {"a/b"}, 400},
  };
  for (const auto& c : cases) {
    H1Head h;
    h.version = c.version;
    h.host = c.host;
    EXPECT_EQ(check_head(h).refuse, c.refuse) << (c.host.empty() ? "(none)" : c.host[0]) << " v" << c.version;
  }
}

TEST(H1Rules, RequestLineRefusals) {
  EXPECT_EQ(request_line_refusal("GET / HTTP/2.0\r\n"), 505u);
  EXPECT_EQ(request_line_refusal("GET / HTTP/3.1\r\nHost: x\r\n\r\n"), 505u);
  EXPECT_EQ(request_line_refusal("GET / HTTP/1.10\r\n"), 400u);
  EXPECT_EQ(request_line_refusal("GET / http/1.1\r\n"), 400u);
  EXPECT_EQ(request_line_refusal("GET / HTTP/1.1 extra\r\n"), 400u);
  EXPECT_EQ(request_line_refusal("GET  / HTTP/1.1\r\n"), 400u);
  EXPECT_EQ(request_line_refusal("GET / HTTP/1.1\n"), 400u);
  EXPECT_EQ(request_line_refusal("G(T / HTTP/1.1\r\n"), 400u);
}

TEST(H1Rules, LeadingEmptyLines) {
  EXPECT_EQ(leading_empty_lines("GET"), 0u);
  EXPECT_EQ(leading_empty_lines("\r\nGET"), 2u);
  EXPECT_EQ(leading_empty_lines("\r\n\n\r\nGET"), 5u);
  EXPECT_EQ(leading_empty_lines("\r"), 0u);  // the rest may still come
  EXPECT_EQ(leading_empty_lines("\rGET"), 0u);
}

TEST(H1Rules, LaterMinorVersionsAreReadAsOnePointOne) {
  struct Case {
    std::string_view line;
    std::size_t at;  // npos: not a later 1.x
  };
  constexpr auto npos = std::string_view::npos;
  const Case cases[] = {
      {"GET / HTTP/1.2\r\nHost: x\r\n\r\n", 13},
      {"GET /a HTTP/1.9\r\n", 14},
      {"GET / HTTP/1.1\r\n", npos},
      {"GET / HTTP/1.0\r\n", npos},
      {"GET / HTTP/2.0\r\n", npos},
      {"GET / HTTP/1.10\r\n", npos},
      {"GET / HTTP/1.2", npos},  // the line has not ended
      {"GET /HTTP/1.2\r\n", npos},
      {"HTTP/1.2\r\n", npos},
  };
  for (const auto& c : cases) EXPECT_EQ(later_minor_version_at(c.line), c.at) << c.line;
}
