// InternTable: text to the one interned str Value for it. Open addressing with
// linear probing over owned copies of the texts; starts with 2,048 buckets and
// doubles past 7/8 full. Interned strs are permanent roots (Vm::intern), so
// the stored words never dangle.
#pragma once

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

  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace tessaran
