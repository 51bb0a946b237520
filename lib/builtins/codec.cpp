// The three codecs. UTF-8 decoding follows the well-formed byte sequences of
// the Unicode Standard (table 3-7), so overlong forms, surrogates and values
// past U+10FFFF are ill-formed and a str never holds them.
#include "lib/builtins/codec.h"

#include <fmt/format.h>

#include "vm/unicode.h"

namespace tessaran {

namespace {

// Converts between the runtime's UTF-8 text and bytes in UTF-8, ASCII or Latin-1. Names are
// resolved first, by lookup_encoding and lookup_error_handler, and the resulting enum values steer
// encode_text and decode_bytes. UTF-8 decoding advances by utf8_step, which reports either a whole
// character or the length of a bad stretch, so the error modes differ just in what they do with
// that stretch. Failures come back as TextResult errors whose messages carry positions.
std::string normalise(std::string_view name) {
  std::string out;
  for (char ch : name) {
    if (ch == '-' || ch == ' ') ch = '_';
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    out.push_back(ch);
  }
  return out;
}

// Length of the well-formed UTF-8 prefix of a sequence starting at `pos`:
// the whole sequence when valid (`valid` set), else the bytes of its
// maximal ill-formed subpart (at least 1). `why` names the failure as
// CPython's messages do.
struct Utf8Step {
  std::size_t len;
  bool valid;
  const char* why;
};

// E2 82 AC gives length 3, valid. E2 82 41 gives length 2, invalid, leaving 41 to be read as a
// character of its own. The caller must pass a `pos` inside the data.
Utf8Step utf8_step(std::span<const std::uint8_t> d, std::size_t pos) {
  const std::uint8_t b0 = d[pos];
  if (b0 < 0x80) return {1, true, nullptr};
  std::size_t need;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Some lead bytes narrow the range of the second byte: E0 and F0 raise the lower bound to shut
    // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 to stay within
    // U+10FFFF. C0 and C1, which could start only overlong forms, end up in the last branch.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false, "invalid start byte"};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= d.size()) return {i, false, "unexpected end of data"};
    const std::uint8_t b = d[pos + i];
    if (b < lo || b > hi) return {i, false, "invalid continuation byte"};
    // The narrowed bounds apply to the second byte alone; later ones take the full continuation
    // range.
    lo = 0x80;
    hi = 0xBF;
  }
  return {need + 1, true, nullptr};
}

std::string char_repr(char32_t c) {
  if (c < 0x100) return fmt::format("\\x{:02x}", static_cast<unsigned>(c));
  if (c < 0x10000) return fmt::format("\\u{:04x}", static_cast<unsigned>(c));
  return fmt::format("\\U{:08x}", static_cast<unsigned>(c));
}

}  // namespace

TextResult<Encoding> lookup_encoding(std::string_view name) {
  const std::string n = normalise(name);
  if (n == "utf_8" || n == "utf8" || n == "u8" || n == "utf") return Encoding::Utf8;
  if (n == "ascii" || n == "us_ascii" || n == "646") return Encoding::Ascii;
  if (n == "latin_1" || n == "latin1" || n == "latin" || n == "iso_8859_1" || n == "iso8859_1" || n == "8859" ||
      n == "cp819" || n == "l1") {
    return Encoding::Latin1;
  }
  // Quotes the name as the caller wrote it, not the normalised form.
  return text_error(TextErrorKind::LookupError, fmt::format("unknown encoding: {}", name));
}

TextResult<CodecErrors> lookup_error_handler(std::string_view name) {
  // Handler names are compared exactly, unlike encoding names, so "Strict" is refused.
  if (name == "strict") return CodecErrors::Strict;
  if (name == "replace") return CodecErrors::Replace;
  if (name == "ignore") return CodecErrors::Ignore;
  return text_error(TextErrorKind::LookupError, fmt::format("unknown error handler name '{}'", name));
}

std::string_view encoding_name(Encoding enc) {
  switch (enc) {
    case Encoding::Utf8: return "utf-8";
    case Encoding::Ascii: return "ascii";
    case Encoding::Latin1: return "latin-1";
  }
  return "utf-8";
}

