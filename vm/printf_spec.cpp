// printf-style directives. The flags map onto a FormatSpec exactly once,
// in printf_spec, so every conversion pads and signs the same way.
#include "vm/printf_spec.h"

#include <cmath>
#include <limits>

#include "vm/format_spec.h"

namespace tessaran {

namespace {

// Turns a % template into ordered pieces, literal text and directive records, and formats one
// directive with a plain C++ value. The parser neither fetches arguments nor checks that a
// conversion is supported; it records '*' as a mark that set_star_width or set_star_precision
// later replaces with a number. That has to happen before formatting, because printf_spec reads
// only the resolved width and precision. The int, float and text functions then all pass its
// FormatSpec to the matching formatter, returning a result or appending to a sink.
constexpr const char* kIncomplete = "incomplete format";

// A plain ASCII range test: the bytes of a multi-byte character never count as digits, and a
// negative char needs no cast as it would with std::isdigit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a digit run at text[i..]; nullopt when it overflows 64 bits (the
// run is consumed either way).
std::optional<std::uint64_t> read_digits(std::string_view text, std::size_t& i) {
  std::uint64_t n = 0;
  bool overflow = false;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const std::uint64_t d = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161, a next digit of 5 just fits (the 64-bit maximum), while 6 lowers the
    // limit to ...160 and overflows.
    if (n > (UINT64_MAX - d) / 10) overflow = true;
    else n = n * 10 + d;
  }
  if (overflow) return std::nullopt;
  return n;
}

std::uint64_t magnitude(std::int64_t v) {
  // Negates in unsigned arithmetic because the lowest int64 has no positive counterpart: it gives
  // 2^63 here, where -v would overflow.
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace

PrintfTemplate parse_printf_template(std::string_view text) {
  PrintfTemplate out;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) out.pieces.emplace_back(std::move(literal));
    // A moved-from string has unspecified contents, so it is cleared before the next literal run
    // is collected.
    literal.clear();
  };

  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      literal += text[i++];
      continue;
    }
    ++i;
    if (i >= text.size()) {
      out.error = kIncomplete;
      break;
    }
    if (text[i] == '%') {
      // Joins the current literal run, so "a%%b" becomes the single piece "a%b". Only a '%'
      // directly after the first gets here; in "%5%" the second one is read as the conversion.
      literal += '%';
      ++i;
      continue;
    }

    PrintfDirective d;
    if (text[i] == '(') {
      const std::size_t close = text.find(')', i + 1);
      if (close == std::string_view::npos) {
        d.key = std::string(text.substr(i + 1));
        // An unclosed key takes the rest of the text, so the end-of-text check below reports an
        // incomplete format.
        i = text.size();
      } else {
        d.key = std::string(text.substr(i + 1, close - i - 1));
        i = close + 1;
      }
    }
    // Flags come in any order and may repeat. Leading zeros are consumed here, so "%05d" sets zero
    // and leaves 5 as the width.
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '-') d.left = true;
      else if (c == '+') d.plus = true;
      else if (c == ' ') d.space = true;
      else if (c == '#') d.alternate = true;
      else if (c == '0') d.zero = true;
      else break;
    }
    if (i < text.size() && text[i] == '*') {
      d.width_star = true;
      ++i;
    } else if (i < text.size() && is_digit(text[i])) {
      d.width = read_digits(text, i);
      if (!d.width) {
        out.error = "width too big";
        break;
      }
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (i < text.size() && text[i] == '*') {
        d.precision_star = true;
        ++i;
      } else {
        d.precision = read_digits(text, i).value_or(0);
      }
    }
    if (i >= text.size()) {
      out.error = kIncomplete;
      break;
    }
    // The loop relies on this call to move i past the conversion character.
    d.conversion = format_detail::next_code_point(text, i);
    flush();
    out.pieces.emplace_back(std::move(d));
  }
  // Also runs after an error, so literal text before the malformed directive is kept while the
  // directive itself is dropped.
  flush();
  return out;
}

