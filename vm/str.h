// StrObject: the payload of a str. UTF-8 text with its FNV-1a hash, character
// count and ASCII flag computed once at construction; ASCII text gets
// constant-time character access.
//
// Short texts live inside the payload. Longer ones live in a TextBuffer, which
// several strs may share: a str made by a + b, where a ends exactly where its
// buffer's written bytes end, writes b into the buffer's spare room and views
// a longer prefix of it, while a keeps viewing its own unchanged prefix. So a
// text never changes once made, and repeated += appends instead of copying.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vm/utf8_index.h"

namespace tessaran {

inline constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
inline constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// FNV-1a over bytes, continuing from h. Four bytes a round: the loop's
// own work is most of a byte-at-a-time loop.
constexpr uint64_t fnv1a_from(uint64_t h, std::string_view bytes) {
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    h = (h ^ static_cast<unsigned char>(bytes[i])) * kFnvPrime;
    h = (h ^ static_cast<unsigned char>(bytes[i + 1])) * kFnvPrime;
    h = (h ^ static_cast<unsigned char>(bytes[i + 2])) * kFnvPrime;
    h = (h ^ static_cast<unsigned char>(bytes[i + 3])) * kFnvPrime;
  }
  for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(bytes[i])) * kFnvPrime;
  return h;
}

constexpr uint64_t fnv1a(std::string_view bytes) { return fnv1a_from(kFnvOffset, bytes); }

// Bytes shared by the strs that view a prefix of them. `used` bytes are
// written; only the str whose text ends at `used` may write further. Freed
// when the last viewing str is destroyed.
struct TextBuffer {
  uint32_t users;
  uint32_t used;
  uint32_t capacity;
  uint32_t reserved_;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }

  static TextBuffer* make(uint32_t capacity);
  static void release(TextBuffer* b) {
    if (--b->users == 0) ::operator delete(b);
  }
};

// Copies n <= 39 bytes with at most five overlapping word moves, not a
// call; true when every byte is ASCII (read off the same words).
[[gnu::always_inline]] inline bool copy_short_text(char* dst, const char* src, size_t n) {
  if (n >= 8) {
    uint64_t acc = 0;
    // Whole words from the front while a word remains past them, then the
    // last word, ending exactly at n.
    size_t at = 0;
    for (; at + 8 < n; at += 8) {
      uint64_t w;
      std::memcpy(&w, src + at, 8);
      std::memcpy(dst + at, &w, 8);
      acc |= w;
    }
    uint64_t last;
    std::memcpy(&last, src + n - 8, 8);
    std::memcpy(dst + n - 8, &last, 8);
    return ((acc | last) & 0x8080808080808080ull) == 0;
  }
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
    return ((a | b) & 0x80808080u) == 0;
  }
  if (n == 0) return true;
  // First, middle and last byte: every byte of one to three.
  const char x = src[0], y = src[n >> 1], z = src[n - 1];
  dst[0] = x;
  dst[n >> 1] = y;
  dst[n - 1] = z;
  return ((uint8_t(x) | uint8_t(y) | uint8_t(z)) & 0x80) == 0;
}

class StrObject {
 public:
  // Texts up to this many bytes are stored in the payload itself; every
  // longer text lives in a buffer, so the length alone says where the bytes are.
  static constexpr size_t kInlineBytes = 39;

  uint64_t hash = kFnvOffset;
  uint32_t chars = 0;    // Unicode scalar values
 private:
  uint32_t len_ = 0;
  // The inline text, or (for a buffered text) the TextBuffer pointer and the
  // character index pointer in its first two words. Mutable: the index is
  // made on first use by const readers.
  mutable char small_[kInlineBytes];
 public:
  uint8_t ascii = 1;     // every byte below 0x80: chars == byte length

  // Not defaulted: value-initialising would zero the inline bytes too.
  StrObject() noexcept {}
  StrObject(StrObject&& o) noexcept;
  StrObject& operator=(StrObject&& o) noexcept;
  StrObject(const StrObject&) = delete;
  StrObject& operator=(const StrObject&) = delete;
  ~StrObject() {
    if (!is_inline()) release_buffered();
  }

