// Close frames spotted in the client's byte stream, fed whole and a byte at
// a time, and the rewrite of our protocol-error close.
#include "edge/ws_close_check.h"

#include <gtest/gtest.h>

namespace tessaran {
namespace {

// A masked client frame.
std::string frame(unsigned opcode, std::string_view payload) {
  std::string f;
  f += static_cast<char>(0x80 | opcode);
  const char key[4] = {0x11, 0x22, 0x33, 0x44};
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() < 65536) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xff);
  }
  f.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i % 4]);
  return f;
}

TEST(ClientCloseCheck, SpotsACloseReasonThatIsNotText) {
  const std::string big(70000, 'x'), mid(300, '\xff');
  struct Case {
    std::string stream;
    bool bad;
  };
  const Case cases[] = {
      {frame(8, "\x03\xe8" "bye"), false},
      {frame(8, "\x03\xe8" "\xc0\xae"), true},
      {frame(8, "\x03\xe8" "caf\xc3\xa9"), false},
      {frame(8, "\x03\xe8" "caf\xc3"), true},
      {frame(8, ""), false},
      {frame(8, "\x03\xe8"), false},
      // Frames before the close are skipped whatever they hold.
      {frame(1, mid) + frame(2, big) + frame(9, "") + frame(8, "\x03\xe8" "\xff"), true},
      {frame(2, "\xff\xfe") + frame(8, "\x03\xe8" "ok"), false},
      // Nothing after the first close counts.
      {frame(8, "\x03\xe8" "ok") + frame(8, "\x03\xe8" "\xff"), false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ClientCloseCheck whole;
    whole.feed(cases[i].stream);
    EXPECT_EQ(whole.bad_reason(), cases[i].bad) << "case " << i;
    ClientCloseCheck bytewise;
    for (char c : cases[i].stream) bytewise.feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.bad_reason(), cases[i].bad) << "case " << i << " a byte at a time";
  }
}

TEST(ClientCloseCheck, RewritesOnlyOurProtocolErrorClose) {
  std::string f("\x88\x02\x03\xea", 4);
  ASSERT_TRUE(close_as_bad_data(f));
  EXPECT_EQ(f, std::string("\x88\x02\x03\xef", 4));
  for (std::string other : {std::string("\x88\x02\x03\xe8", 4), std::string("\x81\x02\x03\xea", 4),
                            std::string("\x88\x82\x03\xea\0\0\0\0", 8), std::string("\x88\x00", 2)}) {
    std::string before = other;
    EXPECT_FALSE(close_as_bad_data(other));
    EXPECT_EQ(other, before);
  }
}

}  // namespace
}  // namespace tessaran