void set_star_width(PrintfDirective& d, std::optional<std::int64_t> value) {
  d.width_star = false;
  if (!value) {
    d.width.reset();
    return;
  }
  // Only ever sets left: a '-' flag in the template survives a positive width. A value of -5 gives
  // left alignment and width 5.
  if (*value < 0) d.left = true;
  d.width = magnitude(*value);
}

void set_star_precision(PrintfDirective& d, std::optional<std::int64_t> value) {
  d.precision_star = false;
  if (!value) {
    d.precision.reset();
    return;
  }
  d.precision = *value < 0 ? 0 : static_cast<std::uint64_t>(*value);
}

PrintfKind printf_kind(char32_t c) {
  switch (c) {
    case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': return PrintfKind::Int;
    case 'c': return PrintfKind::Char;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': return PrintfKind::Float;
    case 's': return PrintfKind::Str;
    case 'r': return PrintfKind::Repr;
    case 'a': return PrintfKind::Ascii;
    default: return PrintfKind::Unsupported;
  }
}

FormatSpec printf_spec(const PrintfDirective& d) {
  FormatSpec spec;
  spec.width = d.width;
  spec.precision = d.precision;
  const PrintfKind kind = printf_kind(d.conversion);
  if (kind == PrintfKind::Str || kind == PrintfKind::Repr || kind == PrintfKind::Ascii) {
    // Text conversions stop here, so the sign, '#' and '0' flags have no effect on them. Without
    // '-' they are explicitly right-aligned.
    spec.align = d.left ? '<' : '>';
    return spec;
  }
  if (d.left) spec.align = '<';
  if (d.plus) spec.sign = '+';
  else if (d.space) spec.sign = ' ';
  spec.alternate = d.alternate;
  // '-' overrides '0': "%-05d" is left-aligned in width 5 with no zero fill.
  spec.zero = d.zero && !d.left;
  switch (d.conversion) {
    case 'd': case 'i': case 'u': spec.type = 'd'; break;
    default: spec.type = d.conversion; break;
  }
  // Runs after the precision is copied, so an explicit 0, as in "%.0f", is kept and only an absent
  // one becomes 6.
  if (kind == PrintfKind::Float && !spec.precision) spec.precision = 6;
  return spec;
}

FormatResult printf_int(std::int64_t value, const PrintfDirective& d) {
  return format_int_spec(value, printf_spec(d));
}

FormatResult printf_float(double value, const PrintfDirective& d) {
  return format_float_spec(value, printf_spec(d));
}

FormatResult printf_text(std::string_view text, const PrintfDirective& d) {
  return format_str_spec(text, printf_spec(d));
}

std::optional<std::string> append_printf_int(TextSink& out, std::int64_t value, const PrintfDirective& d) {
  return append_int_spec(out, value, printf_spec(d));
}

std::optional<std::string> append_printf_float(TextSink& out, double value, const PrintfDirective& d) {
  return append_float_spec(out, value, printf_spec(d));
}

std::optional<std::string> append_printf_text(TextSink& out, std::string_view text, const PrintfDirective& d) {
  return append_str_spec(out, text, printf_spec(d));
}

std::int64_t printf_truncate(double value) {
  // NaN compares false with both bounds and would otherwise reach the cast, which is undefined for
  // values int64 cannot hold.
  if (std::isnan(value)) return 0;
  // 2^63 is exact as a double; anything at or beyond it saturates.
  if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string printf_unsupported_message(char32_t conversion) {
  std::string out = "unsupported format character '";
  format_detail::append_code_point(out, conversion);
  return out + "'";
}

std::string printf_int_type_message(char32_t conversion, std::string_view class_name) {
  std::string out = "%";
  format_detail::append_code_point(out, conversion);
  out += " format: a real number is required, not ";
  out += class_name;
  return out;
}

std::string printf_float_type_message(std::string_view class_name) {
  return "must be real number, not " + std::string(class_name);
}

}  // namespace tessaran
