// FormatSpec parsing and the int/float/str formatters. Padding is applied
// last, to the complete sign + prefix + digits text, so the zero-padding
// of '=' never lands between a prefix and its digits' sign.
#include "vm/format_spec.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <span>
#include <vector>

#include "vm/float_text.h"
#include "vm/str.h"
#include "vm/text_sink.h"

namespace tessaran {

namespace format_detail {

std::size_t count_code_points(std::string_view text) {
  // Str text is well formed: a character per byte that is not a
  // continuation, counted a word at a time.
  return StrObject::count_scalars(text);
}

// The lead byte's high bits give the length, and 0 marks a byte that can't start a character. pos
// must be inside text. Each call moves pos by at least one byte, so loops that run until the end
// of the text finish even on malformed input.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                 : (lead >> 3) == 0x1E ? 4 : 0;
  // A stray continuation byte, or a sequence cut off by the end of the text, uses up one byte and
  // gives U+FFFD.
  if (len == 0 || pos + len > text.size()) {
    ++pos;
    return lead < 0x80 ? lead : 0xFFFD;
  }
  // The shifted mask drops the length bits of the lead: for a three-byte sequence 0x7F >> 3 is
  // 0x0F, so 0xE2 leaves 0x02.
  char32_t c = len == 1 ? lead : lead & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead is skipped, so the byte that broke the sequence is decoded afresh by the
      // next call.
      ++pos;
      return 0xFFFD;
    }
    // Each continuation adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  pos += len;
  return c;
}

// The limits are what 7, 11 and 16 payload bits can hold. Surrogates and values past U+10FFFF are
// not checked here, so a caller with an arbitrary number has to filter it first, as
// append_int_spec does for 'c'.
void append_code_point(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Stops at the end of text as well as at n, so a huge precision costs no more than a walk over the
// text.
std::size_t prefix_bytes(std::string_view text, std::uint64_t n) {
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < n && pos < text.size(); ++i) next_code_point(text, pos);
  return pos;
}

}  // namespace format_detail

using format_detail::append_code_point;
using format_detail::count_code_points;

namespace {

constexpr const char* kTooManyDigits = "Too many decimal digits in format string";
constexpr const char* kWidthTooBig = "width too big";
constexpr const char* kPrecisionTooBig = "precision too big";

bool is_align(char32_t c) { return c == '<' || c == '>' || c == '=' || c == '^'; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

std::string char_text(char32_t c) {
  std::string s;
  append_code_point(s, c);
  return s;
}

std::string unknown_code(char32_t type, const char* kind) {
  return "Unknown format code '" + char_text(type) + "' for object of type '" + kind + "'";
}

// Reads the digit run at chars[i..]; nullopt result when there is none.
std::expected<std::optional<std::uint64_t>, std::string> read_count(
    std::span<const char32_t> chars, std::size_t& i) {
  // This nullopt is a success: the expected holds an empty optional and i has not moved. parse
  // reads it as "no width", but as an error after a '.'.
  if (i >= chars.size() || !is_digit(chars[i])) return std::nullopt;
  std::uint64_t n = 0;
  for (; i < chars.size() && is_digit(chars[i]); ++i) {
    const std::uint64_t d = chars[i] - '0';
    // Tested before multiplying, so n never wraps. With n = 1844674407370955161 a next digit 5
    // gives exactly UINT64_MAX and is accepted, while 6 is refused.
    if (n > (UINT64_MAX - d) / 10) return std::unexpected(kTooManyDigits);
    n = n * 10 + d;
  }
  return n;
}

bool width_ok(const FormatSpec& spec) { return !spec.width || *spec.width <= kMaxFormatWidth; }

}  // namespace

// The text is decoded first so that a fill of several bytes is one element and the alignment after
// it is found at index 1. One left-to-right pass then takes each optional part in its fixed order.
std::expected<FormatSpec, std::string> FormatSpec::parse(std::string_view text) {
  // Specs are short: their code points sit on the stack unless long.
  char32_t local[32];
  std::vector<char32_t> spill;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = format_detail::next_code_point(text, pos);
    if (count < std::size(local)) {
      local[count++] = c;
      continue;
    }
    // Runs once, at the 33rd character, when local is full and count stays at 32. From then on
    // spill is non-empty and holds the whole spec.
    if (spill.empty()) spill.assign(local, local + count);
    spill.push_back(c);
  }
  const std::span<const char32_t> chars =
      spill.empty() ? std::span<const char32_t>(local, count) : std::span<const char32_t>(spill);

