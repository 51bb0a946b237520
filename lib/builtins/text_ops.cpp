// Searching, splitting, replacing, stripping, padding and joining of UTF-8
// text. Every routine works on byte views and only decodes characters where
// a rule is about characters (whitespace, char sets, boundaries, widths).
#include "lib/builtins/text_ops.h"

#include <algorithm>
#include <array>

#include "vm/unicode.h"

namespace tessaran {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx, so masking the top two bits tells them from
// ASCII and lead bytes.
bool is_cont(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// Byte length of the character that starts at `pos`.
std::size_t char_len_at(std::string_view s, std::size_t pos) {
  // Starting one past pos makes the result at least 1, so the loops that step by this length
  // always move forward. pos must be on the first byte of a character, or only the rest of that
  // character is measured.
  std::size_t q = pos + 1;
  while (q < s.size() && is_cont(s[q])) ++q;
  return q - pos;
}

// Turns an optional, possibly negative index into one within 0 to n; a missing one becomes absent.
// With n = 5, -2 gives 3, -9 gives 0 and 12 gives 5.
std::size_t clamp_index(OptInt v, std::size_t n, std::size_t absent) {
  if (!v) return absent;
  std::int64_t x = *v;
  const auto sn = static_cast<std::int64_t>(n);
  if (x < 0) {
    // Cannot overflow: x is negative and sn is not.
    x += sn;
    if (x < 0) x = 0;
  }
  if (x > sn) x = sn;
  return static_cast<std::size_t>(x);
}

// Tests base + add against the limit without forming the sum, which could wrap. The first test
// must come first, as it keeps kMaxTextBytes - base from wrapping below zero.
bool too_long(std::size_t base, std::size_t add) { return base > kMaxTextBytes || add > kMaxTextBytes - base; }

// Must agree with unicode::is_white_space on ASCII: the forward scans use this test and
// trim_white_space_end uses the other, so a difference would make split and rsplit cut at
// different places.
constexpr bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The whitespace character at `pos`, if any, and its byte length.
std::size_t white_space_len(std::string_view s, std::size_t pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  // The bool becomes a length: 1 for a one-byte space, 0 for no whitespace. A multi-byte space
  // such as U+3000 gives 3 below.
  if (b < 0x80) return is_ascii_space(b);
  std::size_t q = pos;
  const char32_t c = unicode::next_char(s, q);
  return unicode::is_white_space(c) ? q - pos : 0;
}

}  // namespace

namespace {

// Per byte: 0 an ASCII non-space, 1 an ASCII space, 2 part of a multi-byte
// character (decoded to decide). One load per byte in the scans below.
constexpr auto kSpaceClass = [] {
  std::array<unsigned char, 256> t{};
  for (unsigned b = 0; b < 256; ++b) t[b] = b >= 0x80 ? 2 : is_ascii_space(static_cast<unsigned char>(b)) ? 1 : 0;
  return t;
}();

}  // namespace

// First byte offset at or after `pos` that starts a whitespace character.
// ASCII bytes are tested directly; only other characters are decoded.
std::size_t find_white_space(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  const char* p = s.data();
  while (pos < n) {
    const unsigned char c = kSpaceClass[static_cast<unsigned char>(p[pos])];
    if (c == 0) [[likely]] {
      ++pos;
      continue;
    }
    // The class test short-circuits, so white_space_len decodes only for class 2. A non-space
    // character is then skipped whole, since stopping inside it would decode from a continuation
    // byte.
    if (c == 1 || white_space_len(s, pos)) return pos;
    pos += char_len_at(s, pos);
  }
  // Without any whitespace the result is the text's length, so callers can use it directly as the
  // end of the last piece.
  return n;
}

// Counterpart of find_white_space: the first offset at or after pos that is not whitespace, or the
// text's length. The split routines alternate the two, so a run of whitespace separates pieces
// once and yields no empty piece between them.
std::size_t skip_white_space(std::string_view s, std::size_t pos) {
  const std::size_t n = s.size();
  const char* p = s.data();
  while (pos < n) {
    const unsigned char c = kSpaceClass[static_cast<unsigned char>(p[pos])];
    if (c == 1) {
      ++pos;
      continue;
    }
    if (c == 0) break;
    const std::size_t w = white_space_len(s, pos);
    if (!w) break;
    pos += w;
  }
  return pos;
}

namespace {

// Offset just after the last non-whitespace character before `end`.
std::size_t trim_white_space_end(std::string_view s, std::size_t end) {
  while (end > 0) {
    std::size_t q = end;
    const char32_t c = unicode::prev_char(s, q);
    if (!unicode::is_white_space(c)) break;
    end = q;
  }
  return end;
}

// pos is on a non-space character whenever the loop body runs, so each piece has at least one
// character. The pieces are views into text and live no longer than it does.
std::vector<std::string_view> split_white_space_all(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = skip_white_space(text, 0);
  while (pos < text.size()) {
    const std::size_t end = find_white_space(text, pos);
    out.push_back(text.substr(pos, end - pos));
    pos = skip_white_space(text, end);
  }
  return out;
}

// At most limit cuts. Once they are used up, the rest goes out as one piece with its trailing
// whitespace kept: "a b  " with limit 1 gives "a" and "b  ".
std::vector<std::string_view> split_white_space_limit(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t pos = skip_white_space(text, 0);
  while (true) {
    if (out.size() == limit) {
      if (pos < text.size()) out.push_back(text.substr(pos));
      break;
    }
    if (pos == text.size()) break;
    const std::size_t ws = find_white_space(text, pos);
    out.push_back(text.substr(pos, ws - pos));
    pos = skip_white_space(text, ws);
  }
  // Only whitespace, and a limit given: one empty piece.
  if (out.empty() && !text.empty()) out.emplace_back();
  return out;
}

// Works backwards from the end, so the pieces are collected last to first and reversed before
// returning. With limit 1, " a b c " gives " a b" and "c": the remainder loses its trailing
// whitespace but keeps its leading whitespace.
std::vector<std::string_view> rsplit_white_space_limit(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  std::size_t end = trim_white_space_end(text, text.size());
  while (true) {
    if (out.size() == limit) {
      if (end > 0) out.push_back(text.substr(0, end));
      break;
    }
    // The last whitespace character before `end`.
    std::size_t ws = end;
    // A flag is needed because ws == 0 is ambiguous: it can mean that whitespace was found at
    // offset 0 or that none was found.
    bool found = false;
    while (ws > 0) {
      std::size_t q = ws;
      const char32_t c = unicode::prev_char(text, q);
      if (unicode::is_white_space(c)) {
        found = true;
        ws = q;
        break;
      }
      ws = q;
    }
    if (!found) {
      if (end > 0) out.push_back(text.substr(0, end));
      break;
    }
    // ws is the first byte of the whitespace character, which may have several bytes; the piece
    // starts after all of them.
    const std::size_t after = ws + char_len_at(text, ws);
    out.push_back(text.substr(after, end - after));
    end = trim_white_space_end(text, ws);
    // Nothing but whitespace came before the piece, so there is no remainder to add.
    if (end == 0) break;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace

// Characters are counted once here; the position methods rely on that count for their bounds. The
// index starts out null, so until one is set, non-ASCII text is scanned on each lookup.
StrText::StrText(std::string_view bytes) : bytes_(bytes), chars_(unicode::count_chars(bytes)), index_(nullptr) {}

// Character position to byte offset, with positions at or past the end giving the byte length. The
// cheapest way comes first: in ASCII text the two numbers are equal, then the index, then a scan.
// In "éa" character 1 is at byte 2.
std::size_t StrText::byte_offset(std::size_t char_pos) const {
  if (char_pos >= chars_) return bytes_.size();
  if (ascii()) return char_pos;
  if (index_) return index_->byte_offset(bytes_, char_pos);
  return utf8_byte_offset_scan(bytes_, char_pos);
}

// The reverse of byte_offset, by the same order of choices; byte_off should be the start of a
// character.
std::size_t StrText::char_position(std::size_t byte_off) const {
  if (byte_off >= bytes_.size()) return chars_;
  if (ascii()) return byte_off;
  if (index_) return index_->char_position(bytes_, byte_off);
  return utf8_char_position_scan(bytes_, byte_off);
}

TextRange clamp_char_range(const StrText& s, OptInt start, OptInt end) {
  const std::size_t n = s.chars();
  const std::size_t b = clamp_index(start, n, 0);
  // The end is never left before the start, so the unsigned differences taken from the range
  // cannot wrap. For 5 characters with start -3 and end 1, b is 2 and e is raised from 1 to 2: an
  // empty range.
  const std::size_t e = std::max(b, clamp_index(end, n, n));
  const std::size_t bb = s.byte_offset(b);
  // The end is found from the start's offset when no index can jump there.
  const std::size_t eb = e == b ? bb : s.byte_offset(e);
  return {b, e, bb, eb};
}

// Bounds and result are character positions, while the search runs on bytes. In valid UTF-8 a
// whole character can only match at a character start, so no decoding is needed.
std::int64_t find_in_str(const StrText& s, std::string_view sub, OptInt start, OptInt end, bool backward) {
  const TextRange r = clamp_char_range(s, start, end);
  if (sub.empty()) return static_cast<std::int64_t>(backward ? r.char_end : r.char_begin);
  const std::string_view window = s.bytes().substr(r.byte_begin, r.byte_end - r.byte_begin);
  const std::size_t at = backward ? window.rfind(sub) : window.find(sub);
  if (at == std::string_view::npos) return -1;
  // The match offset is relative to the window, so the window's start is added before converting.
  // Finding "l" in "héllo" from character 1: the window starts at byte 1, the match is at 2, and
  // byte 3 is character 2.
  return static_cast<std::int64_t>(s.char_position(r.byte_begin + at));
}

std::int64_t count_str(const StrText& s, std::string_view sub, OptInt start, OptInt end) {
  const TextRange r = clamp_char_range(s, start, end);
  // Empty text matches at every character boundary of the range, both ends included: 3 characters
  // have 4.
  if (sub.empty()) return static_cast<std::int64_t>(r.char_end - r.char_begin + 1);
  const std::string_view window = s.bytes().substr(r.byte_begin, r.byte_end - r.byte_begin);
  std::int64_t n = 0;
  // Resuming after the whole match counts without overlap: "aa" occurs twice in "aaaa". sub is not
  // empty here, so each step advances.
  for (std::size_t at = window.find(sub); at != std::string_view::npos; at = window.find(sub, at + sub.size())) ++n;
  return n;
}

// The range must have been made from this same text, as its byte offsets are used unchecked
// against it; substr throws when the start lies past the end. An empty affix matches any range.
bool affix_matches(std::string_view text, const TextRange& range, std::string_view affix, bool suffix) {
  const std::string_view window = text.substr(range.byte_begin, range.byte_end - range.byte_begin);
  return suffix ? window.ends_with(affix) : window.starts_with(affix);
}

TextResult<std::vector<std::string_view>> split_str(std::string_view text, std::optional<std::string_view> sep,
                                                    OptInt maxsplit, bool reverse) {
  // A missing or negative maxsplit means no limit, while 0 is a limit that allows no cut. The
  // pieces are views into text, whichever routine makes them.
  const bool limited = maxsplit && *maxsplit >= 0;
  if (!sep) {
    if (!limited) return split_white_space_all(text);
    const auto limit = static_cast<std::size_t>(*maxsplit);
    return reverse ? rsplit_white_space_limit(text, limit) : split_white_space_limit(text, limit);
  }
  const std::string_view sp = *sep;
  // An empty separator would be found at pos each time and the loop below would never advance.
  if (sp.empty()) return text_error(TextErrorKind::ValueError, "empty separator");
  std::vector<std::string_view> out;
  if (!limited || !reverse) {
    // Without a limit rsplit cuts left to right as split does.
    std::uint64_t cuts_left = limited ? static_cast<std::uint64_t>(*maxsplit) : UINT64_MAX;
    std::size_t pos = 0;
    while (cuts_left > 0) {
      const std::size_t at = text.find(sp, pos);
      if (at == std::string_view::npos) break;
      out.push_back(text.substr(pos, at - pos));
      pos = at + sp.size();
      --cuts_left;
    }
    // The text after the last cut is always a piece, even when empty: "a," gives "a" and "", and
    // empty text gives one empty piece.
    out.push_back(text.substr(pos));
    return out;
  }
  std::uint64_t cuts_left = static_cast<std::uint64_t>(*maxsplit);
  std::size_t end = text.size();
  // Each cut searches only the text before the previous one. "a,b,c" with maxsplit 1 finds the
  // comma at 3, takes "c", and leaves end at 3 for the remainder "a,b".
  while (cuts_left > 0 && end >= sp.size()) {
    const std::size_t at = text.substr(0, end).rfind(sp);
    if (at == std::string_view::npos) break;
    out.push_back(text.substr(at + sp.size(), end - at - sp.size()));
    end = at;
    --cuts_left;
  }
  out.push_back(text.substr(0, end));
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<std::string_view> splitlines_str(std::string_view text, bool keepends) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch != '\n' && ch != '\r') {
      ++i;
      continue;
    }
    std::size_t after = i + 1;
    // A "\r\n" pair counts as one line ending; taken singly it would add an empty line.
    if (ch == '\r' && after < text.size() && text[after] == '\n') ++after;
    out.push_back(text.substr(start, (keepends ? after : i) - start));
    start = i = after;
  }
  // Text that ends with a line ending gets no empty last piece: "a\r\nb\n" gives "a" and "b", or
  // "a\r\n" and "b\n" with keepends.
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

TextResult<Partition> partition_str(std::string_view text, std::string_view sep, bool reverse) {
  if (sep.empty()) return text_error(TextErrorKind::ValueError, "empty separator");
  const std::size_t at = reverse ? text.rfind(sep) : text.find(sep);
  if (at == std::string_view::npos) {
    // When sep is absent the whole text goes to the side where the search ended: last for reverse,
    // first otherwise. The three parts joined give back the text in each case.
    if (reverse) return Partition{{}, {}, text};
    return Partition{text, {}, {}};
  }
  return Partition{text.substr(0, at), text.substr(at, sep.size()), text.substr(at + sep.size())};
}

TextResult<std::string> replace_str(std::string_view text, std::string_view old, std::string_view repl,
                                    OptInt count) {
  const std::uint64_t limit = count && *count >= 0 ? static_cast<std::uint64_t>(*count) : UINT64_MAX;
  // Count the replacements first so that the size is checked before
  // anything is allocated.
  std::uint64_t matches = 0;
  if (old.empty()) {
    // Empty old matches before each character and once at the end, hence the count plus one: "ab"
    // with "-" gives "-a-b-" from 3 matches.
    matches = std::min<std::uint64_t>(limit, unicode::count_chars(text) + 1);
  } else {
    for (std::size_t at = text.find(old); at != std::string_view::npos && matches < limit;
         at = text.find(old, at + old.size()))
      ++matches;
  }
  if (matches == 0) return std::string(text);
  // The bytes that survive. Replacing "an" by "x" in "banana" has 2 matches, so 6 - 4 = 2 bytes
  // are kept and the result "bxxa" has 4.
  const std::size_t kept = text.size() - static_cast<std::size_t>(matches) * old.size();
  // Dividing first keeps matches * repl.size() in the next test from overflowing; the empty check
  // avoids dividing by zero.
  if (!repl.empty() && matches > kMaxTextBytes / repl.size()) {
    return text_error(TextErrorKind::OverflowError, "replace string is too long");
  }
  if (too_long(kept, static_cast<std::size_t>(matches) * repl.size())) {
    return text_error(TextErrorKind::OverflowError, "replace string is too long");
  }
  std::string out;
  out.reserve(kept + static_cast<std::size_t>(matches) * repl.size());
  std::uint64_t left = matches;
  if (old.empty()) {
    std::size_t pos = 0;
    while (pos < text.size()) {
      if (left > 0) {
        out.append(repl);
        --left;
      }
      const std::size_t len = char_len_at(text, pos);
      out.append(text.substr(pos, len));
      pos += len;
    }
    // The place after the last character is used only if the count reaches it: "ab" with count 2
    // gives "-a-b".
    if (left > 0) out.append(repl);
    return out;
  }
  std::size_t pos = 0;
  while (left > 0) {
    // Cannot come back as npos: left starts as the number of matches found by the same
    // left-to-right search above. Both loops must keep stepping alike.
    const std::size_t at = text.find(old, pos);
    out.append(text.substr(pos, at - pos));
    out.append(repl);
    pos = at + old.size();
    --left;
  }
  out.append(text.substr(pos));
  return out;
}

std::string_view remove_prefix(std::string_view text, std::string_view prefix) {
  // Removes one occurrence at most, and as a whole string, where strip_str removes any run of
  // characters from a set.
  return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

std::string_view remove_suffix(std::string_view text, std::string_view suffix) {
  return text.ends_with(suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

namespace {

// strip_str with an all-ASCII set: a byte of a multi-byte character is never
// below 0x80, so bytes are tested one by one against a bitmap.
std::string_view strip_ascii_set(std::string_view text, std::string_view chars, bool left, bool right) {
  uint64_t set[2] = {0, 0};
  // The high bits of c pick the word and the low six the bit: "a" is 97, so word 1, bit 33. chars
  // must be all ASCII, as a byte from 0x80 up would index past the two words.
  for (unsigned char c : chars) set[c >> 6] |= uint64_t(1) << (c & 63);
  auto strippable = [&](unsigned char c) { return c < 0x80 && (set[c >> 6] >> (c & 63)) & 1; };
  std::size_t b = 0;
  std::size_t e = text.size();
  if (left)
    while (b < e && strippable(static_cast<unsigned char>(text[b]))) ++b;
  if (right)
    while (e > b && strippable(static_cast<unsigned char>(text[e - 1]))) --e;
  return text.substr(b, e - b);
}

}  // namespace

std::string_view strip_str(std::string_view text, std::optional<std::string_view> chars, bool left, bool right) {
  std::vector<char32_t> set;
  if (chars) {
    // An empty set strips nothing, which differs from no set at all, where whitespace is stripped.
    if (chars->empty()) return text;
    if (unicode::is_ascii(*chars)) return strip_ascii_set(text, *chars, left, right);
    for (std::size_t p = 0; p < chars->size();) set.push_back(unicode::next_char(*chars, p));
  }
  auto strippable = [&](char32_t c) {
    if (!chars) return unicode::is_white_space(c);
    return std::find(set.begin(), set.end(), c) != set.end();
  };
  std::size_t b = 0;
  std::size_t e = text.size();
  // Whitespace: an ASCII byte is decided by its class, with no decoding.
  if (left) {
    // b never passes e, and the right-hand loop stops at b, so text made up only of strippable
    // characters ends as an empty view.
    while (b < e) {
      const unsigned char c = static_cast<unsigned char>(text[b]);
      if (!chars && c < 0x80) {
        if (!kSpaceClass[c]) break;
        ++b;
        continue;
      }
      std::size_t q = b;
      if (!strippable(unicode::next_char(text, q))) break;
      b = q;
    }
  }
  if (right) {
    while (e > b) {
      const unsigned char c = static_cast<unsigned char>(text[e - 1]);
      if (!chars && c < 0x80) {
        if (!kSpaceClass[c]) break;
        --e;
        continue;
      }
      std::size_t q = e;
      if (!strippable(unicode::prev_char(text, q))) break;
      e = q;
    }
  }
  return text.substr(b, e - b);
}

// Reduces the fill to its first whole character, or a space if there is none. The result is never
// empty, which pad_too_long needs because it divides by the fill's length.
std::string_view fill_char(std::string_view fillchar) {
  if (fillchar.empty()) return " ";
  return fillchar.substr(0, char_len_at(fillchar, 0));
}

namespace {

// Checks that `pad` copies of `fill` fit beside `base` bytes.
bool pad_too_long(std::size_t base, std::uint64_t pad, std::size_t fill_len) {
  // Settles the product by division first, so the multiplication below cannot overflow. pad counts
  // characters, each of fill_len bytes.
  if (pad > kMaxTextBytes / fill_len) return true;
  return too_long(base, static_cast<std::size_t>(pad) * fill_len);
}

void append_fill(std::string& out, std::string_view fill, std::size_t n) {
  if (fill.size() == 1) {
    out.append(n, fill[0]);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) out.append(fill);
}

}  // namespace

TextResult<std::string> center_str(const StrText& s, std::int64_t width, std::string_view fill) {
  const auto n = static_cast<std::int64_t>(s.chars());
  // Also covers negative widths, and leaves width - n positive for the conversion to unsigned.
  if (width <= n) return std::string(s.bytes());
  const auto pad = static_cast<std::uint64_t>(width - n);
  if (pad_too_long(s.bytes().size(), pad, fill.size())) {
    return text_error(TextErrorKind::OverflowError, "padded string is too long");
  }
  // An odd pad has one extra fill character, which goes left when width is odd and right when it
  // is even. Width 5 around 2 characters pads 3: 2 left, 1 right. Width 4 around 1 also pads 3: 1
  // left, 2 right.
  const std::size_t left = static_cast<std::size_t>(pad / 2 + (pad & static_cast<std::uint64_t>(width) & 1));
  std::string out;
  out.reserve(s.bytes().size() + static_cast<std::size_t>(pad) * fill.size());
  append_fill(out, fill, left);
  out.append(s.bytes());
  append_fill(out, fill, static_cast<std::size_t>(pad) - left);
  return out;
}

TextResult<std::string> justify_str(const StrText& s, std::int64_t width, std::string_view fill, Align align) {
  const auto n = static_cast<std::int64_t>(s.chars());
  if (width <= n) return std::string(s.bytes());
  const auto pad = static_cast<std::uint64_t>(width - n);
  if (pad_too_long(s.bytes().size(), pad, fill.size())) {
    return text_error(TextErrorKind::OverflowError, "padded string is too long");
  }
  std::string out;
  out.reserve(s.bytes().size() + static_cast<std::size_t>(pad) * fill.size());
  // The alignment names the side the text ends up on, so Align::Right puts the fill before it.
  if (align == Align::Right) append_fill(out, fill, static_cast<std::size_t>(pad));
  out.append(s.bytes());
  if (align == Align::Left) append_fill(out, fill, static_cast<std::size_t>(pad));
  return out;
}

TextResult<std::string> zfill_str(const StrText& s, std::int64_t width) {
  const auto n = static_cast<std::int64_t>(s.chars());
  if (width <= n) return std::string(s.bytes());
  const auto pad = static_cast<std::uint64_t>(width - n);
  if (pad_too_long(s.bytes().size(), pad, 1)) {
    return text_error(TextErrorKind::OverflowError, "padded string is too long");
  }
  const std::string_view text = s.bytes();
  // A leading sign stays in front of the zeros and counts towards the width: "-42" at width 5
  // becomes "-0042".
  const std::size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  std::string out;
  out.reserve(text.size() + static_cast<std::size_t>(pad));
  out.append(text.substr(0, sign));
  out.append(static_cast<std::size_t>(pad), '0');
  out.append(text.substr(sign));
  return out;
}

TextResult<std::string> expandtabs_str(std::string_view text, OptInt tabsize) {
  const std::int64_t size = tabsize.value_or(8);
  // A tab size of zero or less becomes 0, which makes both passes drop tabs; it also keeps column
  // % ts from dividing by zero.
  const std::uint64_t ts = size > 0 ? static_cast<std::uint64_t>(size) : 0;
  // One pass to size the result, so that a tab size in the billions is
  // refused before anything is allocated.
  std::uint64_t total = 0;
  std::uint64_t column = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char ch = text[pos];
    if (ch == '\t') {
      ++pos;
      if (ts == 0) continue;
      // Fills up to the next multiple of ts, always with at least one space: with ts 8, column 3
      // needs 5 spaces and column 8 needs 8.
      const std::uint64_t spaces = ts - column % ts;
      total += spaces;
      column += spaces;
    } else {
      const std::size_t len = char_len_at(text, pos);
      pos += len;
      total += len;
      // Columns count characters while total counts bytes, so a multi-byte character moves the
      // next tab stop by one only.
      column = ch == '\n' ? 0 : column + 1;
    }
    // Checked at each step, so total never grows by more than one step past the limit.
    if (total > kMaxTextBytes) return text_error(TextErrorKind::OverflowError, "new string is too long");
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(total));
  // The second pass must follow the same tab and column rules as the first, or the size checked
  // above would not be the size written.
  column = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char ch = text[pos];
    if (ch == '\t') {
      ++pos;
      if (ts == 0) continue;
      const std::uint64_t spaces = ts - column % ts;
      out.append(static_cast<std::size_t>(spaces), ' ');
      column += spaces;
      continue;
    }
    const std::size_t len = char_len_at(text, pos);
    out.append(text.substr(pos, len));
    pos += len;
    column = ch == '\n' ? 0 : column + 1;
  }
  return out;
}

TextResult<std::string> join_str(std::string_view sep, std::span<const std::string_view> items) {
  if (items.empty()) return std::string();
  std::size_t total = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes between items only, so the first adds none: three 2-byte items with a
    // 1-byte separator make 2 + 3 + 3 = 8 bytes.
    const std::size_t add = items[i].size() + (i ? sep.size() : 0);
    if (too_long(total, add)) {
      return text_error(TextErrorKind::OverflowError, "join() result is too long for a Python string");
    }
    total += add;
  }
  std::string out;
  out.reserve(total);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

}  // namespace tessaran
