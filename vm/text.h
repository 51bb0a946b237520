// The text rules the runtime and the server share: UTF-8 validity and
// decoding, Unicode White_Space trimming, and the ASCII-only rules of
// protocol text (HTTP's optional white space, tokens, hex digits and
// case-insensitive comparison are ASCII whatever else the bytes hold).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaran {

// Whether bytes are well-formed UTF-8 (no surrogates, no overlong forms).
[[nodiscard]] bool is_valid_utf8(std::string_view s);

// The bytes with every ill-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// Decodes one UTF-8 sequence at s[i]; on success stores the code point and
// its length and returns true. Overlong forms, surrogates and values above
// U+10FFFF are refused.
[[nodiscard]] bool decode_utf8(std::string_view s, std::size_t i, char32_t& cp, std::size_t& len);

[[nodiscard]] bool is_unicode_white_space(char32_t cp);

// Removes Unicode White_Space from both ends (the text must be valid UTF-8
// for non-ASCII white space to be seen).
[[nodiscard]] std::string_view trim_white_space(std::string_view s);

[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] inline char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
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

// `s` without leading and trailing spaces and tabs.
[[nodiscard]] inline std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of a hex digit, or -1.
[[nodiscard]] inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Every byte visible ASCII (0x20 to 0x7E) or a tab: a header value that
// protocol code may read as text.
[[nodiscard]] inline bool is_visible_text(std::string_view s) {
  for (unsigned char c : s)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

// An HTTP token character: a letter, a digit or one of !#$%&'*+-.^_`|~.
// A table, so a name with a '-' costs no search of the punctuation.
inline constexpr auto kTcharTable = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
[[nodiscard]] inline bool is_tchar(char c) { return kTcharTable[static_cast<unsigned char>(c)]; }

// A non-empty run of token characters (a method or header name).
[[nodiscard]] inline bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

}  // namespace tessaran