  // Copies the text.
  static StrObject from_text(std::string_view text) {
    StrObject s;
    s.assign_text(text);
    return s;
  }
  static StrObject from_string(const std::string& text) { return from_text(text); }
  // A text of n bytes that fill(char* dst) writes in place: long texts are
  // built in their buffer, not copied into it.
  template <typename Fill>
  static StrObject build(size_t n, Fill&& fill) {
    StrObject s;
    s.assign_built(n, fill);
    return s;
  }
  // a + b, carrying a's hash and counts forward so that only b is scanned.
  // When a's buffer has room and a ends where its bytes end, b is appended in
  // place and the result shares the buffer; otherwise the result gets a fresh
  // buffer with room to grow. `fresh` (when given) receives the bytes newly
  // allocated. Throws std::bad_alloc past 4 GiB.
  static StrObject concat(const StrObject& a, const StrObject& b, size_t* fresh = nullptr) {
    StrObject s;
    s.assign_concat(a, b, fresh);
    return s;
  }

  // from_text, build and concat into this str where it stands, so that a
  // str made in its heap slot is never moved. This str must be empty (as
  // default-constructed); a throw leaves it empty. build's fill must not
  // throw.
  void assign_text(std::string_view text);
  template <typename Fill>
  void assign_built(size_t n, Fill&& fill) {
    fill(prepare(n));
    finish();
  }
  // assign_built of pieces whose ASCII flags and character counts are
  // known: only the hash is computed from the bytes.
  template <typename Fill>
  void assign_pieces(size_t n, Fill&& fill, bool all_ascii, uint64_t char_count) {
    fill(prepare(n));
    hash = fnv1a(view());
    ascii = all_ascii;
    chars = uint32_t(char_count);
  }
  void assign_concat(const StrObject& a, const StrObject& b, size_t* fresh = nullptr);
  // assign_text of a text whose ASCII flag and character count are known
  // (a piece of a str at character bounds): only the hash is computed.
  void assign_counted(std::string_view text, bool all_ascii, uint32_t char_count);
  // assign_concat of two texts whose sum is at most kInlineBytes bytes
  // (both inline, then), with no call.
  [[gnu::always_inline]] void assign_concat_short(const StrObject& a, const StrObject& b) {
    (void)copy_short_text(small_, a.small_, a.len_);
    (void)copy_short_text(small_ + a.len_, b.small_, b.len_);
    len_ = a.len_ + b.len_;
    hash = fnv1a_from(a.hash, std::string_view(b.small_, b.len_));
    ascii = a.ascii & b.ascii;
    chars = a.chars + b.chars;
  }
  // assign_text of a text of at most kInlineBytes bytes, with no call on
  // the ASCII path (short strs are most of those made).
  [[gnu::always_inline]] void assign_short_text(std::string_view text) {
    const size_t n = text.size();
    len_ = uint32_t(n);
    ascii = copy_short_text(small_, text.data(), n);
    hash = fnv1a(text);
    chars = ascii ? len_ : count_scalars(text);
  }
  // assign_counted of a text of at most kInlineBytes bytes, with no call.
  [[gnu::always_inline]] void assign_short_counted(std::string_view text, bool all_ascii, uint32_t char_count) {
    (void)copy_short_text(small_, text.data(), text.size());
    len_ = uint32_t(text.size());
    hash = fnv1a(text);
    ascii = all_ascii;
    chars = char_count;
  }
  // The text of o, with its hash and counts taken as they are (nothing is
  // scanned). A buffered text shares o's buffer: its bytes never change,
  // and whichever of the two is extended first takes the spare room past
  // them (the other then no longer ends where the written bytes end).
  void assign_copy(const StrObject& o) noexcept;

  // Unicode scalar values in UTF-8 text.
  [[gnu::noinline]] static uint32_t count_scalars(std::string_view text);

