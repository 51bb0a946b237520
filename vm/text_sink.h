// TextSink: the output buffer of the formatters. A formatted text is
// usually short and is copied once more into its str, so it is built on the
// stack and spills to the heap only when long; appends are inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tessaran {

class TextSink {
 public:
  TextSink() = default;
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  [[gnu::always_inline]] void append(std::string_view text) { append(text.data(), text.size()); }
  [[gnu::always_inline]] void append(const char* text, std::size_t n) {
    if (n > 8) {
      std::memcpy(room(n), text, n);
      return;
    }
    // Most pieces are a few bytes: two overlapping moves, not a call.
    char* dst = room(n);
    if (n >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, text, 4);
      std::memcpy(&tail, text + n - 4, 4);
      std::memcpy(dst, &head, 4);
      std::memcpy(dst + n - 4, &tail, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) dst[i] = text[i];
    }
  }
  void push_back(char c) { *room(1) = c; }
  void append_fill(std::size_t n, char c) {
    if (n != 0) std::memset(room(n), c, n);
  }

  // Room for n more bytes, counted as written: the caller fills them all.
  char* room(std::size_t n) {
    if (n > capacity_ - size_) [[unlikely]] grow(n);
    char* at = data_ + size_;
    size_ += n;
    return at;
  }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string str() const { return std::string(data_, size_); }

 private:
  static constexpr std::size_t kLocalBytes = 240;

  void grow(std::size_t n) {
    std::size_t cap = capacity_ * 2;
    if (cap < size_ + n) cap = size_ + n;
    auto bigger = std::make_unique_for_overwrite<char[]>(cap);
    std::memcpy(bigger.get(), data_, size_);
    spill_ = std::move(bigger);
    data_ = spill_.get();
    capacity_ = cap;
  }

  char local_[kLocalBytes];
  char* data_ = local_;
  std::size_t size_ = 0;
  std::size_t capacity_ = kLocalBytes;
  std::unique_ptr<char[]> spill_;
};

}  // namespace tessaran
