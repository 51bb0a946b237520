// Unicode character data and UTF-8 primitives for the str methods.
//
// This header is the only way the runtime reaches ICU: character properties,
// general categories and the full (context-free, locale-free) case mappings.
// Text is UTF-8 of Unicode scalar values, as every str holds; a malformed byte
// met by the decoder reads as U+FFFD and advances one byte, so no input can
// make these functions read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaran::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at `pos` and moves `pos` past it. `pos` must be below
// s.size().
char32_t next_char(std::string_view s, std::size_t& pos);
// Decodes the code point that ends at `pos` and moves `pos` back to its first
// byte. `pos` must be above 0.
char32_t prev_char(std::string_view s, std::size_t& pos);
// Appends the UTF-8 form of a scalar value (anything else appends U+FFFD).
void append_utf8(std::string& out, char32_t c);
// Number of bytes in the UTF-8 form of c (1 to 4).
std::size_t utf8_length(char32_t c);
// Number of code points: bytes that are not continuation bytes.
std::size_t count_chars(std::string_view s);
// True when every byte is below 0x80.
bool is_ascii(std::string_view s);

// Derived and binary properties of the Unicode Character Database.
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
bool is_white_space(char32_t c);
// General category Nd, Nl or No.
bool is_numeric(char32_t c);

// The 30 general categories, with Cn for unassigned code points.
enum class GeneralCategory : std::uint8_t {
  Cn, Lu, Ll, Lt, Lm, Lo, Mn, Me, Mc, Nd, Nl, No, Zs, Zl, Zp, Cc, Cf, Co, Cs,
  Pd, Ps, Pe, Pc, Po, Sm, Sc, Sk, So, Pi, Pf,
};
GeneralCategory general_category(char32_t c);
// The two-letter name ("Lu", "Nd", ...).
std::string_view category_name(GeneralCategory cat);

// The Unicode version of the character data in use ("15.0", say), and the
// version in which a code point was first assigned as {major, minor} (0, 0
// when unassigned).
std::string unicode_version();
struct Age {
  int major;
  int minor;
};
Age char_age(char32_t c);

// Full case mappings (UnicodeData plus the unconditional SpecialCasing rows)
// of one code point, with no context and no locale tailoring; a code point
// without a mapping is appended unchanged.
void append_upper(std::string& out, char32_t c);
void append_lower(std::string& out, char32_t c);

// Whole-text mappings: `to_lower` applies Final_Sigma (U+03A3 becomes U+03C2
// after a cased letter when no cased letter follows, case-ignorable
// characters skipped both ways), the only context rule used anywhere.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace tessaran::unicode