  FormatSpec spec;
  std::size_t i = 0;
  // The two-character form is tried first, so an alignment character can itself be a fill: "<<5"
  // fills with '<' and aligns left. In "<5" the second character is no alignment, so the '<' is
  // the alignment.
  if (chars.size() >= 2 && is_align(chars[1])) {
    spec.fill = chars[0];
    spec.align = static_cast<char>(chars[1]);
    i = 2;
  } else if (!chars.empty() && is_align(chars[0])) {
    spec.align = static_cast<char>(chars[0]);
    i = 1;
  }
  if (i < chars.size() && (chars[i] == '+' || chars[i] == '-' || chars[i] == ' '))
    spec.sign = static_cast<char>(chars[i++]);
  if (i < chars.size() && chars[i] == '#') {
    spec.alternate = true;
    ++i;
  }
  // Taken before the width is read: "08" is the zero flag with width 8, and "0" alone is the flag
  // with no width.
  if (i < chars.size() && chars[i] == '0') {
    spec.zero = true;
    ++i;
  }
  auto width = read_count(chars, i);
  if (!width) return std::unexpected(width.error());
  spec.width = *width;
  if (i < chars.size() && (chars[i] == ',' || chars[i] == '_'))
    spec.grouping = static_cast<char>(chars[i++]);
  if (i < chars.size() && chars[i] == '.') {
    ++i;
    auto precision = read_count(chars, i);
    if (!precision) return std::unexpected(precision.error());
    if (!*precision) return std::unexpected("Format specifier missing precision");
    spec.precision = *precision;
  }
  // i never passes chars.size(), so the subtraction can't wrap. "5d" leaves one character, the
  // type; "5dd" leaves two and fails.
  if (chars.size() - i > 1)
    return std::unexpected("Invalid format specifier '" + std::string(text) + "'");
  if (i < chars.size()) spec.type = chars[i];
  return spec;
}

std::string insert_grouping(std::string_view digits, char32_t separator, std::size_t group) {
  if (group == 0 || digits.empty()) return std::string(digits);
  std::string out;
  const std::size_t n = digits.size();
  // Reserves four bytes per separator, the longest UTF-8 form a separator can take.
  out.reserve(n + n / group * 4);
  out.push_back(digits[0]);
  for (std::size_t i = 1; i < n; ++i) {
    // The separator goes in where the number of digits still to come is a multiple of group: for
    // "1234567" at i = 1 (6 left) and i = 4 (3 left). The first digit is written before the loop,
    // so no separator can lead.
    if ((n - i) % group == 0) append_code_point(out, separator);
    out.push_back(digits[i]);
  }
  return out;
}

