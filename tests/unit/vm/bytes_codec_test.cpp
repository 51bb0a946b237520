// Hand-written bytes and codec cases: where we differ from CPython, failures
// and limits.
#include <gtest/gtest.h>

#include "lib/builtins/bytes_ops.h"
#include "lib/builtins/codec.h"
#include "tests/unit/vm/cpython_cases.h"

namespace tessaran::test {
namespace {

TEST(Bytes, EmptySubIsFoundInTheClampedRange) {
  // CPython: b'abc'.find(b'', 7) is -1; the range is clamped first here.
  EXPECT_EQ(bytes_find(as_bytes("abc"), as_bytes(""), 7, kNone), 3);
  // Start -2 counts from the end, 6 - 2 = 4, yet the result 5 is an index into the whole input.
  EXPECT_EQ(bytes_find(as_bytes("abcabc"), as_bytes("c"), -2, kNone), 5);
  // The last argument selects the end to test: false for a prefix, true for a suffix. An empty
  // affix matches even with a start past the end.
  EXPECT_TRUE(bytes_affix_matches(as_bytes("hello"), as_bytes(""), 9, kNone, false));
  EXPECT_TRUE(bytes_affix_matches(as_bytes("hello"), as_bytes("lo"), 0, 5, true));
  EXPECT_FALSE(bytes_affix_matches(as_bytes("hello"), as_bytes("hello!"), kNone, kNone, false));
}

TEST(Bytes, SplitAndStripUseAsciiWhitespaceOnly) {
  // 0xA0 is a space in Latin-1 but not in ASCII, so it stays inside the piece. The literal is
  // broken in two because b would otherwise be read as another hex digit of the escape.
  EXPECT_EQ(strings(*bytes_split(as_bytes("a\xa0" "b c"), std::nullopt, kNone)),
            (std::vector<std::string>{"a\xa0" "b", "c"}));
  // Leading whitespace is dropped before the single split is spent, and the remainder keeps its
  // trailing space.
  EXPECT_EQ(strings(*bytes_split(as_bytes(" a b c "), std::nullopt, 1)), (std::vector<std::string>{"a", "b c "}));
  // With an explicit separator, empty input still gives one empty piece; in whitespace mode, blank
  // input gives none.
  EXPECT_EQ(strings(*bytes_split(as_bytes(""), as_bytes(","), kNone)), (std::vector<std::string>{""}));
  EXPECT_TRUE(bytes_split(as_bytes("   "), std::nullopt, 0)->empty());
  auto empty = bytes_split(as_bytes("a"), as_bytes(""), kNone);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "empty separator");
  EXPECT_EQ(as_string(bytes_strip(as_bytes("\xa0x\xa0"), std::nullopt, true, true)), "\xa0x\xa0");
  EXPECT_EQ(as_string(bytes_strip(as_bytes("xxaxx"), as_bytes("x"), false, true)), "xxa");
}

TEST(Bytes, ReplaceEmptyAndLimits) {
  // An empty pattern matches before each byte and once at the end, so "ab" has three places and a
  // limit of 2 drops the last.
  EXPECT_EQ(as_string(*bytes_replace(as_bytes("ab"), as_bytes(""), as_bytes("-"), kNone)), "-a-b-");
  EXPECT_EQ(as_string(*bytes_replace(as_bytes("ab"), as_bytes(""), as_bytes("-"), 2)), "-a-b");
  EXPECT_EQ(as_string(*bytes_replace(as_bytes(""), as_bytes(""), as_bytes("x"), kNone)), "x");
  EXPECT_EQ(as_string(*bytes_replace(as_bytes(""), as_bytes(""), as_bytes("x"), 0)), "");
  const std::string big(1 << 20, 'a');
  // The full result would take 2^20 * 2048 = 2^31 bytes, so an error is expected instead of the
  // output.
  auto r = bytes_replace(as_bytes(big), as_bytes("a"), as_bytes(std::string(2048, 'b')), kNone);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, TextErrorKind::OverflowError);
  EXPECT_EQ(r.error().message, "replace bytes is too long");
}

TEST(Bytes, JoinHexAndLowByte) {
  const std::vector<ByteView> items = {as_bytes("a"), as_bytes("b")};
  EXPECT_EQ(as_string(*bytes_join(as_bytes(","), items)), "a,b");
  EXPECT_TRUE(bytes_join(as_bytes(","), {})->empty());
  // The explicit length 2 is needed because the literal starts with a NUL, where the plain
  // constructor would stop.
  EXPECT_EQ(bytes_hex(as_bytes(std::string("\x00\xff", 2))), "00ff");
  // Only the low eight bits remain: 300 - 256 = 44, and -1 wraps to 255.
  EXPECT_EQ(low_byte(300), 44);
  EXPECT_EQ(low_byte(-1), 255);
  EXPECT_EQ(low_byte(256), 0);
}

TEST(Codec, NamesAndUnknownEncodings) {
  struct Case {
    std::string name;
    std::optional<Encoding> want;
  };
  const Case cases[] = {
      {"utf-8", Encoding::Utf8}, {"UTF8", Encoding::Utf8}, {"utf_8", Encoding::Utf8}, {"U8", Encoding::Utf8},
      {"ascii", Encoding::Ascii}, {"US-ASCII", Encoding::Ascii}, {"latin-1", Encoding::Latin1},
      {"ISO-8859-1", Encoding::Latin1}, {"latin1", Encoding::Latin1}, {"cp1252", std::nullopt},
      {"utf-16", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = lookup_encoding(c.name);
    // Stops the test on a mismatch, so *c.want below is read only when it holds a value.
    ASSERT_EQ(r.has_value(), c.want.has_value()) << c.name;
    if (r) {
      EXPECT_EQ(*r, *c.want);
    } else {
      // Never a silent UTF-8.
      EXPECT_EQ(r.error().kind, TextErrorKind::LookupError);
      EXPECT_EQ(r.error().message, "unknown encoding: " + c.name);
    }
  }
  auto h = lookup_error_handler("surrogateescape");
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(h.error().message, "unknown error handler name 'surrogateescape'");
}

TEST(Codec, ArgumentFreeCallsCannotFail) {
  // bytes.decode() replaces; str.encode() is the text's own bytes.
  EXPECT_EQ(decode_utf8_replace(as_bytes("\xff" "abc")), "\uFFFD" "abc");
  EXPECT_EQ(decode_utf8_replace(as_bytes("\xe2\x82" "x")), "\uFFFD" "x");  // one U+FFFD per maximal subpart
  // 0xED may only be followed by 0x80 to 0x9F, so 0xA0 cannot continue it and each of the three
  // bytes is replaced separately.
  EXPECT_EQ(decode_utf8_replace(as_bytes("\xed\xa0\x80")), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(as_string(*encode_text("é", Encoding::Utf8, CodecErrors::Strict)), "\xc3\xa9");
  // latin-1 is the real codec: one byte for é, not its UTF-8.
  EXPECT_EQ(as_string(*encode_text("é", Encoding::Latin1, CodecErrors::Strict)), "\xe9");
}

}  // namespace
}  // namespace tessaran::test
