// Text routines of reprs, shared with the formatting code.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessaran {

// The quoted, escaped repr of a str's UTF-8 text.
std::string string_repr(std::string_view text);
// prefix, then the quoted, escaped repr of a byte string.
std::string bytes_repr(std::span<const uint8_t> bytes, std::string_view prefix);
// text with every non-ASCII character as \xhh, \uhhhh or \Uhhhhhhhh.
std::string ascii_escape(std::string_view text);

}  // namespace tessaran
