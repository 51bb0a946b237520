// Byte-vector algorithms of bytes and bytearray. Searches view the bytes as
// a std::string_view, whose find is an exact byte search.
#include "lib/builtins/bytes_ops.h"

#include <algorithm>
#include <string_view>

namespace tessaran {

namespace {

// Implements searching, splitting, stripping, replacing and hex output over raw byte views.
// Positions pass through clamp_byte_range first, which turns optional and negative bounds into a
// range inside the data. Functions that build a joined or replaced result measure it against
// kMaxTextBytes before allocating, then fill a buffer reserved to the exact size. Split and strip
// copy nothing and return views, so the input has to outlive their results.
std::string_view sv(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool is_space(std::uint8_t b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Negative positions count from the end, then the result is held to 0..n. With n = 5, -2 becomes
// 3, -9 becomes 0 and 8 becomes 5.
std::size_t clamp_index(OptInt v, std::size_t n, std::size_t absent) {
  if (!v) return absent;
  std::int64_t x = *v;
  const auto sn = static_cast<std::int64_t>(n);
  if (x < 0) {
    x += sn;
    if (x < 0) x = 0;
  }
  return static_cast<std::size_t>(std::min(x, sn));
}

// Subtracts from the limit instead of adding the two sizes, so the test itself can't wrap around.
bool too_long(std::size_t base, std::size_t add) { return base > kMaxTextBytes || add > kMaxTextBytes - base; }

}  // namespace

ByteRange clamp_byte_range(std::size_t n, OptInt start, OptInt end) {
  const std::size_t b = clamp_index(start, n, 0);
  // The end is never below the start: n = 5 with 4 and 2 gives {4, 4}. Callers can thus take end -
  // begin without underflow.
  return {b, std::max(b, clamp_index(end, n, n))};
}

std::int64_t bytes_find(ByteView data, ByteView sub, OptInt start, OptInt end) {
  const ByteRange r = clamp_byte_range(data.size(), start, end);
  const std::size_t at = sv(data).substr(r.begin, r.end - r.begin).find(sv(sub));
  return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(r.begin + at);
}

bool bytes_affix_matches(ByteView data, ByteView affix, OptInt start, OptInt end, bool suffix) {
  const ByteRange r = clamp_byte_range(data.size(), start, end);
  const std::string_view window = sv(data).substr(r.begin, r.end - r.begin);
  return suffix ? window.ends_with(sv(affix)) : window.starts_with(sv(affix));
}

TextResult<ByteVec> bytes_join(ByteView sep, std::span<const ByteView> items) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::size_t add = items[i].size() + (i ? sep.size() : 0);
    // Tested before each addition, so `total` never exceeds the limit.
    if (too_long(total, add)) {
      return text_error(TextErrorKind::OverflowError, "join() result is too long for a Python bytes");
    }
    total += add;
  }
  ByteVec out;
  out.reserve(total);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out.insert(out.end(), sep.begin(), sep.end());
    out.insert(out.end(), items[i].begin(), items[i].end());
  }
  return out;
}

TextResult<std::vector<ByteView>> bytes_split(ByteView data, std::optional<ByteView> sep, OptInt maxsplit) {
  const std::uint64_t limit = maxsplit && *maxsplit >= 0 ? static_cast<std::uint64_t>(*maxsplit) : UINT64_MAX;
  std::vector<ByteView> out;
  const std::size_t n = data.size();
  if (!sep) {
    std::size_t pos = 0;
    while (pos < n && is_space(data[pos])) ++pos;
    while (pos < n) {
      // With a limit of 0, "  a b " gives the single piece "a b ": leading whitespace is already
      // gone, trailing whitespace stays.
      if (out.size() == limit) {
        out.push_back(data.subspan(pos));
        break;
      }
      std::size_t end = pos;
      while (end < n && !is_space(data[end])) ++end;
      out.push_back(data.subspan(pos, end - pos));
      pos = end;
      while (pos < n && is_space(data[pos])) ++pos;
    }
    return out;
  }
  if (sep->empty()) return text_error(TextErrorKind::ValueError, "empty separator");
  const std::string_view text = sv(data);
  const std::string_view sp = sv(*sep);
  std::size_t pos = 0;
  for (std::uint64_t cuts = 0; cuts < limit; ++cuts) {
    const std::size_t at = text.find(sp, pos);
    if (at == std::string_view::npos) break;
    out.push_back(data.subspan(pos, at - pos));
    pos = at + sp.size();
  }
  // The remainder is pushed even when empty, so "a," cut at "," gives "a" and "", and empty data
  // gives one empty piece.
  out.push_back(data.subspan(pos));
  return out;
}

ByteView bytes_strip(ByteView data, std::optional<ByteView> chars, bool left, bool right) {
  bool table[256] = {};
  if (chars) {
    // If `chars` is present but empty, no entry is set and nothing is stripped.
    for (const std::uint8_t b : *chars) table[b] = true;
  } else {
    for (int b = 0; b < 256; ++b) table[b] = is_space(static_cast<std::uint8_t>(b));
  }
  std::size_t b = 0;
  std::size_t e = data.size();
  if (left) {
    while (b < e && table[data[b]]) ++b;
  }
  if (right) {
    while (e > b && table[data[e - 1]]) --e;
  }
  return data.subspan(b, e - b);
}

TextResult<ByteVec> bytes_replace(ByteView data, ByteView old, ByteView repl, OptInt count) {
  const std::uint64_t limit = count && *count >= 0 ? static_cast<std::uint64_t>(*count) : UINT64_MAX;
  const std::string_view text = sv(data);
  const std::string_view o = sv(old);
  std::uint64_t matches = 0;
  if (o.empty()) {
    // An empty pattern matches before each byte and once at the end: 3 places in "ab".
    matches = std::min<std::uint64_t>(limit, data.size() + 1);
  } else {
    // Matches don't overlap, as the search resumes past the previous one: "aa" occurs once in
    // "aaa".
    for (std::size_t at = text.find(o); at != std::string_view::npos && matches < limit; at = text.find(o, at + o.size()))
      ++matches;
  }
  if (matches == 0) return ByteVec(data.begin(), data.end());
  const std::size_t kept = data.size() - static_cast<std::size_t>(matches) * o.size();
  // The division comes first so that the product in the second test can't overflow; the emptiness
  // test keeps it from dividing by zero.
  if ((!repl.empty() && matches > kMaxTextBytes / repl.size()) ||
      too_long(kept, static_cast<std::size_t>(matches) * repl.size())) {
    return text_error(TextErrorKind::OverflowError, "replace bytes is too long");
  }
  ByteVec out;
  out.reserve(kept + static_cast<std::size_t>(matches) * repl.size());
  std::uint64_t left = matches;
  if (o.empty()) {
    for (const std::uint8_t b : data) {
      if (left > 0) {
        out.insert(out.end(), repl.begin(), repl.end());
        --left;
      }
      out.push_back(b);
    }
    if (left > 0) out.insert(out.end(), repl.begin(), repl.end());
    return out;
  }
  std::size_t pos = 0;
  for (; left > 0; --left) {
    // Repeats the counting pass's searches from the same positions, so while `left` is above zero
    // a match is certain and npos can't occur.
    const std::size_t at = text.find(o, pos);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), repl.begin(), repl.end());
    pos = at + o.size();
  }
  out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos), data.end());
  return out;
}

std::string bytes_hex(ByteView data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (const std::uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace tessaran
