// StrObject: the payload of a str. UTF-8 text stored exactly sized, with its
// FNV-1a hash, character count and ASCII flag computed once at construction;
// ASCII text gets constant-time character access.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vm/utf8_index.h"

namespace tessaran {

inline constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001B3ull;

constexpr uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = kFnvOffset;
  for (unsigned char c : bytes) h = (h ^ c) * kFnvPrime;
  return h;
}

struct StrObject {
  std::string text;     // its size is the byte length
  uint64_t hash = kFnvOffset;
  uint32_t chars = 0;   // Unicode scalar values
  uint8_t ascii = 1;    // every byte below 0x80: chars == byte length
  // Character offsets of non-ASCII text, built on the first indexed access so
  // that walking a long text by index stays linear.
  mutable std::unique_ptr<Utf8Index> index;

  // Copies the text.
  static StrObject from_text(std::string_view text);
  // Takes the text without copying (trimmed to its length).
  static StrObject from_string(std::string text);
  // a + b, carrying a's hash and counts forward so that only b is scanned
  // (repeated += stays a copy per step, not a rescan of the whole text).
  static StrObject concat(const StrObject& a, const StrObject& b);

  std::string_view view() const { return text; }
  uint64_t byte_len() const { return text.size(); }

  // Byte sub-range [first, second) of characters [start, end); requires
  // start <= end <= chars.
  std::pair<size_t, size_t> char_range(uint32_t start, uint32_t end) const;
  // The scalar value at character index i; none at or past the end.
  std::optional<char32_t> char_at(uint64_t i) const;
  // Byte offset of character i (0 to chars).
  size_t byte_offset(uint64_t i) const;
};

}  // namespace tessaran
