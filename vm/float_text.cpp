// Double to text. std::to_chars gives the shortest round-trip digits (no
// precision) and correctly rounded fixed and scientific digits (with a
// precision); everything here only rearranges those digits.
#include "vm/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tessaran {

namespace {

std::string non_finite_text(double x) {
  if (std::isnan(x)) return "nan";
  return std::signbit(x) ? "-inf" : "inf";
}

// Room for the largest fixed-point text: 309 integer digits, sign, point.
constexpr std::size_t kFixedSlack = 330;
// Room for a scientific text beyond its fraction digits.
constexpr std::size_t kExpSlack = 32;

std::string to_chars_text(double x, std::chars_format fmt, std::uint64_t precision,
                          std::size_t slack) {
  precision = std::min(precision, kMaxFloatPrecision);
  const std::size_t room = static_cast<std::size_t>(precision) + slack;
  // The usual precisions are written on the stack: the text is then made
  // at its own size, not cut down from a zeroed buffer of the longest.
  char local[512];
  std::string big;
  char* buf = local;
  if (room > sizeof local) {
    big.resize(room);
    buf = big.data();
  }
  auto res = std::to_chars(buf, buf + room, x, fmt, static_cast<int>(precision));
  // The buffer is sized for the longest possible text, so this cannot fail.
  if (res.ec != std::errc()) std::abort();
  return std::string(buf, res.ptr);
}

// Decimal exponent of a scientific text "d.ddde+XX".
int exponent_of(const std::string& sci) {
  auto e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + 2, sci.data() + sci.size(), exp);
  return sci[e + 1] == '-' ? -exp : exp;
}

}  // namespace

std::string float_repr(double x) {
  if (!std::isfinite(x)) return non_finite_text(x);
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";

  // The shortest digits as "d.ddde+XX", laid out again in one buffer: repr
  // runs for every float that json.dumps, str or print writes.
  char sci[64];
  const char* sci_end = std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(sci), sci_end, 'e');
  char digits[32];
  int n = 0;
  for (const char* p = sci; p < e; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp = 0;
  std::from_chars(e + 2, sci_end, exp);
  if (e[1] == '-') exp = -exp;

  char out[64];
  int k = 0;
  auto put = [&](const char* from, int count) {
    std::copy(from, from + count, out + k);
    k += count;
  };
  auto fill = [&](int count, char c) {
    std::fill(out + k, out + k + count, c);
    k += count;
  };
  if (std::signbit(x)) out[k++] = '-';
  if (exp >= -4 && exp <= 15) {
    if (exp < 0) {
      put("0.", 2);
      fill(-exp - 1, '0');
      put(digits, n);
    } else if (n > exp + 1) {
      put(digits, exp + 1);
      out[k++] = '.';
      put(digits + exp + 1, n - exp - 1);
    } else {
      put(digits, n);
      fill(exp + 1 - n, '0');
      put(".0", 2);
    }
    return std::string(out, static_cast<std::size_t>(k));
  }
  out[k++] = digits[0];
  if (n > 1) {
    out[k++] = '.';
    put(digits + 1, n - 1);
  }
  put(exp < 0 ? "e-" : "e+", 2);
  int mag = std::abs(exp);
  if (mag < 10) out[k++] = '0';
  k = static_cast<int>(std::to_chars(out + k, out + sizeof out, mag).ptr - out);
  return std::string(out, static_cast<std::size_t>(k));
}

std::string format_float_fixed(double x, std::uint64_t precision) {
  if (!std::isfinite(x)) return non_finite_text(x);
  return to_chars_text(x, std::chars_format::fixed, precision, kFixedSlack);
}

std::string format_float_exp(double x, std::uint64_t precision, bool upper) {
  std::string out = std::isfinite(x)
                        ? to_chars_text(x, std::chars_format::scientific, precision, kExpSlack)
                        : non_finite_text(x);
  if (upper && std::isfinite(x))
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return c == 'e' ? 'E' : c; });
  return out;
}

int float_general_exponent(double x, std::uint64_t digits) {
  if (x == 0 || !std::isfinite(x)) return 0;
  return exponent_of(
      to_chars_text(x, std::chars_format::scientific, std::max<std::uint64_t>(digits, 1) - 1,
                    kExpSlack));
}

std::string format_float_general(double x, std::uint64_t precision, bool upper,
                                 bool alternate) {
  if (!std::isfinite(x)) return non_finite_text(x);
  const std::int64_t p = static_cast<std::int64_t>(
      std::clamp<std::uint64_t>(precision, 1, kMaxFloatPrecision));
  std::string out;
  if (x == 0) {
    if (!alternate) return "0";
    out = format_float_fixed(0.0, static_cast<std::uint64_t>(p - 1));
  } else {
    const std::int64_t exp = float_general_exponent(x, static_cast<std::uint64_t>(p));
    if (exp >= -4 && exp < p)
      out = format_float_fixed(x, static_cast<std::uint64_t>(p - 1 - exp));
    else
      out = format_float_exp(x, static_cast<std::uint64_t>(p - 1), upper);
  }
  if (!alternate) {
    auto e = out.find_first_of("eE");
    std::string mantissa = out.substr(0, e);
    std::string rest = e == std::string::npos ? "" : out.substr(e);
    if (mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    }
    out = mantissa + rest;
  }
  return out;
}

}  // namespace tessaran
