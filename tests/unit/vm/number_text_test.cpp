// Integer and float literals as int() and float() read them.
#include "lib/builtins/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace tessaran
