// The str and bytes methods against CPython 3.11 on the inputs where both
// agree (gen_text_cases.py lists the places where they do not).
#include <gtest/gtest.h>

#include "lib/builtins/codec.h"
#include "lib/builtins/text_case.h"
#include "lib/builtins/text_ops.h"
#include "tests/unit/vm/cpython_cases.h"
#include "vm/unicode.h"

namespace tessaran::test {
namespace {

// Replays recorded CPython 3.11 results against the str, codec and bytes routines. Each test walks
// one named table, decodes the columns of a row by position, calls the routine and compares the
// outcome with the remaining columns. Column meanings differ from table to table, so the indexes
// used here must stay in step with the generator. Text columns are hex-encoded, and show quotes
// and escapes decoded text for the failure messages.
std::string show(const std::string& s) { return testing::PrintToString(s); }

// A loop over an empty table passes without checking anything, so these lower bounds catch tables
// that were not loaded or were cut short.
TEST(StrGenerated, TablesLoaded) {
  EXPECT_GT(table("kGenFind").size(), 1000u);
  EXPECT_GT(table("kGenBytesSplit").size(), 100u);
}

TEST(StrGenerated, Find) {
  for (const Row& r : table("kGenFind")) {
    const std::string text = hex_text(r[0]), sub = hex_text(r[1]);
    const std::int64_t want = std::stoll(r[5]);
    EXPECT_EQ(find_in_str(StrText(text), sub, opt_int(r[2]), opt_int(r[3]), flag(r[4])), want) << show(text) << show(sub);
    // The same answer through an offset index.
    Utf8Index index;
    // The index is declared inside the loop so each row starts with a fresh one; offsets kept from
    // one text would be wrong for the next. It is also declared before the StrText that points to
    // it, and so outlives it.
    const StrText indexed(text, unicode::count_chars(text), &index);
    EXPECT_EQ(find_in_str(indexed, sub, opt_int(r[2]), opt_int(r[3]), flag(r[4])), want) << show(text) << show(sub);
  }
}

TEST(StrGenerated, Count) {
  for (const Row& r : table("kGenCount")) {
    const std::string text = hex_text(r[0]), sub = hex_text(r[1]);
    EXPECT_EQ(count_str(StrText(text), sub, opt_int(r[2]), opt_int(r[3])), std::stoll(r[4])) << show(text) << show(sub);
  }
}

TEST(StrGenerated, Affix) {
  for (const Row& r : table("kGenAffix")) {
    const std::string text = hex_text(r[0]), affix = hex_text(r[1]);
    // The optional bounds are turned into a character range first, and affix_matches then works on
    // that range. The bytes counterpart further down takes the bounds itself.
    const TextRange range = clamp_char_range(StrText(text), opt_int(r[2]), opt_int(r[3]));
    EXPECT_EQ(affix_matches(text, range, affix, flag(r[4])), flag(r[5])) << show(text) << show(affix);
  }
}

TEST(StrGenerated, Split) {
  for (const Row& r : table("kGenSplit")) {
    const std::string text = hex_text(r[0]);
    // An absent separator differs from an empty one: in CPython the first means splitting on
    // whitespace and the second is an error. The optional keeps them apart.
    const auto sep = opt_text(r[1]);
    auto got = split_str(text, view(sep), opt_int(r[2]), flag(r[3]));
    ASSERT_TRUE(got.has_value());
    // The separator column is printed undecoded, so an absent one stays visible in the message.
    EXPECT_EQ(strings(*got), text_list(r[4])) << show(text) << " sep " << r[1] << " k " << r[2] << " rev " << r[3];
  }
}

TEST(StrGenerated, Splitlines) {
  for (const Row& r : table("kGenSplitlines")) {
    const std::string text = hex_text(r[0]);
    EXPECT_EQ(strings(splitlines_str(text, flag(r[1]))), text_list(r[2])) << show(text);
  }
}

TEST(StrGenerated, Partition) {
  for (const Row& r : table("kGenPartition")) {
    const std::string text = hex_text(r[0]), sep = hex_text(r[1]);
    auto got = partition_str(text, sep, flag(r[2]));
    ASSERT_TRUE(got.has_value());
    // All three parts are compared because, when the separator is not found, CPython puts the
    // whole text in one end part and leaves the other two empty.
    EXPECT_EQ(std::string(got->before), hex_text(r[3])) << show(text) << show(sep);
    EXPECT_EQ(std::string(got->sep), hex_text(r[4]));
    EXPECT_EQ(std::string(got->after), hex_text(r[5]));
  }
}

TEST(StrGenerated, Replace) {
  for (const Row& r : table("kGenReplace")) {
    const std::string text = hex_text(r[0]), old = hex_text(r[1]), repl = hex_text(r[2]);
    // The count is optional; in CPython leaving it out replaces every occurrence.
    auto got = replace_str(text, old, repl, opt_int(r[3]));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, hex_text(r[4])) << show(text) << show(old) << show(repl) << r[3];
  }
}

TEST(StrGenerated, Strip) {
  for (const Row& r : table("kGenStrip")) {
    const std::string text = hex_text(r[0]);
    // Absent characters mean whitespace in CPython, while an empty set strips nothing, so the
    // column has to stay optional.
    const auto chars = opt_text(r[1]);
    EXPECT_EQ(std::string(strip_str(text, view(chars), flag(r[2]), flag(r[3]))), hex_text(r[4])) << show(text);
  }
}

TEST(StrGenerated, Padding) {
  for (const Row& r : table("kGenPad")) {
    const std::string text = hex_text(r[1]), fill = hex_text(r[3]);
    const StrText s(text);
    const std::int64_t width = std::stoll(r[2]);
    // The first column picks the routine, and a name other than "c", "l" or "r" runs zfill_str.
    // fill_char is called only in the branches that use it, so a zfill row does not need a usable
    // fill column.
    TextResult<std::string> got;
    if (r[0] == "c") got = center_str(s, width, fill_char(fill));
    else if (r[0] == "l") got = justify_str(s, width, fill_char(fill), Align::Left);
    else if (r[0] == "r") got = justify_str(s, width, fill_char(fill), Align::Right);
    else got = zfill_str(s, width);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, hex_text(r[4])) << r[0] << show(text) << width << show(fill);
  }
}

