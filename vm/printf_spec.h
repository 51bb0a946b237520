// The printf-style template of str % args: directives parsed into records,
// and the conversion of one resolved directive plus a plain C++ value into
// text through the FormatSpec formatters. Fetching arguments (including
// '*' widths), mapping keys, type checks, repr/str and raising are the
// Vm's; everything here is a pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vm/format_spec.h"

namespace tessaran {

struct PrintfDirective {
  std::optional<std::string> key;  // "(key)": the value is operand[key]
  bool left = false;               // '-'
  bool plus = false;               // '+'
  bool space = false;              // ' '
  bool alternate = false;          // '#'
  bool zero = false;               // '0'
  bool width_star = false;         // '*': the width is the next argument
  bool precision_star = false;     // ".*": the precision is the next argument
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> precision;  // "." with no digits gives 0
  char32_t conversion = 0;

  bool operator==(const PrintfDirective&) const = default;
};

using PrintfPiece = std::variant<std::string, PrintfDirective>;

struct PrintfTemplate {
  // Literal texts ("%%" already turned into "%") and directives, in order.
  std::vector<PrintfPiece> pieces;
  // Set when the template is malformed: the Vm raises it as a ValueError
  // once the pieces before it are done. "incomplete format", or
  // "width too big" for a width digit run beyond 64 bits.
  std::optional<std::string> error;
};

PrintfTemplate parse_printf_template(std::string_view text);

// A '*' argument, resolved by the Vm: the integer it holds, 0 when the
// arguments ran out, nullopt when it was not an integer (width or
// precision left unset). A negative width left-aligns by its magnitude; a
// negative precision counts as 0.
void set_star_width(PrintfDirective& d, std::optional<std::int64_t> value);
void set_star_precision(PrintfDirective& d, std::optional<std::int64_t> value);

enum class PrintfKind : std::uint8_t {
  Int,          // d i u x X o: printf_int
  Char,         // c: printf_int of an integer, a str's text unchanged
  Float,        // e E f F g G: printf_float
  Str,          // s: printf_text of Vm::to_str
  Repr,         // r: printf_text of Vm::repr
  Ascii,        // a: printf_text of ascii_escape(Vm::repr)
  Unsupported,  // printf_unsupported_message
};
PrintfKind printf_kind(char32_t conversion);

// The FormatSpec the directive's conversion hands to the formatters.
FormatSpec printf_spec(const PrintfDirective& d);

// Integer conversions (d i u x X o c) of an integer value.
[[nodiscard]] FormatResult printf_int(std::int64_t value, const PrintfDirective& d);
// Float conversions of a double (integers converted by the caller).
[[nodiscard]] FormatResult printf_float(double value, const PrintfDirective& d);
// s, r and a of the already converted text; the precision truncates.
[[nodiscard]] FormatResult printf_text(std::string_view text, const PrintfDirective& d);

// The three conversions above, appending to out; the failure message
// when they fail.
[[nodiscard]] std::optional<std::string> append_printf_int(TextSink& out, std::int64_t value,
                                                           const PrintfDirective& d);
[[nodiscard]] std::optional<std::string> append_printf_float(TextSink& out, double value,
                                                             const PrintfDirective& d);
[[nodiscard]] std::optional<std::string> append_printf_text(TextSink& out, std::string_view text,
                                                            const PrintfDirective& d);

// A double as the integer conversions take it: truncated toward zero,
// saturated to the 64-bit range, NaN as 0.
std::int64_t printf_truncate(double value);

// Messages of the failures the Vm raises.
std::string printf_unsupported_message(char32_t conversion);  // ValueError
// TypeError for a value an integer conversion refuses, with its class name.
std::string printf_int_type_message(char32_t conversion, std::string_view class_name);
// TypeError for a value a float conversion refuses.
std::string printf_float_type_message(std::string_view class_name);

}  // namespace tessaran
