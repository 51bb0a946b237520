// The format-spec mini-language: FormatSpec, its parser, and the integer,
// float and string formatters with their padding and digit grouping.
// Pure functions over plain C++ values; the Vm turns a failure message into
// a ValueError. All texts are UTF-8; widths, fills and string precisions
// count code points.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

class TextSink;

// Text, or the message of the ValueError the caller raises.
using FormatResult = std::expected<std::string, std::string>;

// Widths above this are refused ("width too big") by the formatters, so a
// spec can never ask for a padding text of absurd size.
inline constexpr std::uint64_t kMaxFormatWidth = 10'000'000;

struct FormatSpec {
  std::optional<char32_t> fill;   // present only together with align
  std::optional<char> align;      // '<', '>', '=', '^'
  std::optional<char> sign;       // '+', '-', ' '
  bool alternate = false;         // '#'
  bool zero = false;              // '0' before the width
  std::optional<std::uint64_t> width;
  std::optional<char> grouping;   // ',' or '_'
  std::optional<std::uint64_t> precision;
  std::optional<char32_t> type;   // any one character; judged by the formatter

  // Parses [[fill]align][sign][#][0][width][grouping][.precision][type].
  // Fails with "Format specifier missing precision" for a '.' without
  // digits, "Invalid format specifier '<spec>'" when more than one
  // character is left for the type, and "Too many decimal digits in format
  // string" when a width or precision does not fit in 64 bits.
  [[nodiscard]] static std::expected<FormatSpec, std::string> parse(std::string_view spec);

  bool operator==(const FormatSpec&) const = default;
};

// Integer presentations none/d/n (groups of 3), b/o/x/X (groups of 4, "#"
// adds 0b/0o/0x/0X), the float types (value converted to double), and c
// (one character from the low 32 bits of the magnitude, empty when not a
// Unicode scalar value, never padded). Precision is ignored. Fails with
// "Unknown format code '<t>' for object of type 'int'" or "width too big".
[[nodiscard]] FormatResult format_int_spec(std::int64_t value, const FormatSpec& spec);

// Float presentations f/F, e/E, g/G/n, % and none (repr without precision,
// general with one). NaN and infinities are "nan"/"inf" under every type.
// Fails with "Unknown format code '<t>' for object of type 'float'",
// "precision too big" (above kMaxFloatPrecision) or "width too big".
[[nodiscard]] FormatResult format_float_spec(double value, const FormatSpec& spec);

// Type none or 's'; a precision keeps that many code points. Sign, '#',
// '0' and grouping are ignored. Fails with "Unknown format code '<t>' for
// object of type 'str'" or "width too big".
[[nodiscard]] FormatResult format_str_spec(std::string_view text, const FormatSpec& spec);

// The three formatters above, appending their text to out; the failure
// message when they fail (out may then hold part of a text).
[[nodiscard]] std::optional<std::string> append_int_spec(TextSink& out, std::int64_t value,
                                                         const FormatSpec& spec);
[[nodiscard]] std::optional<std::string> append_float_spec(TextSink& out, double value,
                                                           const FormatSpec& spec);
[[nodiscard]] std::optional<std::string> append_str_spec(TextSink& out, std::string_view text,
                                                         const FormatSpec& spec);

// pad_to_width, appending the padded text to out.
void append_padded(TextSink& out, std::string_view text, const FormatSpec& spec, char default_align,
                   bool numeric);

// Pads text to the spec's width. With `numeric` and the zero flag the fill
// defaults to '0' and the alignment to '='; otherwise fill defaults to a
// space and alignment to `default_align`. '=' puts one leading sign
// character before the padding. Callers keep width <= kMaxFormatWidth
// (the formatters check it); a larger width is treated as that limit.
std::string pad_to_width(std::string_view text, const FormatSpec& spec, char default_align,
                         bool numeric);

// Inserts `separator` between groups of `group` characters counted from
// the right ("1234567" -> "1,234,567"). A group size of 0 leaves the text.
std::string insert_grouping(std::string_view digits, char32_t separator, std::size_t group);

// UTF-8 helpers shared by the formatting parsers. Invalid bytes count as
// one character each and decode as U+FFFD.
namespace format_detail {
std::size_t count_code_points(std::string_view text);
// Decodes the character at text[pos] and advances pos past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_code_point(std::string& out, char32_t c);
// Byte length of the first n characters of text (all of it when shorter).
std::size_t prefix_bytes(std::string_view text, std::uint64_t n);
}  // namespace format_detail

}  // namespace tessaran
