// The Unicode services the parser needs: UTF-8 checks, identifier character
// classes, NFKC for identifiers, and character names for \N{...}. ICU sits
// behind these functions only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran::compile {

// Decodes one UTF-8 sequence at s[i]; returns the code point and sets len, or
// -1 for an invalid sequence (overlong, surrogate, truncated, > U+10FFFF).
int32_t utf8_decode(std::string_view s, size_t i, int& len);
void utf8_append(std::string& out, uint32_t cp);  // surrogates as 3 bytes too

bool is_xid_start(uint32_t cp);
bool is_xid_continue(uint32_t cp);
bool is_printable(uint32_t cp);
// NFKC form of an identifier (Python normalises non-ASCII identifiers).
std::string nfkc(std::string_view utf8);
// The code point with this Unicode name (case-insensitive, aliases too), or
// nothing.
std::optional<uint32_t> char_by_name(std::string_view name);

}  // namespace tessaran::compile
