// Text forms of doubles: the shortest round-trip repr and the fixed,
// exponent and general presentations of the format mini-language.
// Every digit comes from std::to_chars, which rounds correctly from the
// exact binary value (ties to even), so results never depend on a locale
// or on the C library's printf.
#pragma once

#include <cstdint>
#include <string>

namespace tessaran {

// The largest precision the float presentations accept; the formatters
// refuse larger ones before calling the routines below.
inline constexpr std::uint64_t kMaxFloatPrecision = 65535;

// repr(x): "nan", "inf", "-inf", "0.0", "-0.0", or the shortest digit
// string that reads back as x, in fixed form for decimal exponents -4..15
// ("1000000000000000.0", "0.0001") and scientific form otherwise
// ("1e+16", "1e-05", "1.5e+300"). Never fails.
std::string float_repr(double x);

// x in fixed-point with exactly `precision` digits after the point (no
// point when precision is 0); a negative x keeps its "-". Non-finite values
// give "inf", "-inf" or "nan". Precision above kMaxFloatPrecision is
// clamped to it.
std::string format_float_fixed(double x, std::uint64_t precision);

// Non-negative x in scientific form with exactly `precision` digits after
// the point and an exponent of at least two digits ("1.500000e+00");
// upper case turns the whole text upper ("1.500000E+00"). Non-finite values
// give "inf" or "nan". Precision is clamped as above.
std::string format_float_exp(double x, std::uint64_t precision, bool upper);

// The "g" presentation of non-negative x with `precision` significant
// digits (0 counts as 1): fixed-point when the rounded decimal exponent X
// satisfies -4 <= X < precision, else scientific; without `alternate`,
// trailing zeros and a bare point are removed from the mantissa.
// Zero gives "0" ("0.00000" with alternate and precision 6).
std::string format_float_general(double x, std::uint64_t precision, bool upper,
                                 bool alternate);

// The decimal exponent of non-negative finite x rounded to `digits`
// significant digits (digits >= 1); 0 for zero. Lets callers predict the
// fixed-point precision format_float_general will use.
int float_general_exponent(double x, std::uint64_t digits);

}  // namespace tessaran
