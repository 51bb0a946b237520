// Debug text of a value word, for error values that are not exception objects.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "vm/value.h"

namespace tessaran {

namespace {

// Shortest round-trip digits, written without an exponent.
std::string plain_double(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  // sci is [-]D[.DDD]e[+-]XX
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  std::string out;
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(size_t(-point), '0') + digits;
  } else if (size_t(point) >= digits.size()) {
    out = digits + std::string(size_t(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
  }
  return neg ? "-" + out : out;
}

}  // namespace

std::string debug_text(Value v) {
  if (v.is_double()) return "float(" + plain_double(v.as_double()) + ")";
  if (v.is_small_int()) return "int(" + std::to_string(v.as_small_int()) + ")";
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_none()) return "None";
  if (v.is_ref()) return "obj#" + std::to_string(v.as_ref());
  return "<undef>";
}

}  // namespace tessaran
