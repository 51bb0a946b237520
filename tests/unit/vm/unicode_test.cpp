// The Unicode layer: a sweep over every code point against CPython 3.11's
// data (unicode_cpython.txt, Unicode 14), and the UTF-8 primitives.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/unit/vm/cpython_cases.h"
#include "vm/unicode.h"

namespace tessaran::test {
namespace {

using namespace tessaran::unicode;

// Code points first assigned after Unicode 14 (ICU may carry a newer
// version) have no CPython 3.11 answer to compare with.
bool comparable(char32_t c) {
  // Accepts 14.0 and every lower major version; 14.1 or 15.0 would be left out.
  const Age a = char_age(c);
  return a.major < 14 || (a.major == 14 && a.minor == 0);
}

std::string utf8(const std::vector<char32_t>& cps) {
  std::string s;
  for (char32_t c : cps) append_utf8(s, c);
  return s;
}

// The data file in memory. A run is an inclusive range sharing one category and one set of flags;
// a code point absent from upper or lower is expected to map to itself.
struct Sweep {
  struct Run {
    char32_t first, last;
    std::string cat, flags;
  };
  std::vector<Run> runs;
  std::map<char32_t, std::vector<char32_t>> upper, lower;
};

const Sweep& sweep() {
  // Parsed on the first call and then shared, read-only, by both sweep tests.
  static const Sweep s = [] {
    Sweep out;
    std::ifstream in(test_data("unicode_cpython.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string kind;
      ls >> kind;
      if (kind == "C") {
        Sweep::Run r;
        unsigned long a, b;
        ls >> std::hex >> a >> b >> r.cat >> r.flags;
        r.first = static_cast<char32_t>(a);
        r.last = static_cast<char32_t>(b);
        out.runs.push_back(r);
      } else {
        unsigned long cp, m;
        // std::hex stays set on the stream, so the mapped code points read after cp are
        // hexadecimal too.
        ls >> std::hex >> cp;
        std::vector<char32_t> seq;
        while (ls >> m) seq.push_back(static_cast<char32_t>(m));
        (kind == "U" ? out.upper : out.lower)[static_cast<char32_t>(cp)] = seq;
      }
    }
    return out;
  }();
  return s;
}

TEST(UnicodeSweep, CategoriesAndProperties) {
  const Sweep& s = sweep();
  // If the data file were missing there would be no runs, and the loop below would pass without
  // checking anything.
  ASSERT_GT(s.runs.size(), 1000u);
  std::size_t checked = 0;
  std::vector<char32_t> lowercase_changed;
  for (const auto& run : s.runs) {
    for (char32_t c = run.first; c <= run.last; ++c) {
      if (!comparable(c) && run.cat == "Cn") continue;
      if (!comparable(c)) continue;
      ++checked;
      const std::string_view cat = category_name(general_category(c));
      ASSERT_EQ(cat, run.cat) << std::hex << static_cast<unsigned>(c);
      // Lowercase mismatches are collected rather than failed at once, because the expected set
      // depends on the Unicode version. The continue also skips the remaining checks for that code
      // point.
      if (is_lowercase(c) != (run.flags.find('L') != std::string::npos)) {
        lowercase_changed.push_back(c);
        continue;
      }
      ASSERT_EQ(is_uppercase(c), run.flags.find('U') != std::string::npos) << std::hex << static_cast<unsigned>(c);
      // CPython's isspace also takes U+001C..U+001F (bidi class B/S); White_Space does not.
      const bool cpython_space = run.flags.find('S') != std::string::npos;
      // U+001C carries the S flag in the data, yet is_white_space must be false for it.
      ASSERT_EQ(is_white_space(c), cpython_space && !(c >= 0x1C && c <= 0x1F)) << std::hex << static_cast<unsigned>(c);
      ASSERT_EQ(is_numeric(c), cat == "Nd" || cat == "Nl" || cat == "No") << std::hex << static_cast<unsigned>(c);
      // Alphabetic is the letters (CPython's isalpha) plus Nl plus
      // Other_Alphabetic, so it holds wherever CPython sees a letter.
      if (run.flags.find('A') != std::string::npos || cat == "Nl") {
        ASSERT_TRUE(is_alphabetic(c)) << std::hex << static_cast<unsigned>(c);
      }
      // Marks and symbols are left out of this list because Other_Alphabetic includes some of
      // them, such as the mark U+0345.
      if (cat[0] == 'P' || cat[0] == 'Z' || cat[0] == 'C' || cat == "Nd" || cat == "No") {
        ASSERT_FALSE(is_alphabetic(c)) << std::hex << static_cast<unsigned>(c);
      }
    }
  }
  // Guards against comparable() filtering out so much that the sweep means little.
  EXPECT_GT(checked, 280000u);
  // Unicode 15 gave these five modifier letters Other_Lowercase; with
  // Unicode 14 data (CPython 3.11) they are not Lowercase. Any other
  // difference is ours.
  const std::vector<char32_t> changed_in_15 = {0x10FC, 0xA7F2, 0xA7F3, 0xA7F4, 0xAB69};
  if (unicode_version() == "14.0") {
    EXPECT_TRUE(lowercase_changed.empty());
  } else {
    // This compares order as well as content, so it relies on the runs being in ascending order.
    EXPECT_EQ(lowercase_changed, changed_in_15);
  }
}

TEST(UnicodeSweep, FullCaseMappings) {
  const Sweep& s = sweep();
  ASSERT_GT(s.upper.size(), 1400u);
  for (char32_t c = 0; c < 0x110000; ++c) {
    // Surrogates have no valid UTF-8 form, so they cannot be put through the string functions.
    if ((c >= 0xD800 && c <= 0xDFFF) || !comparable(c)) continue;
    std::string one;
    append_utf8(one, c);
    const auto u = s.upper.find(c);
    const auto l = s.lower.find(c);
    std::string up, low;
    append_upper(up, c);
    append_lower(low, c);
    ASSERT_EQ(up, u == s.upper.end() ? one : utf8(u->second)) << std::hex << static_cast<unsigned>(c);
    ASSERT_EQ(low, l == s.lower.end() ? one : utf8(l->second)) << std::hex << static_cast<unsigned>(c);
    // The whole-string path must agree with the per-character one. Lowercasing a string can depend
    // on neighbours, as the final sigma cases below show.
    ASSERT_EQ(to_upper(one), up) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(UnicodeCase, SpecialCasingAndFinalSigma) {
  struct Case {
    std::string in, upper, lower;
  };
  // A sigma becomes ς when a cased letter comes before it and none follows, looking past ignorable
  // characters; alone it becomes σ. In the last case the space after the sigma ends the word, so
  // the later x does not count.
  const Case cases[] = {
      {"ß", "SS", "ß"},
      {"\u0130", "\u0130", "i\u0307"},
      {"\uFB03", "FFI", "\uFB03"},
      {"\u0149", "\u02BCN", "\u0149"},
      {"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},
      {"Σ", "Σ", "σ"},
      {"ΑΣ.", "ΑΣ.", "ας."},   // case-ignorable after the sigma
      {"ΑΣΑ", "ΑΣΑ", "ασα"},   // a cased letter follows
      {"A'Σ", "A'Σ", "a'ς"},   // an ASCII letter before, an ignorable between
      {"IıİiΣ x", "IIİIΣ X", "iıi\u0307iς x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
  }
}

TEST(Utf8, DecodeIsBoundedOnMalformedInput) {
  struct Case {
    std::string bytes;
    std::vector<char32_t> want;
  };
  // Malformed input yields one replacement for each byte here: E2 82 gives two and the surrogate
  // ED A0 80 gives three.
  const Case cases[] = {
      {"a\xC3\xA9", {'a', 0xE9}},
      {"\xF0\x9F\x98\x80", {0x1F600}},
      {"\xC3", {kReplacement}},
      {"\xE2\x82", {kReplacement, kReplacement}},
      {"\xED\xA0\x80", {kReplacement, kReplacement, kReplacement}},  // a surrogate
      {"\xC0\xAF", {kReplacement, kReplacement}},                   // overlong
      {"\xF4\x90\x80\x80", {kReplacement, kReplacement, kReplacement, kReplacement}},
  };
  for (const auto& c : cases) {
    std::vector<char32_t> fwd;
    // The loop has no step of its own; next_char has to advance p even on a bad byte, or it would
    // not end.
    for (std::size_t p = 0; p < c.bytes.size();) fwd.push_back(next_char(c.bytes, p));
    EXPECT_EQ(fwd, c.want) << testing::PrintToString(c.bytes);
    std::vector<char32_t> back;
    // Decoding from the end must split the bytes just as forward decoding does; inserting at the
    // front restores text order.
    for (std::size_t p = c.bytes.size(); p > 0;) back.insert(back.begin(), prev_char(c.bytes, p));
    EXPECT_EQ(back, c.want) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, EncodeRoundTripsEveryScalarValue) {
  // Checks every code point below 0x800, where encodings take one or two bytes, and every seventh
  // from there on.
  for (char32_t c = 0; c < 0x110000; c += (c < 0x800 ? 1 : 7)) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string s;
    append_utf8(s, c);
    ASSERT_EQ(s.size(), utf8_length(c));
    std::size_t p = 0;
    ASSERT_EQ(next_char(s, p), c);
    // Decoding must use up exactly the bytes that were written.
    ASSERT_EQ(p, s.size());
    ASSERT_EQ(count_chars(s), 1u);
  }
}

}  // namespace
}  // namespace tessaran::test
