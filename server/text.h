// Small text rules the server's readers and writers share: UTF-8 validity,
// Unicode White_Space trimming and ASCII case changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaran {

// Defined by the runtime (the server links it), which reads module files
// by the same rule.
[[nodiscard]] bool is_valid_utf8(std::string_view s);

// Decodes one UTF-8 sequence at s[i]; on success stores the code point and
// its length and returns true. Overlong forms, surrogates and values above
// U+10FFFF are refused.
[[nodiscard]] bool decode_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len);

[[nodiscard]] bool is_unicode_white_space(char32_t cp);

// Removes Unicode White_Space from both ends (the text must be valid UTF-8
// for non-ASCII white space to be seen).
[[nodiscard]] std::string_view trim_white_space(std::string_view s);

[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] std::string ascii_upper(std::string_view s);

// Equal when ASCII letters are compared without regard to case.
[[nodiscard]] inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace tessaran
