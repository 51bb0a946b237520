// Index and slice resolution and the element-gathering helpers behind
// subscripts of the built-in sequences.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/dict.h"
#include "vm/value.h"

namespace tessaran {

// Appends the n items at first to `to`, which has room for them: a short
// run item by item, with no call (most lists made by + and slices are
// short), a longer one in one copy.
inline void append_items(std::vector<Value>& to, const Value* first, size_t n) {
  if (n <= 8) {
    for (size_t k = 0; k < n; ++k) to.push_back(first[k]);
  } else {
    to.insert(to.end(), first, first + n);
  }
}

// A slice resolved against a length: step is never 0; start and stop are
// clamped to -1 .. n-1 for a negative step and 0 .. n otherwise.
struct ResolvedSlice {
  int64_t start = 0;
  int64_t stop = 0;
  int64_t step = 1;
};

// Number of positions a resolved slice selects (no overflow for any bounds).
int64_t slice_count(const ResolvedSlice& s);
// Narrows a slice resolved against a longer length to a length of n, so that
// every position it selects is below n.
ResolvedSlice clamp_slice(ResolvedSlice s, int64_t n);
// The indexes a slice selects, in selection order.
std::vector<int64_t> slice_positions(int64_t start, int64_t stop, int64_t step);

// The elements of src at the positions (each below src.size()), in order.
template <typename T>
std::vector<T> gather_by_positions(std::span<const int64_t> positions, std::span<const T> src) {
  std::vector<T> out;
  out.reserve(positions.size());
  for (int64_t p : positions) out.push_back(src[size_t(p)]);
  return out;
}
// The items a resolved, clamped slice selects, read in one pass with no
// list of positions.
template <typename T>
std::vector<T> gather_slice(std::span<const T> src, const ResolvedSlice& s) {
  const int64_t count = slice_count(s);
  if (count <= 0) return {};
  if (s.step == 1) return std::vector<T>(src.begin() + s.start, src.begin() + s.start + count);
  std::vector<T> out;
  out.reserve(size_t(count));
  // Stepping stops before the value past the last, which may not fit.
  int64_t p = s.start;
  for (int64_t k = 0; k < count; ++k) {
    out.push_back(src[size_t(p)]);
    if (k + 1 < count) p += s.step;
  }
  return out;
}
// The UTF-8 text of the code points at the positions.
std::string gather_chars(std::span<const int64_t> positions, std::span<const char32_t> src);

// The code points of UTF-8 text, in order.
std::vector<char32_t> decode_chars(std::string_view text);

// The live keys, or (key, value) pairs, of a table in insertion order.
std::vector<Value> dict_keys_vec(std::span<const DictEntry> entries);
std::vector<std::pair<Value, Value>> dict_items_vec(std::span<const DictEntry> entries);

// The number of values in range(start, stop, step); above INT64_MAX for
// spans that do not fit in 64 bits.
unsigned __int128 range_length(int64_t start, int64_t stop, int64_t step);

class Vm;
// Most items a repeated or collected sequence may hold: item vectors longer
// than this could not be walked by the collector in reasonable time anyway.
inline constexpr uint64_t kMaxSequenceItems = uint64_t(1) << 28;
class StrObject;
// The characters of an ASCII str (at most kMaxSequenceItems) as a new list
// of the interned one-byte strs, in text order or sorted.
Value ascii_chars_list(Vm& vm, const StrObject& s, bool sorted);
// MemoryError when the builtins have it, else an OverflowError naming the
// runtime's limit: the answer for a sequence longer than that.
Value sequence_too_large(Vm& vm);
// The pairs of a mapping that is not a dict (its keys(), then m[key] for
// each); TypeError "'{}' object is not a mapping" without keys. The Vm's
// mapping_items hook.
std::expected<std::vector<std::pair<Value, Value>>, Value> mapping_items_protocol(Vm& vm, Value m);

}  // namespace tessaran