void append_padded(TextSink& out, std::string_view text, const FormatSpec& spec, char default_align,
                   bool numeric) {
  // Characters are counted only when there is a width to compare with; text that already fills it
  // is appended unchanged and never cut.
  const std::size_t count = spec.width ? count_code_points(text) : 0;
  if (!spec.width || count >= *spec.width) {
    out.append(text);
    return;
  }
  // Both sides are clamped to the same limit, so a text and a width that both exceed it give a pad
  // of 0 rather than a wrapped difference.
  const std::size_t pad =
      static_cast<std::size_t>(std::min(*spec.width, kMaxFormatWidth)) - std::min<std::size_t>(count, kMaxFormatWidth);

  char32_t fill;
  char align;
  // The zero flag changes only the defaults: an explicit fill or alignment still wins. Strings
  // pass numeric as false, so for them the flag has no effect.
  if (numeric && spec.zero) {
    fill = spec.fill.value_or('0');
    align = spec.align.value_or('=');
  } else {
    fill = spec.fill.value_or(' ');
    align = spec.align.value_or(default_align);
  }
  // A non-ASCII fill is encoded once here and appended repeatedly; an ASCII one leaves this empty
  // and goes through append_fill.
  const std::string fill_text = fill < 0x80 ? std::string() : char_text(fill);
  auto fills = [&](std::size_t n) {
    if (fill < 0x80) {
      out.append_fill(n, static_cast<char>(fill));
      return;
    }
    for (std::size_t k = 0; k < n; ++k) out.append(fill_text);
  };

  switch (align) {
    case '<':
      out.append(text);
      fills(pad);
      break;
    case '^':
      fills(pad / 2);
      out.append(text);
      // The odd character goes to the right: a pad of 5 is split into 2 and 3.
      fills(pad - pad / 2);
      break;
    case '=':
      // The sign is split off so that the fill follows it: "-42" at width 6 with fill '0' becomes
      // "-00042".
      if (!text.empty() && (text[0] == ' ' || text[0] == '+' || text[0] == '-')) {
        out.push_back(text[0]);
        fills(pad);
        out.append(text.substr(1));
      } else {
        fills(pad);
        out.append(text);
      }
      break;
    default:  // '>'
      fills(pad);
      out.append(text);
      break;
  }
}

std::string pad_to_width(std::string_view text, const FormatSpec& spec, char default_align,
                         bool numeric) {
  TextSink out;
  append_padded(out, text, spec, default_align, numeric);
  return out.str();
}

namespace {

// Appends digits with `separator` between groups of `group` (0: none).
void append_grouped(TextSink& out, std::string_view digits, char separator, std::size_t group) {
  const std::size_t n = digits.size();
  // Returning early on empty digits also keeps n - 1 below from wrapping.
  if (!group || n == 0) {
    out.append(digits);
    return;
  }
  // The size asked for must be exactly what the loop writes: seven digits in groups of three take
  // 7 + 2 = 9 characters.
  char* at = out.room(n + (n - 1) / group);
  for (std::size_t i = 0; i < n; ++i) {
    if (i && (n - i) % group == 0) *at++ = separator;
    *at++ = digits[i];
  }
}

// A number's text: sign, prefix, integer digits (grouped when the spec
// says so) and the rest, padded to the width. All of it is ASCII, so its
// width is its length.
void append_number(TextSink& out, char sign, std::string_view prefix, std::string_view digits,
                   std::string_view rest, const FormatSpec& spec, std::size_t group) {
  const char separator = spec.grouping.value_or(0);
  // "inf" and "nan" arrive with no digits. Clearing group for them keeps digits.size() - 1 from
  // wrapping in the length below.
  if (!separator || digits.empty()) group = 0;
  // The length is worked out before anything is written, because right and centre alignment put
  // fill first. For -1234567 with ',' it is 1 + 0 + 9 + 0 = 10, so width 12 leaves a pad of 2. It
  // must agree with what append_grouped writes.
  const std::size_t len = (sign ? 1 : 0) + prefix.size() +
                          (group ? digits.size() + (digits.size() - 1) / group : digits.size()) +
                          rest.size();
  auto unsigned_part = [&] {
    out.append(prefix);
    append_grouped(out, digits, separator, group);
    out.append(rest);
  };
  // With no width this is 0, which any length satisfies, so the text goes out unpadded.
  const std::size_t width = spec.width ? static_cast<std::size_t>(std::min(*spec.width, kMaxFormatWidth)) : 0;
  if (len >= width) {
    if (sign) out.push_back(sign);
    unsigned_part();
    return;
  }
  const std::size_t pad = width - len;
  const char32_t fill = spec.fill.value_or(spec.zero ? '0' : ' ');
  const char align = spec.align.value_or(spec.zero ? '=' : '>');
  auto fills = [&](std::size_t n) {
    if (fill < 0x80) {
      out.append_fill(n, static_cast<char>(fill));
      return;
    }
    const std::string fill_text = char_text(fill);
    for (std::size_t k = 0; k < n; ++k) out.append(fill_text);
  };
  switch (align) {
    case '<':
      if (sign) out.push_back(sign);
      unsigned_part();
      fills(pad);
      break;
    case '^':
      fills(pad / 2);
      if (sign) out.push_back(sign);
      unsigned_part();
      fills(pad - pad / 2);
      break;
    case '=':
      // Only the sign goes before the padding.
      if (sign) out.push_back(sign);
      fills(pad);
      unsigned_part();
      break;
    default:  // '>'
      fills(pad);
      if (sign) out.push_back(sign);
      unsigned_part();
      break;
  }
}

}  // namespace

