// ICU behind vm/unicode.h. Case mappings go through icu::CaseMap with the
// root locale "" (never the process's default locale, which could be Turkish
// or Lithuanian and tailor i, I and dot-above); ASCII takes a fast path that
// gives the same answers without calling ICU.
#include "vm/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstring>

namespace tessaran::unicode {

namespace {

// Two kinds of work meet here: hand-written UTF-8 decoding and encoding, and Unicode lookups and
// case mapping handed to ICU. The decoders, next_char and prev_char, answer malformed bytes with
// kReplacement and a one-byte step, so a loop over them always advances. The property tests settle
// code points below 0x80 with range checks and ask ICU about the rest. Both the per-character and
// whole-text case functions end in append_mapped or map_icu, which append to the caller's string.
// No state is kept between calls.
constexpr const char* kRootLocale = "";

bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

char32_t next_char(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const unsigned char b0 = p[pos];
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t c;
  // Smallest value that needs this sequence length; a smaller result is an overlong form. E0 80 80
  // has the right bit patterns but decodes to 0, below 0x800, and is refused after the loop.
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // Must come before the loop, which reads p[pos + i] unchecked. A sequence cut off by the end of
  // the text consumes just its lead byte, and the bytes left over are then decoded on their own.
  if (pos + len > n) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = p[pos + i];
    if (!is_cont(b)) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six low bits. For E2 82 AC, c goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return c;
}

char32_t prev_char(std::string_view s, std::size_t& pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t end = pos;
  if (p[end - 1] < 0x80) {
    --pos;
    return p[end - 1];
  }
  // Walks back over at most three continuation bytes, since the longest sequence has four bytes.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_cont(p[start])) --start;
  std::size_t q = start;
  const char32_t c = next_char(s, q);
  // The forward decode counts only if it stops exactly at the old position. For "a" followed by a
  // stray 0x80, the walk back reaches "a", whose decode ends one byte short, so the stray byte
  // alone becomes U+FFFD and pos moves back by one.
  if (q == end) {
    pos = start;
    return c;
  }
  --pos;
  return kReplacement;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Surrogates lie in the three-byte range and so does U+FFFD, so swapping the value here lets
    // the same three pushes encode it.
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    append_utf8(out, kReplacement);
  }
}

std::size_t utf8_length(char32_t c) {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  // Values beyond U+10FFFF count as 3 because append_utf8 writes U+FFFD for them; the two
  // functions must agree for sizes computed ahead to match.
  return c <= 0x10FFFF ? 4 : 3;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (const char ch : s) n += !is_cont(static_cast<unsigned char>(ch));
  return n;
}

bool is_ascii(std::string_view s) {
  // ORs all the bytes together, so one high bit anywhere lifts the result to 0x80 or more. Empty
  // text counts as ASCII.
  unsigned char acc = 0;
  for (const char ch : s) acc |= static_cast<unsigned char>(ch);
  return acc < 0x80;
}

bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 0x61. The neighbours
  // stay out, as '@' becomes 0x60 and '[' becomes 0x7B.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const GeneralCategory cat = general_category(c);
  return cat == GeneralCategory::Nd || cat == GeneralCategory::Nl || cat == GeneralCategory::No;
}

// general_category casts ICU's number straight to the enum, so both must list the categories in
// the same order. These checks pin sample points and the end; the last one also ties the enum's
// size to ICU's count.
static_assert(static_cast<int>(GeneralCategory::Lu) == U_UPPERCASE_LETTER);
static_assert(static_cast<int>(GeneralCategory::Nd) == U_DECIMAL_DIGIT_NUMBER);
static_assert(static_cast<int>(GeneralCategory::Cs) == U_SURROGATE);
static_assert(static_cast<int>(GeneralCategory::Pf) == U_FINAL_PUNCTUATION);
static_assert(static_cast<int>(GeneralCategory::Pf) + 1 == U_CHAR_CATEGORY_COUNT);

GeneralCategory general_category(char32_t c) {
  return static_cast<GeneralCategory>(u_charType(static_cast<UChar32>(c)));
}

std::string_view category_name(GeneralCategory cat) {
  // Indexed by the enum's value, so the order must follow GeneralCategory exactly.
  static constexpr std::string_view kNames[] = {
      "Cn", "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Me", "Mc", "Nd", "Nl", "No", "Zs", "Zl", "Zp",
      "Cc", "Cf", "Co", "Cs", "Pd", "Ps", "Pe", "Pc", "Po", "Sm", "Sc", "Sk", "So", "Pi", "Pf",
  };
  return kNames[static_cast<int>(cat)];
}

std::string unicode_version() {
  UVersionInfo v;
  u_getUnicodeVersion(v);
  return std::to_string(v[0]) + "." + std::to_string(v[1]);
}

Age char_age(char32_t c) {
  UVersionInfo v;
  u_charAge(static_cast<UChar32>(c), v);
  return {v[0], v[1]};
}

namespace {

enum class Mapping { Upper, Lower };

void map_icu(std::string& out, std::string_view text, Mapping m) {
  // The sink appends to out, so text already there is kept; the size is a reservation hint, as a
  // mapping may change the length.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  UErrorCode err = U_ZERO_ERROR;
  const icu::StringPiece src(text.data(), static_cast<int32_t>(text.size()));
  if (m == Mapping::Upper) {
    icu::CaseMap::utf8ToUpper(kRootLocale, 0, src, sink, nullptr, err);
  } else {
    icu::CaseMap::utf8ToLower(kRootLocale, 0, src, sink, nullptr, err);
  }
  // Only allocation failure or malformed input can fail; str data is well
  // formed, so fall back to copying rather than losing text.
  if (U_FAILURE(err)) out.append(text);
}

void append_mapped(std::string& out, char32_t c, Mapping m) {
  if (c < 0x80) {
    char ch = static_cast<char>(c);
    if (m == Mapping::Upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if (m == Mapping::Lower && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    out.push_back(ch);
    return;
  }
  // ICU maps text, not code points, so the character is encoded alone first. Having no neighbours,
  // a capital sigma lowers to the ordinary small sigma, and one character may yield several:
  // U+00DF uppercases to "SS".
  std::string one;
  append_utf8(one, c);
  map_icu(out, one, m);
}

std::string map_text(std::string_view text, Mapping m) {
  std::string out;
  out.reserve(text.size());
  // Safe to map byte by byte, since ASCII case changes depend on no context and keep the length.
  if (is_ascii(text)) {
    for (const char ch : text) append_mapped(out, static_cast<unsigned char>(ch), m);
    return out;
  }
  // The whole text goes to ICU at once so that Final_Sigma sees the
  // neighbours of every sigma, ASCII letters included.
  map_icu(out, text, m);
  return out;
}

}  // namespace

void append_upper(std::string& out, char32_t c) { append_mapped(out, c, Mapping::Upper); }
void append_lower(std::string& out, char32_t c) { append_mapped(out, c, Mapping::Lower); }

std::string to_lower(std::string_view text) { return map_text(text, Mapping::Lower); }
std::string to_upper(std::string_view text) { return map_text(text, Mapping::Upper); }

}  // namespace tessaran::unicode
