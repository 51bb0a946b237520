// Hand-written cases: where the runtime's str rules differ from CPython's
// (each says why), failures, and limits.
#include <gtest/gtest.h>

#include "lib/builtins/text_case.h"
#include "lib/builtins/text_ops.h"
#include "tests/unit/vm/cpython_cases.h"

namespace tessaran::test {
namespace {

TEST(StrFind, RangeIsClampedBeforeAnEmptySubIsSought) {
  // CPython answers -1 / 0 / False here; our range is clamped first.
  struct Case {
    std::string text, sub;
    OptInt start, end;
    bool backward;
    std::int64_t want;
  };
  const Case cases[] = {
      {"abc", "", 5, kNone, false, 3},
      {"abc", "", kNone, kNone, true, 3},
      {"abc", "", 2, 1, false, 2},   // a reversed range is raised to its start
      {"abc", "", 2, 1, true, 2},
      {"héllo", "l", kNone, kNone, false, 2},
      {"abcabc", "c", -2, kNone, false, 5},
      {"abcabc", "b", 0, 3, true, 1},
      {"abc", "z", kNone, kNone, false, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_in_str(StrText(c.text), c.sub, c.start, c.end, c.backward), c.want) << c.text << c.start.value_or(-9);
  }
  EXPECT_EQ(count_str(StrText("abc"), "", 10, kNone), 1);
  EXPECT_EQ(count_str(StrText("abc"), "", 2, 1), 1);
  EXPECT_EQ(count_str(StrText("aaaa"), "aa", kNone, kNone), 2);
  const StrText hello("hello");
  EXPECT_TRUE(affix_matches("hello", clamp_char_range(hello, 10, kNone), "", false));
  EXPECT_TRUE(affix_matches("hello", clamp_char_range(hello, 3, 1), "", true));
  EXPECT_TRUE(affix_matches("hello", clamp_char_range(hello, 0, 5), "lo", true));
}

TEST(StrSplit, RulesThatDifferFromCPython) {
  struct Case {
    std::string text;
    std::optional<std::string> sep;
    OptInt maxsplit;
    bool reverse;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // A limit given and only whitespace: one empty piece (CPython: []).
      {"   ", std::nullopt, 1, false, {""}},
      {"   ", std::nullopt, 0, false, {""}},
      {"   ", std::nullopt, kNone, false, {}},
      {"   ", std::nullopt, 1, true, {}},
      // rsplit without a limit cuts left to right (CPython: ['a', '']).
      {"aaa", "aa", kNone, true, {"", "a"}},
      {"aaa", "aa", -1, true, {"", "a"}},
      {"aaa", "aa", 1, true, {"a", ""}},
      // U+001C..U+001F are not whitespace here.
      {"a\x1c" "b c", std::nullopt, kNone, false, {"a\x1c" "b", "c"}},
      {"a\u2028b\u3000c", std::nullopt, kNone, false, {"a", "b", "c"}},
      // Every ASCII space byte, runs mixing them with multi-byte spaces, and
      // multi-byte non-spaces inside and at the ends of pieces.
      {"\t\n\v\f\r a\u00e9\u3000\u2028 \u0085b\u00a0", std::nullopt, kNone, false, {"a\u00e9", "b"}},
      {"\u00e9\u00e9 \u4e2d", std::nullopt, kNone, false, {"\u00e9\u00e9", "\u4e2d"}},
      {"\x1f" "a\x1f b", std::nullopt, kNone, false, {"\x1f" "a\x1f", "b"}},
      {"\u3000 \u00e9x y", std::nullopt, 1, false, {"\u00e9x", "y"}},
      {"a b", std::nullopt, 0, false, {"a b"}},
      {"  a b c", std::nullopt, 1, true, {"  a b", "c"}},
      {"a b c  ", std::nullopt, 1, false, {"a", "b c  "}},
  };
  for (const auto& c : cases) {
    auto got = split_str(c.text, view(c.sep), c.maxsplit, c.reverse);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(strings(*got), c.want) << testing::PrintToString(c.text);
  }
  for (bool reverse : {false, true}) {
    auto empty = split_str("a", std::string_view(""), kNone, reverse);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().kind, TextErrorKind::ValueError);
    EXPECT_EQ(empty.error().message, "empty separator");
  }
}

TEST(StrSplitlines, OnlyLineFeedAndCarriageReturnEndLines) {
  // CPython also breaks at \v, \f, \x1c-\x1e, \x85, U+2028 and U+2029.
  EXPECT_EQ(strings(splitlines_str("a\u2028b\x0b" "c\x0c" "d\x85" "e", false)),
            (std::vector<std::string>{"a\u2028b\x0b" "c\x0c" "d\x85" "e"}));
  EXPECT_EQ(strings(splitlines_str("a\r\nb\rc\n", true)), (std::vector<std::string>{"a\r\n", "b\r", "c\n"}));
  EXPECT_TRUE(splitlines_str("", false).empty());
}

TEST(StrPartition, EmptySeparatorFails) {
  for (bool reverse : {false, true}) {
    auto r = partition_str("abc", "", reverse);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "empty separator");
  }
  auto r = partition_str("abc", "=", true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->after, "abc");
  EXPECT_TRUE(r->before.empty());
}