// The type is judged first, so an unknown code is reported even when the width is too big as well.
// Integer types then share one path: magnitude to digits, sign chosen apart, and append_number for
// prefix, grouping and padding.
std::optional<std::string> append_int_spec(TextSink& out, std::int64_t value, const FormatSpec& spec) {
  const char32_t type = spec.type.value_or('d');
  int base = 10;
  std::size_t group = 3;
  const char* prefix = "";
  switch (type) {
    case 'd':
    case 'n':
      break;
    case 'b': base = 2; group = 4; prefix = "0b"; break;
    case 'o': base = 8; group = 4; prefix = "0o"; break;
    case 'x': base = 16; group = 4; prefix = "0x"; break;
    case 'X': base = 16; group = 4; prefix = "0X"; break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
      // Hands over the whole job, including the width check and grouping. The conversion rounds
      // integers beyond 2^53 that a double can't hold exactly.
      return append_float_spec(out, static_cast<double>(value), spec);
    case 'c':
      break;
    default:
      return unknown_code(type, "int");
  }
  if (!width_ok(spec)) return kWidthTooBig;

  // The magnitude as unsigned, so INT64_MIN has one too.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (type == 'c') {
    const auto cp = static_cast<char32_t>(magnitude & 0xFFFFFFFFu);
    // Surrogates and values above U+10FFFF append nothing, and that still counts as success.
    // Returning here bypasses sign, grouping and padding.
    if (cp < 0x110000 && (cp < 0xD800 || cp > 0xDFFF)) out.append(char_text(cp));
    return std::nullopt;
  }

  // Base 2 is the longest case, at most 64 digits, so to_chars can't run out of room and its error
  // code needs no test.
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  // to_chars writes lower-case hex digits; 'a' to 'f' lie 32 above their capitals.
  if (type == 'X')
    std::transform(buf, res.ptr, buf, [](char c) { return c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c; });
  const std::size_t n = static_cast<std::size_t>(res.ptr - buf);

  // 0 stands for no sign. An explicit '-' in the spec behaves like the default, since only ' ' and
  // '+' mark non-negative numbers.
  char sign = 0;
  if (value < 0) sign = '-';
  else if (spec.sign == ' ' || spec.sign == '+') sign = *spec.sign;
  append_number(out, sign, spec.alternate ? std::string_view(prefix) : std::string_view(),
                std::string_view(buf, n), {}, spec, group);
  return std::nullopt;
}

