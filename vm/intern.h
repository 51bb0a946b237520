// InternTable: text to the one interned str Value for it. Open addressing with
// linear probing over owned copies of the texts; starts with 2,048 buckets and
// doubles past 7/8 full. Interned strs are permanent roots (Vm::intern), so
// the stored words never dangle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vm/value.h"

namespace tessaran {

class InternTable {
 public:
  static constexpr size_t kInitialBuckets = 2048;

  InternTable();

  std::optional<Value> find(std::string_view text) const;
  // Adds text (not present) with its str value.
  void insert(std::string_view text, Value v);
  // The interned str of the one byte b; undef when it is not interned.
  Value one_byte(uint8_t b) const { return short_[1 + size_t(b)]; }
  // The interned str of a text of at most one byte; undef when not interned.
  Value short_text(std::string_view text) const { return short_[short_slot(text)]; }
  size_t size() const { return count_; }
  size_t buckets() const { return slots_.size(); }

 private:
  struct Slot {
    uint64_t hash = 0;
    std::string text;
    Value value;  // undef: empty bucket
  };
  static uint64_t hash_text(std::string_view text);
  void grow();

  // Texts of at most one byte: every one-character ASCII str is interned, and
  // they are looked up often (iteration, indexing), so they skip the probe.
  // Index 0 is the empty text, 1 + b the byte b; undef when not interned.
  static size_t short_slot(std::string_view text) { return text.empty() ? 0 : 1 + uint8_t(text[0]); }
  std::array<Value, 257> short_{};

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace tessaran
