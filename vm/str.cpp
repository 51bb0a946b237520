// str payloads: one pass over the bytes gives the hash, the character count
// and the ASCII flag; character access is constant-time for ASCII text.
#include "vm/str.h"

#include <cstring>

namespace tessaran {

namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool all_ascii(std::string_view t) {
  size_t i = 0;
  uint64_t acc = 0;
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, t.data() + i, 8);
    acc |= w;
  }
  for (; i < t.size(); ++i) acc |= uint64_t(uint8_t(t[i]));
  return (acc & 0x8080808080808080ull) == 0;
}

// Byte offset of character n, stepping from the front.
size_t offset_of(std::string_view t, uint64_t n) {
  size_t i = 0;
  for (uint64_t seen = 0; i < t.size(); ++i) {
    if (is_continuation(uint8_t(t[i]))) continue;
    if (seen == n) return i;
    ++seen;
  }
  return t.size();
}

}  // namespace

StrObject StrObject::from_text(std::string_view text) { return from_string(std::string(text)); }

StrObject StrObject::from_string(std::string text) {
  text.shrink_to_fit();
  StrObject s;
  s.hash = fnv1a(text);
  s.ascii = all_ascii(text);
  if (s.ascii) {
    s.chars = uint32_t(text.size());
  } else {
    uint32_t n = 0;
    for (unsigned char c : text) n += !is_continuation(c);
    s.chars = n;
  }
  s.text = std::move(text);
  return s;
}

StrObject StrObject::concat(const StrObject& a, const StrObject& b) {
  StrObject s;
  s.text.reserve(a.text.size() + b.text.size());
  s.text.append(a.text).append(b.text);
  uint64_t h = a.hash;
  for (unsigned char c : b.text) h = (h ^ c) * kFnvPrime;
  s.hash = h;
  s.ascii = a.ascii & b.ascii;
  s.chars = a.chars + b.chars;
  return s;
}

size_t StrObject::byte_offset(uint64_t i) const {
  if (ascii) return size_t(i < text.size() ? i : text.size());
  // Short texts are scanned; the table pays off only past one stride.
  if (text.size() <= Utf8Index::kStride) return offset_of(text, i);
  if (!index) index = std::make_unique<Utf8Index>();
  return index->byte_offset(text, size_t(i < chars ? i : chars));
}

std::pair<size_t, size_t> StrObject::char_range(uint32_t start, uint32_t end) const {
  if (ascii) return {start, end};
  return {byte_offset(start), byte_offset(end)};
}

std::optional<char32_t> StrObject::char_at(uint64_t i) const {
  if (i >= chars) return std::nullopt;
  if (ascii) return char32_t(uint8_t(text[size_t(i)]));
  size_t p = byte_offset(i);
  unsigned char c = uint8_t(text[p]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k <= extra && p + k < text.size(); ++k) cp = (cp << 6) | (uint8_t(text[p + k]) & 0x3F);
  return cp;
}

}  // namespace tessaran