std::optional<std::string> append_float_spec(TextSink& out, double value, const FormatSpec& spec) {
  const std::optional<char32_t> type = spec.type;
  if (type) {
    switch (*type) {
      case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'n': case '%':
        break;
      default:
        return unknown_code(*type, "float");
    }
  }
  // False only for a spec with neither type nor precision, which is written by float_repr and so
  // has no precision to check.
  const bool uses_precision = type || spec.precision;
  const std::uint64_t p = spec.precision.value_or(6);
  if (uses_precision && p > kMaxFloatPrecision) return kPrecisionTooBig;
  if (!width_ok(spec)) return kWidthTooBig;

  // The formatters get the magnitude only; the sign is chosen separately below, so that
  // append_number can put padding after it.
  const double mag = std::fabs(value);
  const bool general = !type || *type == 'g' || *type == 'G' || *type == 'n';
  // The general form's fixed branch may need up to three digits more than
  // asked for (exponent -4); keep that under the limit too.
  if (general && uses_precision && std::isfinite(mag) && mag != 0 && p + 3 > kMaxFloatPrecision) {
    // p is already within the limit here. The fixed branch needs digits - 1 - exp places: with p =
    // 65535, 0.5 (exponent -1) needs 65535 and passes, while 0.05 (exponent -2) needs 65536 and is
    // refused. Without this, format_float_fixed would silently clamp the precision.
    const std::uint64_t digits = std::max<std::uint64_t>(p, 1);
    const std::int64_t exp = float_general_exponent(mag, digits);
    if (exp >= -4 && exp < static_cast<std::int64_t>(digits) &&
        static_cast<std::int64_t>(digits) - 1 - exp > static_cast<std::int64_t>(kMaxFloatPrecision))
      return kPrecisionTooBig;
  }

  std::string text;
  // Non-finite values are settled before the type is looked at, so an infinity formatted with '%'
  // is plain "inf".
  if (std::isnan(value)) {
    text = "nan";
  } else if (std::isinf(value)) {
    text = "inf";
  } else if (!type) {
    text = spec.precision ? format_float_general(mag, p, false, spec.alternate) : float_repr(mag);
  } else {
    switch (*type) {
      case 'f': case 'F': text = format_float_fixed(mag, p); break;
      case 'e': text = format_float_exp(mag, p, false); break;
      case 'E': text = format_float_exp(mag, p, true); break;
      case 'g': case 'n': text = format_float_general(mag, p, false, spec.alternate); break;
      case 'G': text = format_float_general(mag, p, true, spec.alternate); break;
      default:  // '%'
        // A finite value may still overflow to "inf" here; it keeps its '%'.
        text = format_float_fixed(mag * 100, p) + '%';
        break;
    }
  }

  // The integer digits lead the text (none in "inf" and "nan").
  std::size_t digit_end = 0;
  while (digit_end < text.size() && text[digit_end] >= '0' && text[digit_end] <= '9') ++digit_end;
  // signbit rather than value < 0, so -0.0 keeps its minus, as does -0.001 rounded to "-0.0". A
  // NaN's sign bit is ignored.
  const bool negative = std::signbit(value) && !std::isnan(value);
  const char sign = negative ? '-' : spec.sign == ' ' || spec.sign == '+' ? *spec.sign : 0;
  const std::string_view all(text);
  // Only the leading integer digits are grouped: 1234.5 under ",.2f" is split into "1234" and
  // ".50" and gives "1,234.50". An exponent or '%' travels in the rest.
  append_number(out, sign, {}, all.substr(0, digit_end), all.substr(digit_end), spec, 3);
  return std::nullopt;
}

std::optional<std::string> append_str_spec(TextSink& out, std::string_view text, const FormatSpec& spec) {
  if (spec.type && *spec.type != 's') return unknown_code(*spec.type, "str");
  if (!width_ok(spec)) return kWidthTooBig;
  // Cut before padding, so the width applies to what is kept: "hello" with "4.2" becomes "he" and
  // two spaces.
  if (spec.precision) text = text.substr(0, format_detail::prefix_bytes(text, *spec.precision));
  append_padded(out, text, spec, '<', false);
  return std::nullopt;
}

namespace {

// Adapts an append function to one that returns a string. The sink is local, so text written
// before a failure is dropped with it.
template <typename T, typename Append>
FormatResult formatted(T value, const FormatSpec& spec, Append append) {
  TextSink out;
  if (std::optional<std::string> error = append(out, value, spec)) return std::unexpected(std::move(*error));
  return out.str();
}

}  // namespace

FormatResult format_int_spec(std::int64_t value, const FormatSpec& spec) {
  return formatted(value, spec, append_int_spec);
}

FormatResult format_float_spec(double value, const FormatSpec& spec) {
  return formatted(value, spec, append_float_spec);
}

FormatResult format_str_spec(std::string_view text, const FormatSpec& spec) {
  return formatted(text, spec, append_str_spec);
}

}  // namespace tessaran