TEST(StrGenerated, Expandtabs) {
  for (const Row& r : table("kGenTabs")) {
    const std::string text = hex_text(r[0]);
    auto got = expandtabs_str(text, opt_int(r[1]));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, hex_text(r[2])) << show(text) << r[1];
  }
}

TEST(StrGenerated, CaseMapping) {
  for (const Row& r : table("kGenCase")) {
    const std::string text = hex_text(r[1]);
    std::string got;
    // Names not matched in this chain fall through to swapcase_str, so a method added to the table
    // needs its own branch here first.
    if (r[0] == "lower") got = lower_str(text);
    else if (r[0] == "upper") got = upper_str(text);
    else if (r[0] == "title") got = title_str(text);
    else if (r[0] == "capitalize") got = capitalize_str(text);
    else got = swapcase_str(text);
    EXPECT_EQ(got, hex_text(r[2])) << r[0] << " " << text;
  }
}

TEST(StrGenerated, Predicates) {
  for (const Row& r : table("kGenPredicate")) {
    const std::string& m = r[0];
    const std::string text = hex_text(r[1]);
    // Left unset because the chain ends in a plain else, which assigns it on each path. An
    // unmatched name runs str_isidentifier.
    bool got;
    if (m == "isalpha") got = str_isalpha(text);
    else if (m == "isalnum") got = str_isalnum(text);
    else if (m == "isdigit") got = str_isdigit(text);
    else if (m == "isspace") got = str_isspace(text);
    else if (m == "isascii") got = str_isascii(text);
    else if (m == "islower") got = str_islower(text);
    else if (m == "isupper") got = str_isupper(text);
    else got = str_isidentifier(text);
    EXPECT_EQ(got, flag(r[2])) << m << " " << show(text);
  }
}

