// printf-style templates: the directive parser, star arguments, and the
// conversions where our rules are not CPython's (the rest is in the
// generated table of format_spec_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vm/printf_spec.h"

namespace tessaran {
namespace {

// Literals as 'text'; directives as %(key)flags width .precision conv,
// with '*' for a star.
std::string picture(const PrintfTemplate& t) {
  // Flags are written in a fixed order whatever their order in the template, and a repeated flag
  // shows once: "%00--5d" becomes "<-05d>".
  std::string out;
  for (const auto& piece : t.pieces) {
    if (const auto* lit = std::get_if<std::string>(&piece)) {
      out += "'" + *lit + "'";
      continue;
    }
    const auto& d = std::get<PrintfDirective>(piece);
    out += "<";
    if (d.key) out += "(" + *d.key + ")";
    if (d.left) out += "-";
    if (d.plus) out += "+";
    if (d.space) out += "_";
    if (d.alternate) out += "#";
    if (d.zero) out += "0";
    if (d.width_star) out += "*";
    if (d.width) out += std::to_string(*d.width);
    if (d.precision_star) out += ".*";
    if (d.precision) out += "." + std::to_string(*d.precision);
    // The conversion is a code point and not a byte, so a character outside ASCII is encoded as
    // UTF-8 before it joins the picture.
    std::string conv;
    format_detail::append_code_point(conv, d.conversion);
    out += conv + ">";
  }
  // Pieces parsed before the error stay in the picture, so the tests also pin down what the parser
  // keeps when it stops.
  if (t.error) out += " error: " + *t.error;
  return out;
}

TEST(FormatPrintf, Templates) {
  // A "%%" joins the literal text around it and makes no piece of its own, but "%5%" is a
  // directive whose conversion is '%'. A key ends at the first closing parenthesis, so "%(a(b)s"
  // has the key "a(b". The width 18446744073709551615 is 2^64 - 1, the largest that fits in 64
  // bits.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"abc", "'abc'"},
      {"%s and %r", "<s>' and '<r>"},
      {"100%%", "'100%'"},
      {"%%%d", "'%'<d>"},
      {"%(a)s-%(b)d", "<(a)s>'-'<(b)d>"},
      {"%()s", "<()s>"},
      {"%(a(b)s", "<(a(b)s>"},
      {"%-+ #05.3f", "<-+_#05.3f>"},
      {"%00--5d", "<-05d>"},
      {"%*.*f", "<*.*f>"},
      {"%(k)-*x", "<(k)-*x>"},
      {"%.f", "<.0f>"},
      // A precision beyond 64 bits reads as 0.
      {"%.99999999999999999999f", "<.0f>"},
      {"%18446744073709551615d", "<18446744073709551615d>"},
      {"%5%", "<5%>"},
      {"%y", "<y>"},
      {"%\303\251x", "<\303\251>'x'"},
      {"h\303\251%s", "'h\303\251'<s>"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(picture(parse_printf_template(text)), want) << text;
}

TEST(FormatPrintf, TemplateErrors) {
  // A template that ends inside a directive is incomplete at whatever point it stops. A width
  // beyond 64 bits is an error, unlike a precision of that size, and the directive and the space
  // before it are still reported.
  const std::pair<const char*, const char*> cases[] = {
      {"%", " error: incomplete format"},
      {"abc%", "'abc' error: incomplete format"},
      {"%s%", "<s> error: incomplete format"},
      {"%5", " error: incomplete format"},
      {"%-5.", " error: incomplete format"},
      {"%.*", " error: incomplete format"},
      {"%(a", " error: incomplete format"},
      {"%(a)", " error: incomplete format"},
      {"%d %99999999999999999999d", "<d>' ' error: width too big"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(picture(parse_printf_template(text)), want) << text;
}

// For templates made of exactly one directive. If the first piece is a literal, std::get throws,
// and with no piece at all at(0) does.
PrintfDirective directive(const char* text) {
  auto t = parse_printf_template(text);
  EXPECT_EQ(t.pieces.size(), 1u) << text;
  return std::get<PrintfDirective>(t.pieces.at(0));
}

// Puts text and error into one string, so a table can list either as the expected outcome.
std::string shown(const FormatResult& r) { return r ? *r : "<error: " + r.error() + ">"; }

TEST(FormatPrintf, ConversionKinds) {
  // '%' counts as unsupported because a plain "%%" never gets this far: the parser has already
  // made it literal text.
  const std::pair<char32_t, PrintfKind> cases[] = {
      {'d', PrintfKind::Int},   {'i', PrintfKind::Int},   {'u', PrintfKind::Int},
      {'x', PrintfKind::Int},   {'X', PrintfKind::Int},   {'o', PrintfKind::Int},
      {'c', PrintfKind::Char},  {'e', PrintfKind::Float}, {'E', PrintfKind::Float},
      {'f', PrintfKind::Float}, {'F', PrintfKind::Float}, {'g', PrintfKind::Float},
      {'G', PrintfKind::Float}, {'s', PrintfKind::Str},   {'r', PrintfKind::Repr},
      {'a', PrintfKind::Ascii}, {'%', PrintfKind::Unsupported},
      {'y', PrintfKind::Unsupported}, {'b', PrintfKind::Unsupported},
  };
  for (const auto& [c, kind] : cases) EXPECT_EQ(printf_kind(c), kind) << static_cast<int>(c);
}

TEST(FormatPrintf, SpecsFromFlags) {
  FormatSpec d = printf_spec(directive("%-+#08.3d"));
  EXPECT_EQ(d.align, '<');
  EXPECT_EQ(d.sign, '+');
  EXPECT_TRUE(d.alternate);
  EXPECT_FALSE(d.zero);  // '-' wins over '0'
  EXPECT_EQ(d.width, 8u);
  EXPECT_EQ(d.precision, 3u);
  EXPECT_EQ(d.type, U'd');
  EXPECT_FALSE(d.fill);
  EXPECT_FALSE(d.grouping);

  EXPECT_EQ(printf_spec(directive("% u")).sign, ' ');
  // '+' wins over the space flag when both are given.
  EXPECT_EQ(printf_spec(directive("%+ i")).sign, '+');
  EXPECT_EQ(printf_spec(directive("%X")).type, U'X');
  // Without a precision in the template, a float conversion gets 6 already in the spec.
  EXPECT_EQ(printf_spec(directive("%g")).precision, 6u);
  EXPECT_EQ(printf_spec(directive("%.2G")).precision, 2u);

  // Text conversions take only width, precision and '-'.
  FormatSpec s = printf_spec(directive("%+#05.2s"));
  EXPECT_EQ(s.align, '>');
  EXPECT_FALSE(s.sign);
  EXPECT_FALSE(s.alternate);
  EXPECT_FALSE(s.zero);
  EXPECT_FALSE(s.type);
  EXPECT_EQ(printf_spec(directive("%-r")).align, '<');
}

// Where % differs from CPython on purpose.
TEST(FormatPrintf, OwnRules) {
  struct Case { const char* tmpl; std::int64_t value; const char* want; };
  // Worked for "%#010x" and 255: the text is "0xff", four characters, so six zeros go in front of
  // the prefix and give "0000000xff". "%c" takes the magnitude of a negative number, so -65 gives
  // "A", and 0x110000, one past the last code point, gives an empty string.
  const Case ints[] = {
      // Precision is ignored for integers (CPython pads digits to it).
      {"%.3d", 5, "5"},
      // "%c" of an integer is one character, never padded.
      {"%5c", 65, "A"},
      {"%-5c", 65, "A"},
      {"%c", -65, "A"},
      {"%c", 0x110000, ""},
      // Zero padding goes between the sign and the whole rest.
      {"%#010x", 255, "0000000xff"},
      {"%#06o", 8, "000o10"},
  };
  for (const auto& c : ints)
    EXPECT_EQ(shown(printf_int(c.value, directive(c.tmpl))), c.want) << c.tmpl;

  // The '#' flag does not force a trailing decimal point here, and the upper-case conversions
  // below still print inf and nan in lower case.
  EXPECT_EQ(shown(printf_float(2.0, directive("%#.0f"))), "2");
  EXPECT_EQ(shown(printf_float(std::numeric_limits<double>::infinity(), directive("%E"))), "inf");
  EXPECT_EQ(shown(printf_float(std::nan(""), directive("%F"))), "nan");
}

TEST(FormatPrintf, StarArguments) {
  struct Case {
    const char* tmpl;
    std::optional<std::int64_t> width, precision;
    double value;
    const char* want;
  };
  // 2.25 and 2.5 are exact in binary, so they are true ties and round to the even digit: "2.2" and
  // "2". INT64_MIN is the awkward negative width, since its magnitude 2^63 does not fit in
  // int64_t; it must end in the error too.
  const Case cases[] = {
      {"%*d", 5, std::nullopt, 42, "   42"},
      // A negative width left-aligns by its magnitude.
      {"%*d", -5, std::nullopt, 42, "42   "},
      {"%0*d", -5, std::nullopt, 42, "42   "},
      // A non-integer star argument leaves the width unset; running out of
      // arguments gives 0.
      {"%*d", std::nullopt, std::nullopt, 42, "42"},
      {"%*d", 0, std::nullopt, 42, "42"},
      {"%.*f", std::nullopt, 1, 2.25, "2.2"},
      // A negative precision counts as 0; an unset one is the default 6.
      {"%.*f", std::nullopt, -1, 2.5, "2"},
      {"%.*f", std::nullopt, std::nullopt, 2.5, "2.500000"},
      {"%*.*f", 8, 3, 3.14159, "   3.142"},
      {"%*d", 1'000'000'000'000LL, std::nullopt, 42, "<error: width too big>"},
      {"%*d", INT64_MIN, std::nullopt, 42, "<error: width too big>"},
      {"%.*f", std::nullopt, INT64_MAX, 1.5, "<error: precision too big>"},
      {"%.*e", std::nullopt, 65536, 1.5, "<error: precision too big>"},
  };
  for (const auto& c : cases) {
    PrintfDirective d = directive(c.tmpl);
    // The star values are filled in before formatting, and each setter has to clear its star flag,
    // even when the argument is unset. The check below confirms it.
    if (d.width_star) set_star_width(d, c.width);
    if (d.precision_star) set_star_precision(d, c.precision);
    EXPECT_FALSE(d.width_star || d.precision_star) << c.tmpl;
    // The table keeps each value as a double, so integer conversions cast it back before printing.
    FormatResult got = printf_kind(d.conversion) == PrintfKind::Int
                           ? printf_int(static_cast<std::int64_t>(c.value), d)
                           : printf_float(c.value, d);
    EXPECT_EQ(shown(got), c.want) << c.tmpl;
  }
  // A star precision also truncates text.
  PrintfDirective d = directive("%.*s");
  set_star_precision(d, 2);
  EXPECT_EQ(shown(printf_text("abc", d)), "ab");
}

TEST(FormatPrintf, Truncation) {
  // Values outside the int64_t range saturate at its ends and NaN gives 0. 2^63 is one past the
  // maximum and is clamped, while 9223372036854774784 is the largest double below it and converts
  // exactly.
  const std::pair<double, std::int64_t> cases[] = {
      {3.9, 3},
      {-3.9, -3},
      {-0.5, 0},
      {std::nan(""), 0},
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
      {std::numeric_limits<double>::infinity(), INT64_MAX},
      {9223372036854775808.0, INT64_MAX},
      {-9223372036854775808.0, INT64_MIN},
      {9223372036854774784.0, 9223372036854774784LL},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(printf_truncate(v), want) << v;
}

TEST(FormatPrintf, Messages) {
  EXPECT_EQ(printf_unsupported_message('y'), "unsupported format character 'y'");
  EXPECT_EQ(printf_unsupported_message('%'), "unsupported format character '%'");
  // 0xE9 must appear as its two UTF-8 bytes, not as a single raw byte.
  EXPECT_EQ(printf_unsupported_message(0xE9), "unsupported format character '\303\251'");
  EXPECT_EQ(printf_int_type_message('c', "float"),
            "%c format: a real number is required, not float");
  EXPECT_EQ(printf_int_type_message('d', "str"), "%d format: a real number is required, not str");
  EXPECT_EQ(printf_float_type_message("str"), "must be real number, not str");
}

}  // namespace
}  // namespace tessaran
