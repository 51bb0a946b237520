// str payloads: one pass over the bytes gives the hash, the character count
// and the ASCII flag; character access is constant-time for ASCII text.
#include "vm/str.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tessaran {

namespace {

// TextBuffer::reserved_ bit: the buffer was made by a concatenation.
constexpr uint32_t kGrownByConcat = 1;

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

// Texts short enough to be inline are scanned, never indexed.
static_assert(Utf8Index::kStride >= StrObject::kInlineBytes);

TextBuffer* TextBuffer::make(uint32_t capacity) {
  auto* b = static_cast<TextBuffer*>(::operator new(sizeof(TextBuffer) + capacity));
  b->users = 1;
  b->used = 0;
  b->capacity = capacity;
  b->reserved_ = 0;
  return b;
}

void StrObject::take(StrObject& o) noexcept {
  hash = o.hash;
  chars = o.chars;
  len_ = o.len_;
  ascii = o.ascii;
  // The inline text, or the buffer and index pointers: either way o gives
  // them up.
  std::memcpy(small_, o.small_, sizeof small_);
  o.len_ = 0;
  o.chars = 0;
  o.ascii = 1;
  o.hash = kFnvOffset;
}

StrObject::StrObject(StrObject&& o) noexcept { take(o); }

StrObject& StrObject::operator=(StrObject&& o) noexcept {
  if (this != &o) {
    if (!is_inline()) release_buffered();
    take(o);
  }
  return *this;
}

void StrObject::release_buffered() noexcept {
  delete stored_index();
  TextBuffer::release(buffer());
}

Utf8Index& StrObject::ensure_index() const {
  Utf8Index* x = stored_index();
  if (!x) {
    x = new Utf8Index();
    std::memcpy(small_ + sizeof(TextBuffer*), &x, sizeof x);
  }
  return *x;
}

uint32_t StrObject::count_scalars(std::string_view text) {
  // Continuation bytes (10xxxxxx) counted eight at a time: each byte of a
  // word becomes 0 or 1, summed by lanes; a lane holds at most 255 words.
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const char* p = text.data();
  size_t n = text.size();
  uint64_t continuations = 0;
  while (n >= 8) {
    const size_t words = std::min<size_t>(n / 8, 255);
    uint64_t lanes = 0;
    for (size_t k = 0; k < words; ++k, p += 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      lanes += ((w & ~(w << 1)) & kHigh) >> 7;
    }
    // Pairs of lanes into 16-bit ones (at most 510 each), then their sum.
    const uint64_t pairs = (lanes & 0x00FF00FF00FF00FFull) + ((lanes >> 8) & 0x00FF00FF00FF00FFull);
    continuations += (pairs * 0x0001000100010001ull) >> 48;
    n -= words * 8;
  }
  for (; n != 0; --n, ++p) continuations += is_continuation(uint8_t(*p));
  return uint32_t(text.size() - continuations);
}

void StrObject::assign_counted(std::string_view text, bool all_ascii, uint32_t char_count) {
  const size_t n = text.size();
  if (n <= kInlineBytes) {
    assign_short_counted(text, all_ascii, char_count);
    return;
  }
  std::memcpy(prepare(n), text.data(), n);
  hash = fnv1a(text);
  ascii = all_ascii;
  chars = char_count;
}

void StrObject::assign_text(std::string_view text) {
  const size_t n = text.size();
  if (n <= kInlineBytes) [[likely]] {
    assign_short_text(text);
    return;
  }
  if (n > UINT32_MAX) throw std::bad_alloc();
  TextBuffer* b = TextBuffer::make(uint32_t(n));
  std::memcpy(b->bytes(), text.data(), n);
  b->used = uint32_t(n);
  set_buffer(b);
  hash = fnv1a(text);
  ascii = all_ascii(text);
  len_ = uint32_t(n);
  chars = ascii ? len_ : count_scalars(text);
}

void StrObject::assign_copy(const StrObject& o) noexcept {
  hash = o.hash;
  chars = o.chars;
  ascii = o.ascii;
  len_ = o.len_;
  if (o.is_inline()) {
    std::memcpy(small_, o.small_, sizeof small_);
  } else {
    TextBuffer* b = o.buffer();
    ++b->users;
    set_buffer(b);
  }
}

char* StrObject::prepare(size_t n) {
  if (n > UINT32_MAX) throw std::bad_alloc();
  if (n > kInlineBytes) {
    TextBuffer* b = TextBuffer::make(uint32_t(n));
    b->used = uint32_t(n);
    set_buffer(b);
  }
  len_ = uint32_t(n);
  return const_cast<char*>(data());
}

void StrObject::finish() {
  std::string_view text = view();
  hash = fnv1a(text);
  ascii = all_ascii(text);
  if (ascii) {
    chars = len_;
  } else {
    uint32_t n = 0;
    for (unsigned char c : text) n += !is_continuation(c);
    chars = n;
  }
}

void StrObject::assign_concat(const StrObject& a, const StrObject& b, size_t* fresh) {
  uint64_t total = uint64_t(a.len_) + b.len_;
  if (total > UINT32_MAX) throw std::bad_alloc();
  StrObject& s = *this;
  size_t allocated = 0;
  if (total <= kInlineBytes) {
    (void)copy_short_text(s.small_, a.data(), a.len_);
    (void)copy_short_text(s.small_ + a.len_, b.data(), b.len_);
  } else if (TextBuffer* buf = a.is_inline() ? nullptr : a.buffer();
             buf && buf->used == a.len_ && buf->capacity - buf->used >= b.len_) {
    // a is the longest text of its buffer: the bytes past it are free to
    // write, and no str views them.
    std::memcpy(buf->bytes() + buf->used, b.data(), b.len_);
    buf->used = uint32_t(total);
    ++buf->users;
    s.set_buffer(buf);
  } else {
    // A result that is itself extended again is likely a loop of +=: give it
    // room to grow geometrically. The first step of a chain stays exact.
    bool chain = buf && (buf->reserved_ & kGrownByConcat);
    uint64_t cap = chain ? total + total / 2 : total;
    cap = std::min<uint64_t>((cap + 15) & ~uint64_t(15), UINT32_MAX);
    TextBuffer* nb = TextBuffer::make(uint32_t(cap));
    nb->reserved_ = kGrownByConcat;
    std::memcpy(nb->bytes(), a.data(), a.len_);
    std::memcpy(nb->bytes() + a.len_, b.data(), b.len_);
    nb->used = uint32_t(total);
    s.set_buffer(nb);
    allocated = size_t(cap);
  }
  s.len_ = uint32_t(total);
  uint64_t h = a.hash;
  s.hash = fnv1a_from(h, b.view());
  s.ascii = a.ascii & b.ascii;
  s.chars = a.chars + b.chars;
  if (fresh) *fresh = allocated;
}

size_t StrObject::byte_offset(uint64_t i) const {
  std::string_view text = view();
  if (ascii) return size_t(i < text.size() ? i : text.size());
  // Short texts are scanned; the table pays off only past one stride.
  if (text.size() <= Utf8Index::kStride) return offset_of(text, i);
  return ensure_index().byte_offset(text, size_t(i < chars ? i : chars));
}

std::pair<size_t, size_t> StrObject::char_range_wide(uint32_t start, uint32_t end) const {
  return {byte_offset(start), byte_offset(end)};
}

std::optional<char32_t> StrObject::char_at(uint64_t i) const {
  if (i >= chars) return std::nullopt;
  std::string_view text = view();
  if (ascii) return char32_t(uint8_t(text[size_t(i)]));
  size_t p = byte_offset(i);
  unsigned char c = uint8_t(text[p]);
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k <= extra && p + k < text.size(); ++k) cp = (cp << 6) | (uint8_t(text[p + k]) & 0x3F);
  return cp;
}

}  // namespace tessaran
