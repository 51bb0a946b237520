// Failures of the pure str and bytes algorithms, returned as values: the
// exception class the glue raises and its message, exactly as scripts see it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tessaran {

enum class TextErrorKind : unsigned char {
  ValueError,     // "empty separator"
  OverflowError,  // a result longer than kMaxTextBytes
  LookupError,    // an encoding or error handler the runtime does not have
  UnicodeError,   // a strict encode or decode met a character it cannot take
};

struct TextError {
  TextErrorKind kind;
  std::string message;
};

template <class T>
using TextResult = std::expected<T, TextError>;

// The longest str or bytes result the methods build (1 GiB). A str's
// character count is 32 bits wide; this smaller cap turns a width or count in
// the billions into an OverflowError instead of an allocation of that size.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 30;

inline std::unexpected<TextError> text_error(TextErrorKind kind, std::string message) {
  return std::unexpected(TextError{kind, std::move(message)});
}

}  // namespace tessaran
