// Integer and float literals as int() and float() read them.
#include "lib/builtins/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>

namespace tessaran {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

struct IntCase {
  const char* text;
  int base;
  std::optional<int64_t> value;  // nothing: refused
  int base_named;                // the base the refusal (or reading) used
};

TEST(NumberText, IntLiterals) {
  const IntCase cases[] = {
      {"0", 10, 0, 10},
      {"-0", 10, 0, 10},
      {"+", 10, std::nullopt, 10},
      {"123456789012345678", 10, 123456789012345678, 10},
      {"-999999999999999999", 10, -999999999999999999, 10},
      {"12a", 10, std::nullopt, 10},
      {"1\u00a0", 10, 1, 10},
      {" \t-42\n", 10, -42, 10},
      {"\u00a0\u2003+7\u3000", 10, 7, 10},
      {"1_000", 10, 1000, 10},
      {"_1_", 10, 1, 10},
      {"_", 10, std::nullopt, 10},
      {"9223372036854775807", 10, kMax, 10},
      {"-9223372036854775807", 10, -kMax, 10},
      {"9223372036854775808", 10, std::nullopt, 10},
      {"-9223372036854775808", 10, std::nullopt, 10},
      {"18446744073709551616", 10, std::nullopt, 10},
      {"7FFFFFFFFFFFFFFF", 16, kMax, 16},
      {"0x7fffffffffffffff", 16, kMax, 16},
      {"8000000000000000", 16, std::nullopt, 16},
      {"0xff", 0, 255, 16},
      {"-0X1f", 0, -31, 16},
      {"0o17", 0, 15, 8},
      {"0B101", 0, 5, 2},
      {"010", 0, 10, 10},
      {"0", 0, 0, 10},
      {"0x", 0, std::nullopt, 16},
      {"0o", 8, std::nullopt, 8},
      {"0b2", 0, std::nullopt, 2},
      {"abc", 0, std::nullopt, 10},
      {"0x10", 10, std::nullopt, 10},
      {"0b1", 16, 177, 16},  // "b" is a hex digit, not a prefix here
      {"0x1", 2, std::nullopt, 2},
      {"zZ", 36, 35 * 36 + 35, 36},
      {"z", 35, std::nullopt, 35},
      {"12", 3, 5, 3},
      {"--1", 10, std::nullopt, 10},
      {"+-1", 10, std::nullopt, 10},
      {"0x-1", 0, std::nullopt, 16},
      {"-", 10, std::nullopt, 10},
      {"", 10, std::nullopt, 10},
      {"1 2", 10, std::nullopt, 10},
      {"\xd9\xa1", 10, std::nullopt, 10},  // ARABIC-INDIC DIGIT ONE
      {"\xff" "1", 10, std::nullopt, 10},    // not UTF-8: refused, never read past the end
      {"1\xe2\x80", 10, std::nullopt, 10},
  };
  for (const IntCase& c : cases) {
    IntText r = parse_int_text(c.text, c.base);
    EXPECT_EQ(r.value, c.value) << c.text << " base " << c.base;
    EXPECT_EQ(r.base, c.base_named) << c.text << " base " << c.base;
  }
}

TEST(NumberText, IntBases) {
  for (int64_t b : {-1, 1, 37, 100}) EXPECT_FALSE(int_base_ok(b)) << b;
  for (int64_t b : {0, 2, 10, 36}) EXPECT_TRUE(int_base_ok(b)) << b;
  // Every base reads its largest digit and refuses the next one.
  const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int base = 2; base <= 36; ++base) {
    std::string top(1, digits[base - 1]);
    EXPECT_EQ(parse_int_text(top, base).value, base - 1) << base;
    if (base < 36) {
      EXPECT_FALSE(parse_int_text(std::string(1, digits[base]), base).value) << base;
    }
  }
}

struct FloatCase {
  const char* text;
  std::optional<double> value;
};

TEST(NumberText, FloatLiterals) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {
      {"1.5", 1.5},
      {"-1.5_0", -1.5},
      {"\u00a0-nan\u00a0x", std::nullopt},
      {"1.5x", std::nullopt},
      {"e", std::nullopt},
      {"  -2.25e2 ", -225.0},
      {"\u2003.5\u3000", 0.5},
      {"5.", 5.0},
      {"1_0.0_1", 10.01},
      {"1E+3", 1000.0},
      {"+0", 0.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e309", inf},
      {"-1e999999999999999999999", -inf},
      {"1e-400", 0.0},
      {"0.0000000001e-320", 0.0},
      {"100000000000e-330", 1e-319},
      {"0e99999", 0.0},
      {"4.9e-324", 4.9e-324},
      {"Infinity", inf},
      {"-INF", -inf},
      {"+inf", inf},
      {"", std::nullopt},
      {".", std::nullopt},
      {"e3", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x1p3", std::nullopt},
      {"infinit", std::nullopt},
      {"nan(1)", std::nullopt},
      {"--1", std::nullopt},
      {"1 .5", std::nullopt},
      {"1,5", std::nullopt},
      {"\xff", std::nullopt},
  };
  for (const FloatCase& c : cases) {
    std::optional<double> got = parse_float_text(c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  EXPECT_TRUE(std::signbit(*parse_float_text("-0.0")));
  EXPECT_TRUE(std::signbit(*parse_float_text("-1e-999")));
  for (const char* t : {"nan", "-NaN", "+nan"}) EXPECT_TRUE(std::isnan(*parse_float_text(t))) << t;
}

// Every reading is the correctly rounded double, whatever the route: short
// mantissas with small exponents, and the ones just past either limit (16
// digits, a power of ten of 23), match the general reader bit for bit.
TEST(NumberText, FloatDigitsMatchTheGeneralReader) {
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return seed >> 33;
  };
  for (int digits = 1; digits <= 17; ++digits) {
    for (int round = 0; round < 300; ++round) {
      std::string text;
      if (round % 3 == 0) text += '-';
      std::string body;
      for (int k = 0; k < digits; ++k) body += char('0' + (k == 0 && round % 5 ? 1 + next() % 9 : next() % 10));
      // Now and then a tail of 5 or all nines: the hard cases for rounding.
      if (round % 7 == 0) body.replace(body.size() - 1, 1, "5");
      if (round % 11 == 0) body = std::string(size_t(digits), '9');
      const size_t point = next() % (body.size() + 1);
      if (round % 4 != 0) body.insert(point, ".");
      text += body;
      if (round % 2 == 0) {
        const int e = int(next() % 61) - 30;  // the power of ten lands on both sides of 22
        text += "e" + std::to_string(e);
      }
      double want = 0;
      std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), want);
      ASSERT_EQ(r.ec, std::errc()) << text;
      std::optional<double> got = parse_float_text(text);
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want)) << text;
    }
  }
  // The edges by hand: the largest exact power, one past it, the most
  // digits taken quickly and one more, and zeros of either sign.
  const char* edges[] = {"1e22", "1e23", "123456789012345e22", "123456789012345e-22", "1234567890123456e-22",
                         "999999999999999", "9999999999999999", "0.000000000000000000001", "1.e-22",
                         "-0e5", "0.0e-30", "4.35", "0.1", "0.3", "2.675", "8.589973e9", "5e-324"};
  for (const char* t : edges) {
    double want = 0;
    std::from_chars(t, t + std::strlen(t), want);
    EXPECT_EQ(std::bit_cast<uint64_t>(*parse_float_text(t)), std::bit_cast<uint64_t>(want)) << t;
  }
}

}  // namespace
}  // namespace tessaran
