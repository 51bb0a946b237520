// Number literals as int() and float() read them. Digits are checked here
// and converted without the C library's locale-dependent readers.
#include "lib/builtins/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "vm/unicode.h"

namespace tessaran {

namespace {

std::string_view trim_white(std::string_view s) {
  // Most texts start and end with a visible ASCII character.
  if (!s.empty() && uint8_t(s.front()) < 0x80 && uint8_t(s.back()) < 0x80 &&
      !unicode::is_white_space(uint8_t(s.front())) && !unicode::is_white_space(uint8_t(s.back())))
    return s;
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    if (!unicode::is_white_space(unicode::next_char(s, next))) break;
    begin = next;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t prev = end;
    if (!unicode::is_white_space(unicode::prev_char(s, prev))) break;
    end = prev;
  }
  return s.substr(begin, end - begin);
}

std::string without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The common decimal text, [sign]digits with nothing to trim or drop and no
// room for overflow, read straight from the view; none for anything else.
std::optional<int64_t> plain_decimal(std::string_view text) {
  size_t at = !text.empty() && (text[0] == '+' || text[0] == '-');
  if (text.size() == at || text.size() - at > 18) return std::nullopt;
  int64_t value = 0;
  for (size_t i = at; i < text.size(); ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -value : value;
}

// The powers of ten a double holds exactly.
constexpr double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A checked mantissa (digits with at most one point) of at most 15 digits
// whose decimal exponent is within 22 of zero: its digits and the power of
// ten are both exact doubles, so one multiplication or division rounds
// once, to the same nearest double as the general reader. Nothing otherwise.
std::optional<double> exact_short_decimal(std::string_view mantissa, size_t digits, size_t frac_digits,
                                          int64_t exponent) {
  if (digits > 15) return std::nullopt;
  const int64_t e10 = exponent - int64_t(frac_digits);
  if (e10 < -22 || e10 > 22) return std::nullopt;
  uint64_t m = 0;
  for (char c : mantissa)
    if (c != '.') m = m * 10 + uint64_t(c - '0');
  const double d = double(m);
  return e10 >= 0 ? d * kExactTens[e10] : d / kExactTens[-e10];
}

}  // namespace

IntText parse_int_text(std::string_view text, int base) {
  if (base == 10) {
    if (std::optional<int64_t> v = plain_decimal(text)) return {v, 10};
  }
  std::string rest = without_underscores(trim_white(text));
  bool negative = false;
  size_t at = 0;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    at = 1;
  }
  for (char& c : rest) c = ascii_lower(c);
  std::string_view digits = std::string_view(rest).substr(at);
  auto has_prefix = [&](char p) { return digits.size() >= 2 && digits[0] == '0' && digits[1] == p; };
  if (base == 0) {
    base = 10;
    if (has_prefix('x')) base = 16;
    else if (has_prefix('o')) base = 8;
    else if (has_prefix('b')) base = 2;
    if (base != 10) digits.remove_prefix(2);
  } else if ((base == 16 && has_prefix('x')) || (base == 8 && has_prefix('o')) || (base == 2 && has_prefix('b'))) {
    digits.remove_prefix(2);
  }
  IntText out{std::nullopt, base};
  if (digits.empty()) return out;
  uint64_t value = 0;
  constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max());
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= base) return out;
    if (value > (kLimit - uint64_t(d)) / uint64_t(base)) return out;
    value = value * uint64_t(base) + uint64_t(d);
  }
  out.value = negative ? -int64_t(value) : int64_t(value);
  return out;
}

std::optional<double> parse_float_text(std::string_view text) {
  // Read from the view; a copy only when there are underscores to drop.
  std::string_view s = trim_white(text);
  std::string dropped;
  if (s.find('_') != std::string_view::npos) {
    dropped = without_underscores(s);
    s = dropped;
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const size_t after_sign = !s.empty() && (s[0] == '+' || s[0] == '-');
  if (after_sign < s.size() && ascii_lower(s[after_sign]) >= 'a' && ascii_lower(s[after_sign]) <= 'z') {
    std::string lower(s);
    for (char& c : lower) c = ascii_lower(c);
    if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") return kInf;
    if (lower == "-inf" || lower == "-infinity") return -kInf;
    if (lower == "nan" || lower == "+nan" || lower == "-nan") return std::numeric_limits<double>::quiet_NaN();
  }

  // The grammar is checked here; from_chars would accept a prefix and more.
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const size_t number_start = i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const size_t mantissa_end = i;
  int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    size_t exp_digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i, ++exp_digits)
      if (exponent < 100'000'000) exponent = exponent * 10 + (s[i] - '0');
    if (exp_digits == 0) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  if (std::optional<double> quick = exact_short_decimal(s.substr(number_start, mantissa_end - number_start),
                                                        int_digits + frac_digits, frac_digits, exponent))
    return negative ? -*quick : *quick;

  double value = 0;
  const char* first = s.data() + number_start;
  std::from_chars_result r = std::from_chars(first, s.data() + s.size(), value);
  if (r.ec == std::errc::result_out_of_range) {
    // The decimal exponent of the leading significant digit says which end
    // of the range was passed.
    int64_t lead = 0;
    bool found = false;
    for (size_t k = number_start, seen = 0; k < mantissa_end; ++k) {
      if (s[k] == '.') continue;
      if (s[k] != '0') {
        lead = seen < int_digits ? int64_t(int_digits - 1 - seen) : -int64_t(seen - int_digits + 1);
        found = true;
        break;
      }
      ++seen;
    }
    value = found && lead + exponent > 0 ? kInf : 0.0;
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace tessaran