// Column 3 says whether encoding should succeed, and column 4 holds the encoded bytes or the error
// message accordingly.
TEST(CodecGenerated, Encode) {
  for (const Row& r : table("kGenEncode")) {
    const std::string text = hex_text(r[0]);
    auto enc = lookup_encoding(r[1]);
    auto errors = lookup_error_handler(r[2]);
    // Both lookups can come back empty and are dereferenced just below, so an unknown name ends
    // the test here.
    ASSERT_TRUE(enc && errors);
    auto got = encode_text(text, *enc, *errors);
    // ASSERT is needed: once success or failure agrees with the table, column 4 can be read the
    // right way in the branch below.
    ASSERT_EQ(got.has_value(), flag(r[3])) << show(text) << r[1] << r[2];
    if (got) {
      EXPECT_EQ(as_string(*got), hex_text(r[4]));
    } else {
      EXPECT_EQ(got.error().kind, TextErrorKind::UnicodeError);
      EXPECT_EQ(got.error().message, hex_text(r[4]));
    }
  }
}

TEST(CodecGenerated, Decode) {
  for (const Row& r : table("kGenDecode")) {
    const std::string data = hex_text(r[0]);
    auto enc = lookup_encoding(r[1]);
    auto errors = lookup_error_handler(r[2]);
    ASSERT_TRUE(enc && errors);
    auto got = decode_bytes(as_bytes(data), *enc, *errors);
    ASSERT_EQ(got.has_value(), flag(r[3])) << show(data) << r[1] << r[2];
    if (got) {
      EXPECT_EQ(*got, hex_text(r[4])) << show(data) << r[1] << r[2];
    } else {
      EXPECT_EQ(got.error().message, hex_text(r[4]));
    }
    // decode_utf8_replace is a separate entry point for the same job and must give the same text.
    // Replacing malformed input cannot fail in CPython, so column 4 holds text for these rows.
    if (*enc == Encoding::Utf8 && *errors == CodecErrors::Replace) {
      EXPECT_EQ(decode_utf8_replace(as_bytes(data)), hex_text(r[4]));
    }
  }
}

TEST(BytesGenerated, Find) {
  for (const Row& r : table("kGenBytesFind")) {
    const std::string data = hex_text(r[0]), sub = hex_text(r[1]);
    // Bounds and results are byte offsets here, so no character index is involved, unlike the str
    // version.
    EXPECT_EQ(bytes_find(as_bytes(data), as_bytes(sub), opt_int(r[2]), opt_int(r[3])), std::stoll(r[4]))
        << show(data) << show(sub);
  }
}

TEST(BytesGenerated, Affix) {
  for (const Row& r : table("kGenBytesAffix")) {
    const std::string data = hex_text(r[0]), affix = hex_text(r[1]);
    EXPECT_EQ(bytes_affix_matches(as_bytes(data), as_bytes(affix), opt_int(r[2]), opt_int(r[3]), flag(r[4])), flag(r[5]))
        << show(data) << show(affix);
  }
}

TEST(BytesGenerated, Split) {
  for (const Row& r : table("kGenBytesSplit")) {
    const std::string data = hex_text(r[0]);
    const auto sep = opt_text(r[1]);
    // bytes_split takes no direction flag, so the expected list is in column 3 instead of column 4
    // as for str.
    auto got = bytes_split(as_bytes(data), bytes_view(sep), opt_int(r[2]));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(strings(*got), text_list(r[3])) << show(data) << r[1] << r[2];
  }
}

TEST(BytesGenerated, Strip) {
  for (const Row& r : table("kGenBytesStrip")) {
    const std::string data = hex_text(r[0]);
    const auto chars = opt_text(r[1]);
    EXPECT_EQ(as_string(bytes_strip(as_bytes(data), bytes_view(chars), flag(r[2]), flag(r[3]))), hex_text(r[4]))
        << show(data);
  }
}

TEST(BytesGenerated, Replace) {
  for (const Row& r : table("kGenBytesReplace")) {
    const std::string data = hex_text(r[0]), old = hex_text(r[1]), repl = hex_text(r[2]);
    auto got = bytes_replace(as_bytes(data), as_bytes(old), as_bytes(repl), opt_int(r[3]));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(as_string(*got), hex_text(r[4])) << show(data) << show(old) << show(repl);
  }
}

TEST(BytesGenerated, Hex) {
  // The decoded temporary lives until the end of the full expression, so the view that as_bytes
  // takes of it stays valid during the call.
  for (const Row& r : table("kGenBytesHex")) EXPECT_EQ(bytes_hex(as_bytes(hex_text(r[0]))), hex_text(r[1]));
}

}  // namespace
}  // namespace tessaran::test
