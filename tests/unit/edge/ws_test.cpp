#include "edge/ws.h"

#include <gtest/gtest.h>

#include <string>

using namespace tessaran;

namespace {

bool whole_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

TEST(WsCloseFrame, CodesAPeerMaySendPassOthersBecome1000) {
  struct Case {
    std::uint16_t in, out;
  } cases[] = {
      {0, 1000},    {999, 1000},  {1000, 1000}, {1001, 1001}, {1002, 1002}, {1003, 1003}, {1004, 1000},
      {1005, 1000}, {1006, 1000}, {1007, 1007}, {1011, 1011}, {1012, 1012}, {1014, 1014}, {1015, 1000},
      {1016, 1000}, {2999, 1000}, {3000, 3000}, {4464, 4464}, {4999, 4999}, {5000, 1000}, {65535, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(wire_close_frame(c.in, "r").code, c.out) << c.in;
}

TEST(WsCloseFrame, ReasonCutToAtMost123BytesOnACharacter) {
  auto repeat = [](std::string_view piece, int n, std::string prefix = "") {
    for (int i = 0; i < n; ++i) prefix += piece;
    return prefix;
  };
  struct Case {
    std::string in;
    std::size_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"bye", 3},
      {std::string(123, 'a'), 123},
      {std::string(124, 'a'), 123},
      // 62 two-byte characters are 124 bytes: 61 of them stay.
      {repeat("\xc3\xa9", 62), 122},
      // One ASCII byte and 41 three-byte characters: 40 of them stay.
      {repeat("\xe2\x82\xac", 41, "a"), 121},
      // A four-byte character across the limit goes whole.
      {repeat("\xf0\x9f\x98\x80", 1, std::string(121, 'b')), 121},
      {repeat("\xf0\x9f\x98\x80", 1, std::string(119, 'b')), 123},
  };
  for (const Case& c : cases) {
    std::string got = wire_close_frame(4000, c.in).reason;
    EXPECT_EQ(got, c.in.substr(0, c.want)) << c.in.size();
    EXPECT_TRUE(whole_utf8(got));
  }
}

TEST(WsAccept, KnownKeys) {
  // The example of the protocol's own text, and two more made with Python's hashlib.
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(websocket_accept(""), "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=");
  EXPECT_EQ(websocket_accept("x3JJHMbDL1EzLkh9GBhXDw=="), "HSmrc0sMlYUkAGmm5OPpG2HaGWk=");
}