TEST(StrReplace, EmptyOldAtCharacterBoundaries) {
  EXPECT_EQ(*replace_str("ab", "", "-", kNone), "-a-b-");
  EXPECT_EQ(*replace_str("ab", "", "-", 2), "-a-b");
  EXPECT_EQ(*replace_str("é日", "", "|", kNone), "|é|日|");  // never inside a character
  EXPECT_EQ(*replace_str("", "", "x", kNone), "x");
  EXPECT_EQ(*replace_str("", "", "x", 0), "");
}

TEST(StrLimits, HugeResultsFailInsteadOfAllocating) {
  const StrText s("ab");
  const std::int64_t huge = std::int64_t{1} << 40;
  struct Case {
    TextResult<std::string> got;
    std::string message;
  };
  const std::string big(1 << 20, 'a');
  const Case cases[] = {
      {center_str(s, huge, " "), "padded string is too long"},
      {justify_str(s, huge, "日", Align::Left), "padded string is too long"},
      {justify_str(s, INT64_MAX, "x", Align::Right), "padded string is too long"},
      {zfill_str(s, INT64_MAX), "padded string is too long"},
      {expandtabs_str("a\tb", INT64_MAX), "new string is too long"},
      // Each tab fits; together they do not, and nothing is built first.
      {expandtabs_str("\t\t", 600'000'000), "new string is too long"},
      {replace_str(big, "a", std::string(2048, 'b'), kNone), "replace string is too long"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().kind, TextErrorKind::OverflowError);
    EXPECT_EQ(c.got.error().message, c.message);
  }
  // Just under the cap still works, and the cap is on bytes, not counts.
  EXPECT_TRUE(replace_str(big, "a", std::string(512, 'b'), kNone).has_value());
  const std::vector<std::string_view> items(1100, std::string_view(big));
  auto joined = join_str("", items);
  ASSERT_FALSE(joined.has_value());
  EXPECT_EQ(joined.error().message, "join() result is too long for a Python string");
}

TEST(StrPadding, FillAndWidthRules) {
  EXPECT_EQ(fill_char(""), " ");
  EXPECT_EQ(fill_char("xy"), "x");
  EXPECT_EQ(fill_char("日本"), "日");
  EXPECT_EQ(*center_str(StrText("ab"), 5, " "), "  ab ");
  EXPECT_EQ(*center_str(StrText("a"), 4, " "), " a  ");
  EXPECT_EQ(*justify_str(StrText("ab"), -3, " ", Align::Left), "ab");
  EXPECT_EQ(*zfill_str(StrText(""), 3), "000");
  EXPECT_EQ(*zfill_str(StrText("-42"), 5), "-0042");
}

TEST(StrExpandtabs, CarriageReturnKeepsTheColumn) {
  // CPython resets the column at \r too.
  EXPECT_EQ(*expandtabs_str("ab\r\tc", 4), "ab\r c");
  EXPECT_EQ(*expandtabs_str("ab\n\tc", 4), "ab\n    c");
  EXPECT_EQ(*expandtabs_str("a\tb", 0), "ab");
  EXPECT_EQ(*expandtabs_str("a\tb", -4), "ab");  // a negative size removes tabs, as 0 does
  EXPECT_EQ(*expandtabs_str("日\tb", 4), "日   b");  // columns count characters
}

