// Utf8Index: a sparse table of byte offsets, one per kStride characters.
#include "vm/utf8_index.h"

#include <algorithm>
#include <limits>

namespace tessaran {

namespace {

// Maps between character positions and byte offsets by counting the bytes that are not
// continuation bytes. The first lookup calls build, which records sparse marks; later lookups jump
// to the nearest mark and scan from there. ASCII texts skip the scan, and texts without marks fall
// back to scanning from the start.
bool is_cont(char ch) { return (static_cast<unsigned char>(ch) & 0xC0) == 0x80; }

// Moves `off` forward over `count` characters (stopping at the end).
std::size_t skip_chars(std::string_view text, std::size_t off, std::size_t count) {
  const std::size_t n = text.size();
  while (count > 0 && off < n) {
    ++off;
    while (off < n && is_cont(text[off])) ++off;
    --count;
  }
  return off;
}

std::size_t count_between(std::string_view text, std::size_t from, std::size_t to) {
  std::size_t c = 0;
  for (std::size_t i = from; i < to; ++i) c += !is_cont(text[i]);
  return c;
}

}  // namespace

std::size_t utf8_byte_offset_scan(std::string_view text, std::size_t char_pos) {
  return skip_chars(text, 0, char_pos);
}

std::size_t utf8_char_position_scan(std::string_view text, std::size_t byte_off) {
  return count_between(text, 0, std::min(byte_off, text.size()));
}

void Utf8Index::build(std::string_view text) {
  built_ = true;
  marks_.clear();
  chars_ = 0;
  const std::size_t n = text.size();
  const bool fits = n <= std::numeric_limits<std::uint32_t>::max();
  std::size_t i = 0;
  for (; i < n; ++i) {
    if (is_cont(text[i])) continue;
    // With three-byte characters throughout, marks fall at bytes 0, 192, 384 and so on.
    if (fits && chars_ % kStride == 0) marks_.push_back(static_cast<std::uint32_t>(i));
    ++chars_;
  }
  // Equal counts mean no continuation byte was met, so positions and offsets coincide.
  ascii_ = chars_ == n;
  // A text too long for 32-bit marks keeps none and is scanned.
  if (ascii_ || !fits) {
    marks_.clear();
    marks_.shrink_to_fit();
  } else {
    marks_.shrink_to_fit();
  }
}

std::size_t Utf8Index::char_count(std::string_view text) {
  if (!built_) build(text);
  return chars_;
}

std::size_t Utf8Index::byte_offset(std::string_view text, std::size_t char_pos) {
  if (!built_) build(text);
  // Also settles empty text, so the lookups below always have a character to find.
  if (char_pos >= chars_) return text.size();
  if (ascii_) return char_pos;
  if (marks_.empty()) return utf8_byte_offset_scan(text, char_pos);
  // Position 130 starts at marks_[2], character 128, and skips 2 more.
  const std::size_t k = char_pos / kStride;
  return skip_chars(text, marks_[k], char_pos % kStride);
}

std::size_t Utf8Index::char_position(std::string_view text, std::size_t byte_off) {
  if (!built_) build(text);
  if (byte_off >= text.size()) return chars_;
  if (ascii_) return byte_off;
  if (marks_.empty()) return utf8_char_position_scan(text, byte_off);
  // The last mark at or before byte_off.
  const auto it = std::upper_bound(marks_.begin(), marks_.end(), static_cast<std::uint32_t>(byte_off));
  // upper_bound gives the first mark past byte_off, so the one before it is wanted; well-formed
  // text has marks_[0] at 0, so one exists. For 70 three-byte characters and offset 201, k is 1
  // and the answer is 64 + 3 = 67.
  const std::size_t k = static_cast<std::size_t>(it - marks_.begin()) - 1;
  return k * kStride + count_between(text, marks_[k], byte_off);
}

}  // namespace tessaran
