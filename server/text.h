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

}  // namespace tessaran