TEST(StrJoin, Items) {
  const std::vector<std::string_view> abc = {"a", "b", "c"};
  EXPECT_EQ(*join_str(",", abc), "a,b,c");
  EXPECT_EQ(*join_str(",", {}), "");
  EXPECT_EQ(*join_str("日", abc), "a日b日c");
}

TEST(StrStrip, Sets) {
  EXPECT_EQ(strip_str(" \t a b \n", std::nullopt, true, true), "a b");
  EXPECT_EQ(strip_str("abc", std::string_view(""), true, true), "abc");
  EXPECT_EQ(strip_str("x\u3000", std::nullopt, false, true), "x");
  EXPECT_EQ(strip_str("\x1cx", std::nullopt, true, true), "\x1cx");
  EXPECT_EQ(strip_str("éaé", std::string_view("é"), true, false), "aé");
  // ASCII sets, around and beside non-ASCII characters
  struct Case {
    const char* text;
    const char* chars;
    bool left, right;
    const char* want;
  };
  const Case cases[] = {
      {",;a,b;!", ",;!", true, true, "a,b"},
      {",;a,b;!", ",;!", true, false, "a,b;!"},
      {",;a,b;!", ",;!", false, true, ",;a,b"},
      {",,,", ",", true, true, ""},
      {"x,é,", ",", true, true, "x,é"},
      {"é,", ",", true, true, "é"},
      {",é", ",x", true, true, "é"},
      {"日,日", ",", true, true, "日,日"},
      {"\x7f a\x7f", "\x7f ", true, true, "a"},
      {"Zz", "z", true, true, "Z"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strip_str(c.text, std::string_view(c.chars), c.left, c.right), c.want) << c.text << " / " << c.chars;
  EXPECT_EQ(remove_prefix("abc", "abcd"), "abc");
  EXPECT_EQ(remove_suffix("abc", ""), "abc");
  EXPECT_EQ(remove_suffix("abc", "bc"), "a");
}

TEST(StrCase, RulesThatDifferFromCPython) {
  struct Case {
    std::string (*fn)(std::string_view);
    std::string in, want;
  };
  const Case cases[] = {
      // Word starts take the uppercase mapping, not the titlecase one.
      {title_str, "ß", "SS"},
      {title_str, "\u01C6", "\u01C4"},
      {title_str, "\uFB03x", "FFIx"},
      {title_str, "they're 1st", "They'Re 1St"},
      {title_str, "中文abc", "中文abc"},  // ideographs are letters: no word start after them
      // capitalize upper-cases the first character and has no Final_Sigma.
      {capitalize_str, "ΑΣ", "Ασ"},
      {capitalize_str, "\u01C6x", "\u01C4x"},
      {capitalize_str, "hELLO wORLD", "Hello world"},
      // swapcase: a titlecase letter (not Uppercase) is upper-cased.
      {swapcase_str, "\u01C5", "\u01C4"},
      {swapcase_str, "ΑΣ", "ασ"},
      {swapcase_str, "Hello", "hELLO"},
      {swapcase_str, "ß", "SS"},
      // casefold is lower.
      {lower_str, "ß", "ß"},
      {lower_str, "ΟΔΟΣ", "οδος"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

TEST(StrPredicates, RulesThatDifferFromCPython) {
  struct Case {
    bool (*fn)(std::string_view);
    std::string in;
    bool want;
  };
  const Case cases[] = {
      {str_isdigit, "١٢٣", false},  // ASCII digits only
      {str_isdigit, "²", false},
      {str_isdigit, "", false},
      {str_isdigit, "0129", true},
      {str_isalnum, "١٢٣", true},
      {str_isalnum, "Ⅻ", true},  // Nl
      {str_isalpha, "a\u0345", true},  // Alphabetic, though Mn
      {str_isspace, "\x1c", false},
      {str_isspace, "\u3000", true},
      {str_isspace, "", false},
      {str_isascii, "", true},
      {str_isascii, "é", false},
      {str_islower, "中文", true},  // letters without case count for both
      {str_isupper, "中文", true},
      {str_islower, "123", false},
      {str_islower, "abc1", true},
      {str_isupper, "ABCª", false},
      {str_isidentifier, "_x1", true},
      {str_isidentifier, "1x", false},
      {str_isidentifier, "é2", true},
      {str_isidentifier, "x١", true},
      {str_isidentifier, "", false},
      {str_isidentifier, "class", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tessaran::test
