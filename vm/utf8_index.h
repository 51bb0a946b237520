// Character positions to byte offsets in a UTF-8 text, without rescanning it.
//
// A str's text is UTF-8, while scripts index it by code point, so reaching
// character i is a scan from the start. Utf8Index keeps the byte offset of
// every kStride-th character, built on first use, so each lookup scans at most
// kStride - 1 characters (plus a binary search for the reverse lookup). The
// index does not hold the text: its owner passes the same text on every call
// (the str payload owns both and never changes its text). ASCII texts need no
// table: positions equal offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tessaran {

class Utf8Index {
 public:
  static constexpr std::size_t kStride = 64;

  // Byte offset of character `char_pos` (0 to the character count; the count
  // itself gives text.size()). Builds the table on first use.
  std::size_t byte_offset(std::string_view text, std::size_t char_pos);
  // Character position of a byte offset that lies on a character boundary
  // (0 to text.size()).
  std::size_t char_position(std::string_view text, std::size_t byte_off);
  std::size_t char_count(std::string_view text);

  bool built() const { return built_; }
  // Heap bytes the table holds.
  std::size_t memory_bytes() const { return marks_.capacity() * sizeof(std::uint32_t); }

 private:
  void build(std::string_view text);

  bool built_ = false;
  bool ascii_ = false;
  std::size_t chars_ = 0;
  // marks_[k] is the byte offset of character k * kStride. Texts are below
  // 4 GiB (kMaxTextBytes), so 32 bits hold every offset.
  std::vector<std::uint32_t> marks_;
};

// The plain scans the index replaces (also used on short texts).
std::size_t utf8_byte_offset_scan(std::string_view text, std::size_t char_pos);
std::size_t utf8_char_position_scan(std::string_view text, std::size_t byte_off);

}  // namespace tessaran
