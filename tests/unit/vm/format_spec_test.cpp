// Format specs and float text against tables: generated ones where our
// output is CPython's (format_cases.inc), hand-written ones where we
// differ on purpose (each says why).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vm/float_text.h"
#include "vm/format_spec.h"
#include "vm/printf_spec.h"

namespace tessaran {
namespace {

// Turns a value and a spec into text and compares that text, or the failure message, with a table
// row. A spec goes through FormatSpec::parse and then the int, float or str formatter, and the
// run_ helpers join the two stages so that an error from either comes back in one FormatResult.
// Printf templates take a separate path through only_directive. Later tests call the grouping,
// padding and float routines directly, and the last one sends pseudo-random specs through the
// three formatters.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows are brace-initialised by position, so the field order is part of the table format. Swapping
// spec and expected would still compile, since both are const char*.
struct IntCase { std::int64_t value; const char* spec; const char* expected; };
struct FloatCase { double value; const char* spec; const char* expected; };
struct ReprCase { double value; const char* expected; };
struct StrCase { const char* value; const char* spec; const char* expected; };
// tmpl must consist of a single directive with no literal text around it, because only_directive
// reports a failure for a template that gives more or fewer than one piece.
struct PrintfIntCase { std::int64_t value; const char* tmpl; const char* expected; };
struct PrintfFloatCase { double value; const char* tmpl; const char* expected; };
struct PrintfStrCase { const char* value; const char* tmpl; const char* expected; };

#include "tests/unit/vm/format_cases.inc"

// The "parse: " prefix keeps the two stages apart: "abc" gives "parse: Invalid format specifier
// 'abc'", so a row expecting a formatter's own message cannot be satisfied by the parser refusing
// the spec.
FormatResult run_int(std::int64_t v, const char* spec) {
  auto parsed = FormatSpec::parse(spec);
  if (!parsed) return std::unexpected("parse: " + parsed.error());
  return format_int_spec(v, *parsed);
}
FormatResult run_float(double v, const char* spec) {
  auto parsed = FormatSpec::parse(spec);
  if (!parsed) return std::unexpected("parse: " + parsed.error());
  return format_float_spec(v, *parsed);
}
FormatResult run_str(const char* v, const char* spec) {
  auto parsed = FormatSpec::parse(spec);
  if (!parsed) return std::unexpected("parse: " + parsed.error());
  return format_str_spec(v, *parsed);
}

// Folds an error into the compared text, so a mismatch prints the reason. Dereferencing a failed
// result directly would be undefined behaviour.
std::string shown(const FormatResult& r) { return r ? *r : "<error: " + r.error() + ">"; }

// Expected outcome: text, or (when `fails`) the failure message.
struct Outcome { const char* text; bool fails = false; };
// The ASSERT is needed because error() may only be read on a failed result. It returns from this
// helper alone, so a caller's loop still goes on to its next row.
void expect_outcome(const FormatResult& got, const Outcome& want, const std::string& where) {
  if (want.fails) {
    ASSERT_FALSE(got.has_value()) << where << " gave " << *got;
    EXPECT_EQ(got.error(), want.text) << where;
  } else {
    EXPECT_EQ(shown(got), want.text) << where;
  }
}

// EXPECT rather than ASSERT lets the loop continue after a mismatch, so one run lists each
// differing row.
TEST(FormatGenerated, IntMatchesCPython) {
  for (const auto& c : kGenIntCases)
    EXPECT_EQ(shown(run_int(c.value, c.spec)), c.expected) << c.value << " '" << c.spec << "'";
}

// The failure text prints the value with float_repr, which has its own test below. If both tests
// fail, look at the repr one first.
TEST(FormatGenerated, FloatMatchesCPython) {
  for (const auto& c : kGenFloatCases)
    EXPECT_EQ(shown(run_float(c.value, c.spec)), c.expected)
        << float_repr(c.value) << " '" << c.spec << "'";
}

TEST(FormatGenerated, FloatReprMatchesCPython) {
  for (const auto& c : kGenReprCases) EXPECT_EQ(float_repr(c.value), c.expected);
}

TEST(FormatGenerated, StrMatchesCPython) {
  for (const auto& c : kGenStrCases)
    EXPECT_EQ(shown(run_str(c.value, c.spec)), c.expected) << "'" << c.value << "' '" << c.spec << "'";
}

// Uses EXPECT because ASSERT expands to a bare return, which does not compile in a function that
// returns a value. Execution therefore goes on after a failure and something valid still has to be
// returned.
PrintfDirective only_directive(const char* tmpl) {
  auto t = parse_printf_template(tmpl);
  EXPECT_FALSE(t.error) << tmpl;
  EXPECT_EQ(t.pieces.size(), 1u) << tmpl;
  // Guards both accesses below: pieces[0] needs an element, and std::get throws if the piece holds
  // another alternative. The caller then formats with a default directive.
  if (t.pieces.size() != 1 || !std::holds_alternative<PrintfDirective>(t.pieces[0])) return {};
  return std::get<PrintfDirective>(t.pieces[0]);
}

// The formatter is chosen by the table a row is in, not by the directive's conversion letter, so a
// row must sit in the table that matches its value's type.
TEST(FormatGenerated, PrintfMatchesCPython) {
  for (const auto& c : kGenPrintfIntCases)
    EXPECT_EQ(shown(printf_int(c.value, only_directive(c.tmpl))), c.expected)
        << c.value << " " << c.tmpl;
  for (const auto& c : kGenPrintfFloatCases)
    EXPECT_EQ(shown(printf_float(c.value, only_directive(c.tmpl))), c.expected)
        << float_repr(c.value) << " " << c.tmpl;
  for (const auto& c : kGenPrintfStrCases)
    EXPECT_EQ(shown(printf_text(c.value, only_directive(c.tmpl))), c.expected)
        << c.value << " " << c.tmpl;
}

// --- parsing -----------------------------------------------------------------

TEST(FormatSpecParse, Fields) {
  struct Case { const char* spec; FormatSpec want; };
  // Starts from a default spec and applies only the named changes. As the whole struct is
  // compared, each row also checks that the fields it leaves out keep their defaults.
  auto make = [](auto&& fill) {
    FormatSpec s;
    fill(s);
    return s;
  };
  // The parts are read in a fixed order, as "+#010,.3f" shows: sign, '#', zero flag, width,
  // grouping, precision, type. The first '0' is the flag and later digits are the width, so "0"
  // has no width, "00" has width 0 and "010" has width 10. A fill counts only when an alignment
  // follows it, and it is one code point, so the two bytes before '^' become 0xE9.
  const Case cases[] = {
      {"", FormatSpec{}},
      {"x<10", make([](FormatSpec& s) { s.fill = 'x'; s.align = '<'; s.width = 10; })},
      {"<", make([](FormatSpec& s) { s.align = '<'; })},
      {"<<", make([](FormatSpec& s) { s.fill = '<'; s.align = '<'; })},
      // Fill, align, then a lone '<' left over is the type.
      {"<<<", make([](FormatSpec& s) { s.fill = '<'; s.align = '<'; s.type = '<'; })},
      {"\303\251^5", make([](FormatSpec& s) { s.fill = 0xE9; s.align = '^'; s.width = 5; })},
      {"+#010,.3f", make([](FormatSpec& s) {
         s.sign = '+'; s.alternate = true; s.zero = true; s.width = 10; s.grouping = ',';
         s.precision = 3; s.type = 'f';
       })},
      {"0", make([](FormatSpec& s) { s.zero = true; })},
      {"010", make([](FormatSpec& s) { s.zero = true; s.width = 10; })},
      {"00", make([](FormatSpec& s) { s.zero = true; s.width = 0; })},
      {"_x", make([](FormatSpec& s) { s.grouping = '_'; s.type = 'x'; })},
      // Only one grouping character; a second one is the type.
      {",_", make([](FormatSpec& s) { s.grouping = ','; s.type = '_'; })},
      {" ", make([](FormatSpec& s) { s.sign = ' '; })},
      {"=-", make([](FormatSpec& s) { s.align = '='; s.sign = '-'; })},
      {"z", make([](FormatSpec& s) { s.type = 'z'; })},
      {"\303\251", make([](FormatSpec& s) { s.type = 0xE9; })},
      {".0", make([](FormatSpec& s) { s.precision = 0; })},
      {"18446744073709551615.18446744073709551615", make([](FormatSpec& s) {
         // The parser accepts the largest 64-bit number and leaves the smaller practical limits to
         // the formatters. One more, 18446744073709551616, is a parse error in the next test.
         s.width = UINT64_MAX; s.precision = UINT64_MAX;
       })},
  };
  for (const auto& c : cases) {
    auto got = FormatSpec::parse(c.spec);
    // The streamed operands are evaluated only when the check fails, which is what makes
    // got.error() legal here.
    ASSERT_TRUE(got.has_value()) << c.spec << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.spec;
  }
}

TEST(FormatSpecParse, Errors) {
  // Three failures are covered: a point without digits, a number above UINT64_MAX, and text left
  // over after the one type character. In "z.2f" the 'z' is taken as the type, so ".2f" is left
  // over and the message quotes the whole spec.
  const std::pair<const char*, const char*> cases[] = {
      {".", "Format specifier missing precision"},
      {".f", "Format specifier missing precision"},
      {"10,.", "Format specifier missing precision"},
      // CPython 3.11 words this without the spec and accepts "z".
      {"10.2fx", "Invalid format specifier '10.2fx'"},
      {"z.2f", "Invalid format specifier 'z.2f'"},
      {"abc", "Invalid format specifier 'abc'"},
      {"\303\251\303\251\303\251", "Invalid format specifier '\303\251\303\251\303\251'"},
      {"18446744073709551616", "Too many decimal digits in format string"},
      {".99999999999999999999f", "Too many decimal digits in format string"},
  };
  for (const auto& [spec, message] : cases) {
    auto got = FormatSpec::parse(spec);
    ASSERT_FALSE(got.has_value()) << spec;
    EXPECT_EQ(got.error(), message) << spec;
  }
}

// --- where we differ from CPython on purpose -------------------------------

TEST(FormatInt, OwnRules) {
  // For 255 with "#010x" the text "0xff" has four characters, so six zeros go in front; "-0xff"
  // has five, so five zeros follow the '-'. Group size depends on the type and not on the
  // separator: ",x" makes groups of four and ",n" groups of three. The magnitude of INT64_MIN is
  // 2^63, which does not fit a signed 64-bit integer, so negating the value as int64_t would
  // overflow.
  const IntCase cases[] = {
      // Zero padding goes after the sign only, never after a "0x" prefix.
      {255, "#010x", "0000000xff"},
      {-255, "#010x", "-000000xff"},
      // Padding added later is never grouped.
      {1234, "010,", "000001,234"},
      // "c" takes the magnitude's low 32 bits and is never signed or padded.
      {65, "c", "A"},
      {-65, "c", "A"},
      {65, ">5c", "A"},
      {65, "+c", "A"},
      {0x1F600, "c", "\360\237\230\200"},
      {4294967296LL + 65, "c", "A"},
      {0x110000, "c", ""},
      {0xD800, "c", ""},
      // Precision is ignored rather than refused.
      {5, ".3", "5"},
      {5, "08.3d", "00000005"},
      // Any grouping goes with any integer type, "n" included.
      {1234567, ",x", "12,d687"},
      {1234567, ",n", "1,234,567"},
      {1234567, "_n", "1_234_567"},
      {INT64_MIN, "d", "-9223372036854775808"},
      {INT64_MIN, "_x", "-8000_0000_0000_0000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(run_int(c.value, c.spec)), c.expected) << c.value << " '" << c.spec << "'";
}

TEST(FormatFloat, OwnRules) {
  // With "n" and the default six digits, 1234567 has exponent 6 and takes the exponent form, which
  // is not grouped, while 123456 has exponent 5 and stays fixed. Exact ties round to even, so
  // 1234.5 at four digits gives 1234. For "010,.1f" the grouped "1,234.5" is seven characters long
  // and gets three plain zeros.
  const FloatCase cases[] = {
      // Non-finite values are lower case under every type and take no '%'.
      {kInf, "F", "inf"},
      {kInf, "E", "inf"},
      {-kInf, "G", "-inf"},
      {kNaN, "F", "nan"},
      {kNaN, "%", "nan"},
      {kInf, "%", "inf"},
      {-kInf, ".2%", "-inf"},
      // No type with a precision is plain "g" (CPython keeps a ".0").
      {1.0, ".3", "1"},
      {0.0, ".3", "0"},
      {1234.5, ".4", "1234"},
      {1e16, ".17", "10000000000000000"},
      {1.5, ".1", "2"},
      {-0.0, ".2", "-0"},
      // The alternate form only keeps "g" zeros; it never adds a bare point.
      {2.0, "#.0f", "2"},
      {2.0, "#.0e", "2e+00"},
      {123456.0, "#g", "123456"},
      {1.0, "#.1g", "1"},
      {1e16, "#", "1e+16"},
      {1.0, "#g", "1.00000"},
      {0.0, "#g", "0.00000"},
      {0.0, "#.3", "0.00"},
      // Padding is never grouped.
      {1234.5, "010,.1f", "0001,234.5"},
      // Grouping skips any exponent form, upper case too, and a '%' sign.
      {1e20, ",.0E", "1E+20"},
      {1e20, ",G", "1E+20"},
      {12345.0, ",.0%", "1,234,500%"},
      // "n" groups like "d", with no locale.
      {1234567.0, ",n", "1.23457e+06"},
      {123456.0, ",n", "123,456"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(run_float(c.value, c.spec)), c.expected)
        << float_repr(c.value) << " '" << c.spec << "'";
}

TEST(FormatStr, OwnRules) {
  // With '=' the padding goes after a leading sign if the text has one: "-a" in width 5 becomes
  // '-', three fills, 'a'. "ab" has none, so the padding comes first. A precision of 2 keeps two
  // characters, here six bytes, of the nine-byte text.
  const StrCase cases[] = {
      // Zero, sign and grouping are accepted and ignored for strings.
      {"ab", "05", "ab   "},
      {"ab", "+5", "ab   "},
      {"ab", ",", "ab"},
      // '=' is allowed and puts a leading sign character first.
      {"ab", "=5", "   ab"},
      {"-a", "*=5", "-***a"},
      // Width and precision count code points.
      {"\303\251", ">3", "  \303\251"},
      {"\346\227\245\346\234\254\350\252\236", ".2", "\346\227\245\346\234\254"},
      {"abc", ".18446744073709551615", "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shown(run_str(c.value, c.spec)), c.expected) << c.value << " '" << c.spec << "'";
}

// The expected messages have no "parse: " prefix, which shows that these specs parse and that the
// formatter refuses the type.
TEST(FormatFailures, UnknownCodes) {
  EXPECT_EQ(run_int(42, "q").error(), "Unknown format code 'q' for object of type 'int'");
  EXPECT_EQ(run_int(42, "s").error(), "Unknown format code 's' for object of type 'int'");
  EXPECT_EQ(run_int(1, "\303\251").error(),
            "Unknown format code '\303\251' for object of type 'int'");
  EXPECT_EQ(run_float(1.5, "d").error(), "Unknown format code 'd' for object of type 'float'");
  // A NaN has no digits to format, yet the type is still checked, so a bad code is not hidden by a
  // non-finite value.
  EXPECT_EQ(run_float(kNaN, "x").error(), "Unknown format code 'x' for object of type 'float'");
  EXPECT_EQ(run_str("ab", "d").error(), "Unknown format code 'd' for object of type 'str'");
  EXPECT_EQ(run_str("ab", "x").error(), "Unknown format code 'x' for object of type 'str'");
}

// Huge widths and precisions fail with a message, before any allocation.
TEST(FormatFailures, HugeWidthsAndPrecisions) {
  // kind picks the formatter. One double column serves the numeric kinds because the integers used
  // are small enough to convert exactly; the 's' rows ignore value and format "abc".
  struct Case { char kind; const char* spec; double value; Outcome want; };
  // The digits after the point in the general form's fixed branch are precision - 1 - exponent, so
  // ".65535g" for 1e-4 asks for 65535 - 1 + 4 = 65538 and exceeds the limit of 65535. An int with
  // type 'f' is held to the precision limit, while an int without a type ignores precision.
  const Case cases[] = {
      {'i', "10000001", 1, {"width too big", true}},
      {'i', "18446744073709551615d", 1, {"width too big", true}},
      {'i', "18446744073709551615c", 65, {"width too big", true}},
      {'i', "18446744073709551615e", 1, {"width too big", true}},
      {'f', "18446744073709551615", 1.5, {"width too big", true}},
      {'f', "18446744073709551615f", kInf, {"width too big", true}},
      {'s', "18446744073709551615", 0, {"width too big", true}},
      {'f', ".65536f", 1.5, {"precision too big", true}},
      {'f', ".65536e", 1.5, {"precision too big", true}},
      {'f', ".65536g", 1.5, {"precision too big", true}},
      {'f', ".65536%", 1.5, {"precision too big", true}},
      {'f', ".65536", 1.5, {"precision too big", true}},
      {'f', ".18446744073709551615f", kNaN, {"precision too big", true}},
      {'i', ".65536f", 1, {"precision too big", true}},
      // The general form's fixed branch would need 65538 digits for 1e-4.
      {'f', ".65535g", 1e-4, {"precision too big", true}},
      {'f', ".65535", 1e-4, {"precision too big", true}},
      // Precision is ignored for ints and only truncates strings.
      {'i', ".18446744073709551615", 7, {"7"}},
      {'s', ".18446744073709551615", 0, {"abc"}},
  };
  for (const auto& c : cases) {
    FormatResult got = c.kind == 'i'   ? run_int(static_cast<std::int64_t>(c.value), c.spec)
                       : c.kind == 'f' ? run_float(c.value, c.spec)
                                       : run_str("abc", c.spec);
    // The one-character string has to come first: adding a char to a literal would be pointer
    // arithmetic, not concatenation.
    expect_outcome(got, c.want, std::string(1, c.kind) + " '" + c.spec + "'");
  }
}

TEST(FormatFailures, LimitsThemselvesWork) {
  auto wide = run_int(1, "10000000");
  ASSERT_TRUE(wide.has_value());
  // Ties the literal width in the spec to the constant. If kMaxFormatWidth changes, this spec and
  // the 10000001 row above must change with it.
  EXPECT_EQ(wide->size(), kMaxFormatWidth);
  EXPECT_EQ(wide->back(), '1');

  auto fixed = run_float(1.5, ".65535f");
  ASSERT_TRUE(fixed.has_value());
  // Two characters for "1." plus the requested digits after the point.
  EXPECT_EQ(fixed->size(), 2u + 65535u);
  EXPECT_EQ(fixed->substr(0, 4), "1.50");

  auto exp = run_float(1.0 / 3, ".65535e");
  ASSERT_TRUE(exp.has_value());
  EXPECT_EQ(exp->substr(exp->size() - 4), "e-01");

  // Just under the limit in the fixed branch: 65532 significant digits
  // of 1e-4 need 65535 after the point.
  auto general = run_float(1e-4, ".65532g");
  // This needs the exact decimal expansion: rounding to 17 significant digits first would strip
  // down to 0.0001.
  ASSERT_TRUE(general.has_value());
  // The exact binary value of 1e-4, trailing zeros stripped.
  EXPECT_EQ(*general,
            "0.000100000000000000004792173602385929598312941379845142364501953125");
  // Exponent 300 is below the precision, so this takes the fixed branch with 65535 - 1 - 300 =
  // 65234 places, within the limit.
  auto general_big = run_float(1e300, ".65535g");
  ASSERT_TRUE(general_big.has_value());
}

// --- the routines on their own ----------------------------------------------

TEST(FormatPieces, InsertGrouping) {
  // Groups are counted from the right, and no separator is put in front when the length is an
  // exact multiple, as "123456" shows. A group size of 0 means no grouping. The separator is a
  // code point, so it may take more than one byte in the result.
  struct Case { const char* digits; char32_t sep; std::size_t group; const char* want; };
  const Case cases[] = {
      {"1234567", ',', 3, "1,234,567"},
      {"123456", ',', 3, "123,456"},
      {"12", ',', 3, "12"},
      {"", ',', 3, ""},
      {"1234", '_', 4, "1234"},
      {"12345", '_', 4, "1_2345"},
      {"1234", 0xE9, 2, "12\303\25134"},
      {"1234", ',', 0, "1234"},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_grouping(c.digits, c.sep, c.group), c.want);
}

TEST(FormatPieces, PadToWidth) {
  // Dereferences without a check, so each spec in this table must be one that parses.
  auto spec = [](const char* text) { return *FormatSpec::parse(text); };
  // def is the alignment used when the spec gives none. numeric turns on zero padding; the "05"
  // row with numeric false is padded with spaces.
  struct Case { const char* text; const char* spec; char def; bool numeric; const char* want; };
  // An explicit alignment overrides the placement of zero padding, and an explicit fill overrides
  // the zero itself: "<05" gives "42000" and "x>05" gives "xxx42". When centring leaves an odd
  // number of spare places, the extra one goes on the right.
  const Case cases[] = {
      {"-42", "=8", '>', true, "-     42"},
      {"+42", "08", '>', true, "+0000042"},
      {"42", "<05", '>', true, "42000"},
      {"42", "x>05", '>', true, "xxx42"},
      {"0xff", "010", '>', true, "0000000xff"},
      {"ab", "05", '<', false, "ab   "},
      {"ab", "^5", '<', false, " ab  "},
      {"ab", "\303\251^6", '<', false, "\303\251\303\251ab\303\251\303\251"},
      {"abc", "2", '<', false, "abc"},
      {"abc", "", '<', false, "abc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pad_to_width(c.text, spec(c.spec), c.def, c.numeric), c.want) << c.spec;
}

TEST(FormatPieces, FloatRoutines) {
  EXPECT_EQ(format_float_exp(1.5, 6, false), "1.500000e+00");
  EXPECT_EQ(format_float_exp(1.5, 6, true), "1.500000E+00");
  EXPECT_EQ(format_float_exp(1e-5, 1, false), "1.0e-05");
  EXPECT_EQ(format_float_exp(1.5e300, 1, false), "1.5e+300");
  EXPECT_EQ(format_float_exp(2.5, 0, false), "2e+00");
  EXPECT_EQ(format_float_general(1.5e10, 6, false, false), "1.5e+10");
  EXPECT_EQ(format_float_general(1.5e10, 6, true, false), "1.5E+10");
  EXPECT_EQ(format_float_general(1.5e10, 6, false, true), "1.50000e+10");
  EXPECT_EQ(format_float_general(100.0, 6, false, false), "100");
  EXPECT_EQ(format_float_general(0.0, 0, false, true), "0");
  EXPECT_EQ(format_float_general(0.0, 6, false, true), "0.00000");
  // 0.125 and 0.375 are exact in binary, so these are true ties and round to the even digit: 0.12
  // and 0.38.
  EXPECT_EQ(format_float_fixed(0.125, 2), "0.12");
  EXPECT_EQ(format_float_fixed(0.375, 2), "0.38");
  EXPECT_EQ(format_float_fixed(2.5, 0), "2");
  EXPECT_EQ(format_float_fixed(-0.0, 1), "-0.0");
  // The exponent is taken after rounding: at three digits 9.9999 becomes 10.0, with exponent 1,
  // and at five digits it is unchanged, with exponent 0. Choosing between the fixed and exponent
  // forms from the unrounded value would go wrong next to a power of ten.
  EXPECT_EQ(float_general_exponent(9.9999, 3), 1);
  EXPECT_EQ(float_general_exponent(9.9999, 5), 0);
}

}  // namespace
}  // namespace tessaran

namespace tessaran {
namespace {

// Random specs over the mini-language's own characters: parsing fails only
// with its messages, and every formatted text reaches the asked width.
TEST(FormatSpecProperties, RandomSpecs) {
  const std::string alphabet = "<>=^+- #0123456789,_.xXdbcoeEfFgGn%sq*";
  // The fixed seed gives the same specs on each run, so a failure can be repeated. It must not be
  // zero, because the shifts and xors below would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::int64_t ints[] = {0, -1, 42, -123456789, INT64_MIN, INT64_MAX};
  const double floats[] = {0.0, -0.0, 1.5, -1e-7, 1e300, kInf, kNaN, 123456.789};
  int formatted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string spec;
    // Lengths run from 0 to 8, so the empty spec is included and a width has at most eight digits,
    // which can still exceed the formatting limit.
    const auto len = next() % 9;
    for (std::uint64_t k = 0; k < len; ++k) spec += alphabet[next() % alphabet.size()];
    auto parsed = FormatSpec::parse(spec);
    if (!parsed) {
      const std::string& m = parsed.error();
      EXPECT_TRUE(m == "Format specifier missing precision" ||
                  m == "Invalid format specifier '" + spec + "'" ||
                  m == "Too many decimal digits in format string")
          << spec << ": " << m;
      continue;
    }
    const std::uint64_t width = parsed->width.value_or(0);
    // A refused type or oversized width is an accepted outcome and is skipped. The bound is "at
    // least" because text longer than the width is not cut, and it counts code points because the
    // str sample has five characters in six bytes.
    auto check = [&](const FormatResult& r, bool padded) {
      if (!r) return;
      ++formatted;
      if (padded) {
        EXPECT_GE(format_detail::count_code_points(*r), width) << spec;
      }
    };
    // The "c" type ignores the width, so its results are counted but not measured.
    for (auto v : ints) check(format_int_spec(v, *parsed), parsed->type != U'c');
    for (auto v : floats) check(format_float_spec(v, *parsed), true);
    check(format_str_spec("h\303\251llo", *parsed), true);
  }
  // Keeps the test from passing emptily: if nearly every spec were refused, the width check would
  // hardly run.
  EXPECT_GT(formatted, 10000);
}

}  // namespace
}  // namespace tessaran