  std::string_view view() const { return {data(), len_}; }
  uint64_t byte_len() const { return len_; }
  const char* data() const { return is_inline() ? small_ : buffer()->bytes(); }
  // The text of a str of at most kInlineBytes bytes, with no test of where
  // it lives; the whole inline array is readable.
  const char* inline_bytes() const { return small_; }
  // Whether this str's text lives in a TextBuffer (shared or not).
  bool in_buffer() const { return !is_inline(); }
  // Inline text (which never has an index): destroying it frees nothing.
  bool owns_nothing() const { return is_inline(); }
  // The buffer this str views; null for inline text.
  const TextBuffer* text_buffer() const { return is_inline() ? nullptr : buffer(); }
  // Character offsets of non-ASCII buffered text, built on the first indexed
  // access so that walking a long text by index stays linear; null until
  // then, and always null for inline text (short enough to scan).
  Utf8Index* index() const { return is_inline() ? nullptr : stored_index(); }
  // The index, made now if it was not; only for buffered text.
  Utf8Index& ensure_index() const;

  // Byte sub-range [first, second) of characters [start, end); requires
  // start <= end <= chars.
  std::pair<size_t, size_t> char_range(uint32_t start, uint32_t end) const {
    if (ascii) [[likely]] return {start, end};
    return char_range_wide(start, end);
  }
  // The scalar value at character index i; none at or past the end.
  std::optional<char32_t> char_at(uint64_t i) const;
  // Byte offset of character i (0 to chars).
  size_t byte_offset(uint64_t i) const;

 private:
  bool is_inline() const { return len_ <= kInlineBytes; }
  std::pair<size_t, size_t> char_range_wide(uint32_t start, uint32_t end) const;
  // build's halves: room for n bytes, then the hash and counts of them.
  char* prepare(size_t n);
  void finish();
  TextBuffer* buffer() const {
    TextBuffer* b;
    std::memcpy(&b, small_, sizeof b);
    return b;
  }
  Utf8Index* stored_index() const {
    Utf8Index* x;
    std::memcpy(&x, small_ + sizeof(TextBuffer*), sizeof x);
    return x;
  }
  // Points this str at b, with no index yet; len_ is set by the caller.
  void set_buffer(TextBuffer* b) {
    Utf8Index* none = nullptr;
    std::memcpy(small_, &b, sizeof b);
    std::memcpy(small_ + sizeof b, &none, sizeof none);
  }
  void release_buffered() noexcept;
  void take(StrObject& o) noexcept;
};

// Copies n bytes to dst and returns the end: pieces of a word or two by
// overlapping moves, not a call each.
inline char* copy_piece(char* dst, const char* src, size_t n) {
  if (n < 4) {
    // First, middle and last byte: every byte of one to three, no loop.
    if (n != 0) {
      const char x = src[0], y = src[n >> 1], z = src[n - 1];
      dst[0] = x;
      dst[n >> 1] = y;
      dst[n - 1] = z;
    }
  } else if (n <= 8) {
    uint32_t head, tail;
    std::memcpy(&head, src, 4);
    std::memcpy(&tail, src + n - 4, 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else {
    std::memcpy(dst, src, n);
  }
  return dst + n;
}

// Writes unit (not empty) over total bytes, a whole number of copies: one
// byte is a fill, longer units copy the written prefix doubling.
inline void fill_repeated(char* dst, std::string_view unit, size_t total) {
  if (unit.size() == 1) {
    std::memset(dst, unit[0], total);
    return;
  }
  std::memcpy(dst, unit.data(), unit.size());
  for (size_t done = unit.size(); done < total;) {
    const size_t k = done < total - done ? done : total - done;
    std::memcpy(dst + done, dst, k);
    done += k;
  }
}

static_assert(sizeof(StrObject) <= 56, "a str payload fits a heap slot beside the kind word");
static_assert(StrObject::kInlineBytes >= 2 * sizeof(void*), "a buffered str keeps two pointers in the inline bytes");

}  // namespace tessaran
