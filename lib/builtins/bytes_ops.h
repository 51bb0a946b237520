// The bytes and bytearray methods' algorithms, with no Vm: find, affix
// tests, join, split, strip, replace and hex. Positions are byte offsets.
// Pieces are views into the input: the caller copies the receiver's bytes
// first (an argument may be the receiver itself) and builds objects of the
// receiver's type from the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/builtins/text_result.h"

namespace tessaran {

using ByteView = std::span<const std::uint8_t>;
using ByteVec = std::vector<std::uint8_t>;
using OptInt = std::optional<std::int64_t>;

struct ByteRange {
  std::size_t begin;
  std::size_t end;
};
// The start/end rule of str, over n bytes.
ByteRange clamp_byte_range(std::size_t n, OptInt start, OptInt end);

// Leftmost match in the range as an index into the whole data, or -1; an
// empty sub is found at the range's start.
std::int64_t bytes_find(ByteView data, ByteView sub, OptInt start, OptInt end);
// startswith/endswith against the first (last) bytes of the range.
bool bytes_affix_matches(ByteView data, ByteView affix, OptInt start, OptInt end, bool suffix);

// OverflowError "join() result is too long for a Python bytes" past
// kMaxTextBytes.
TextResult<ByteVec> bytes_join(ByteView sep, std::span<const ByteView> items);

// sep absent: runs of non-whitespace (the six ASCII whitespace bytes); a
// limit reached leaves the rest, trailing whitespace included, as the last
// piece. sep given: cuts at each occurrence up to the limit, empty pieces
// kept. A negative or absent maxsplit means no limit. An empty sep is
// ValueError "empty separator".
TextResult<std::vector<ByteView>> bytes_split(ByteView data, std::optional<ByteView> sep, OptInt maxsplit);

// strip/lstrip/rstrip: whitespace bytes when chars is absent, else the bytes
// of chars.
ByteView bytes_strip(ByteView data, std::optional<ByteView> chars, bool left, bool right);

// replace, with count as in str (absent or negative: all); an empty old puts
// new before every byte and at the end. OverflowError "replace bytes is too
// long" past kMaxTextBytes.
TextResult<ByteVec> bytes_replace(ByteView data, ByteView old, ByteView repl, OptInt count);

// Two lowercase hexadecimal digits per byte.
std::string bytes_hex(ByteView data);

// The byte bytearray.append and extend take from an integer: its low 8 bits.
inline std::uint8_t low_byte(std::int64_t v) { return static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) & 0xFF); }

}  // namespace tessaran
