// InternTable: linear probing; the load stays at or below 7/8.
#include "vm/intern.h"

#include <functional>

namespace tessaran {

// The bucket count must stay a power of two, because probes wrap by masking with size - 1.
InternTable::InternTable() : slots_(kInitialBuckets) { short_.fill(Value::undef()); }

uint64_t InternTable::hash_text(std::string_view text) { return std::hash<std::string_view>{}(text); }

std::optional<Value> InternTable::find(std::string_view text) const {
  if (text.size() <= 1) {
    Value v = short_[short_slot(text)];
    if (v.is_undef()) return std::nullopt;
    return v;
  }
  uint64_t h = hash_text(text);
  size_t mask = slots_.size() - 1;
  // Entries are never removed and the load limit keeps some buckets empty, so the probe ends, and
  // an empty bucket proves the text absent.
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.value.is_undef()) return std::nullopt;
    if (s.hash == h && s.text == text) return s.value;
  }
}

void InternTable::insert(std::string_view text, Value v) {
  // Short texts also take a bucket below, so size() counts them.
  if (text.size() <= 1) short_[short_slot(text)] = v;
  // With 2,048 buckets the limit is 1,792 entries; inserting the 1,793rd doubles the table first.
  if ((count_ + 1) * 8 > slots_.size() * 7) grow();
  uint64_t h = hash_text(text);
  size_t mask = slots_.size() - 1;
  size_t i = h & mask;
  while (!slots_[i].value.is_undef()) i = (i + 1) & mask;
  slots_[i] = Slot{h, std::string(text), v};
  ++count_;
}

void InternTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_ = std::vector<Slot>(old.size() * 2);
  size_t mask = slots_.size() - 1;
  for (Slot& s : old) {
    if (s.value.is_undef()) continue;
    // The stored hash is reused, but the wider mask can give another home bucket, so each entry is
    // probed afresh.
    size_t i = s.hash & mask;
    while (!slots_[i].value.is_undef()) i = (i + 1) & mask;
    slots_[i] = std::move(s);
  }
}

}  // namespace tessaran
