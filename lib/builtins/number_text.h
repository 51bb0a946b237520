// Reading numbers from text for the int and float constructors: pure
// functions over UTF-8 text, independent of any locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaran {

// The outcome of reading an integer literal: the value, or nothing; base is
// the base the digits were read in (for base 0: 10, 16, 8 or 2), which the
// refusal names.
struct IntText {
  std::optional<int64_t> value;
  int base = 10;
};

// Whether int() accepts this base: 0, or 2 to 36.
constexpr bool int_base_ok(int64_t base) { return base == 0 || (base >= 2 && base <= 36); }

// An integer literal: surrounding Unicode white space and every "_" are
// dropped, one sign may lead, letters are read case-blind, and with base 0
// a "0x", "0o" or "0b" prefix picks the base (else base 10; with base 16, 8
// or 2 the matching prefix is optional). The value must fit in a signed 64-bit
// integer before its sign is applied. base must satisfy int_base_ok.
IntText parse_int_text(std::string_view text, int base);

// A float literal: surrounding Unicode white space and every "_" are
// dropped; "inf", "infinity" and "nan" (any case, signed) are the special
// values; otherwise a decimal literal with an optional sign, at least one
// digit, at most one point and an optional exponent. Magnitudes beyond the
// double range give an infinity or a zero. Nothing when the text is not a
// literal.
std::optional<double> parse_float_text(std::string_view text);

}  // namespace tessaran