TextResult<std::vector<std::uint8_t>> encode_text(std::string_view text, Encoding enc, CodecErrors errors) {
  std::vector<std::uint8_t> out;
  if (enc == Encoding::Utf8) {
    // The text is UTF-8 already, so its bytes are copied as they are and `errors` plays no part.
    out.assign(text.begin(), text.end());
    return out;
  }
  const char32_t limit = enc == Encoding::Ascii ? 0x80 : 0x100;
  out.reserve(text.size());
  // Counts characters for the messages, while `p` is a byte offset that next_char moves forward.
  std::size_t index = 0;
  for (std::size_t p = 0; p < text.size(); ++index) {
    const char32_t c = unicode::next_char(text, p);
    if (c < limit) {
      out.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    if (errors == CodecErrors::Replace) out.push_back('?');
    // Replace has written one '?' for the character and Ignore nothing; both go on with the next
    // one.
    if (errors != CodecErrors::Strict) continue;
    // The message names the whole run of characters the codec lacks.
    std::size_t last = index;
    // Starts after the failing character, as `p` has already moved past it. For "a€€b" in ASCII,
    // index is 1 and last becomes 2, giving "characters in position 1-2".
    for (std::size_t q = p; q < text.size() && unicode::next_char(text, q) >= limit;) ++last;
    const std::string what = last == index ? fmt::format("character '{}' in position {}", char_repr(c), index)
                                           : fmt::format("characters in position {}-{}", index, last);
    return text_error(TextErrorKind::UnicodeError, fmt::format("'{}' codec can't encode {}: ordinal not in range({})",
                                                               encoding_name(enc), what,
                                                               static_cast<unsigned>(limit)));
  }
  return out;
}

std::string decode_utf8_replace(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve(data.size());
  for (std::size_t pos = 0; pos < data.size();) {
    const Utf8Step st = utf8_step(data, pos);
    if (st.valid) {
      out.append(reinterpret_cast<const char*>(data.data()) + pos, st.len);
    } else {
      unicode::append_utf8(out, unicode::kReplacement);
    }
    // The length is at least 1 even for a bad byte, so the loop always advances. E2 82 41 yields
    // one replacement character, then "A".
    pos += st.len;
  }
  return out;
}

TextResult<std::string> decode_bytes(std::span<const std::uint8_t> data, Encoding enc, CodecErrors errors) {
  std::string out;
  out.reserve(data.size());
  if (enc == Encoding::Utf8) {
    if (errors == CodecErrors::Replace) return decode_utf8_replace(data);
    for (std::size_t pos = 0; pos < data.size();) {
      const Utf8Step st = utf8_step(data, pos);
      if (st.valid) {
        out.append(reinterpret_cast<const char*>(data.data()) + pos, st.len);
      } else if (errors == CodecErrors::Strict) {
        // Positions are byte offsets. 61 E2 82 fails at 1 with length 2, reported as "bytes in
        // position 1-2: unexpected end of data".
        const std::string what = st.len == 1
                                     ? fmt::format("byte 0x{:02x} in position {}", data[pos], pos)
                                     : fmt::format("bytes in position {}-{}", pos, pos + st.len - 1);
        return text_error(TextErrorKind::UnicodeError, fmt::format("'utf-8' codec can't decode {}: {}", what, st.why));
      }
      // In Ignore mode this step alone handles a bad stretch, skipping it without output.
      pos += st.len;
    }
    return out;
  }
  for (std::size_t pos = 0; pos < data.size(); ++pos) {
    const std::uint8_t b = data[pos];
    // A Latin-1 byte is its own code point, so none can fail; those from 0x80 up take two bytes in
    // the output. For ASCII such bytes go to the error modes below, where Ignore matches no branch
    // and drops them.
    if (enc == Encoding::Latin1 || b < 0x80) {
      unicode::append_utf8(out, b);
    } else if (errors == CodecErrors::Replace) {
      unicode::append_utf8(out, unicode::kReplacement);
    } else if (errors == CodecErrors::Strict) {
      return text_error(
          TextErrorKind::UnicodeError,
          fmt::format("'ascii' codec can't decode byte 0x{:02x} in position {}: ordinal not in range(128)", b, pos));
    }
  }
  return out;
}

}  // namespace tessaran
