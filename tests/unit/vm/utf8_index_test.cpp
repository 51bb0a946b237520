// Utf8Index against the plain scan, on texts around the stride.
#include <gtest/gtest.h>

#include "lib/builtins/text_ops.h"
#include "vm/unicode.h"
#include "vm/utf8_index.h"

namespace tessaran {
namespace {

// Compares lookups between character and byte positions in UTF-8 text, made through an index, with
// a plain scan of the same text. The helper builds texts of one- to four-byte characters in a
// fixed order, so a length names one exact text; the tests query the index directly and then
// through a string search.
std::string mixed(std::size_t chars) {
  static const char32_t pool[] = {'a', 0xE9, 0x65E5, 0x1F600, ' ', 0x3A3};
  std::string s;
  for (std::size_t i = 0; i < chars; ++i) unicode::append_utf8(s, pool[(i * 7 + i / 3) % 6]);
  return s;
}

TEST(Utf8Index, MatchesTheScanEverywhere) {
  for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 1000u}) {
    const std::string text = mixed(n);
    Utf8Index index;
    EXPECT_EQ(index.char_count(text), n);
    // Indexes n + 1 and n + 2 lie past the end, where the offset must still agree with the scan.
    // The way back is checked up to n, the end itself.
    for (std::size_t i = 0; i <= n + 2; ++i) {
      const std::size_t off = index.byte_offset(text, i);
      ASSERT_EQ(off, utf8_byte_offset_scan(text, i)) << n << " " << i;
      if (i <= n) {
        ASSERT_EQ(index.char_position(text, off), i) << n << " " << i;
      }
    }
  }
}

TEST(Utf8Index, AsciiNeedsNoTable) {
  const std::string text(10000, 'x');
  Utf8Index index;
  EXPECT_EQ(index.byte_offset(text, 5000), 5000u);
  EXPECT_EQ(index.char_position(text, 1234), 1234u);
  EXPECT_EQ(index.memory_bytes(), 0u);
  const std::string wide = mixed(10000);
  Utf8Index w;
  w.byte_offset(wide, 1);
  EXPECT_TRUE(w.built());
  EXPECT_LE(w.memory_bytes(), (10000 / Utf8Index::kStride + 1) * sizeof(std::uint32_t));
}

TEST(Utf8Index, StrTextUsesIt) {
  const std::string text = mixed(500) + "needle" + mixed(10);
  Utf8Index index;
  const StrText s(text, unicode::count_chars(text), &index);
  // 500 characters of mixed width come before the needle, so 500 is a count of characters; the
  // byte offset is larger.
  EXPECT_EQ(find_in_str(s, "needle", std::nullopt, std::nullopt, false), 500);
  EXPECT_EQ(find_in_str(s, "needle", 400, 510, false), 500);
  EXPECT_EQ(find_in_str(s, "needle", 501, std::nullopt, false), -1);
  EXPECT_TRUE(index.built());
}

}  // namespace
}  // namespace tessaran
