// PyDict: insertion-ordered open-addressing table (see dict.h for the
// invariants). Every look-up tries the identical key word before any hash or
// content comparison, so interned str keys usually end at the first cell.
#include "vm/dict.h"

#include <algorithm>

#include "vm/fatal.h"
#include "vm/heap.h"

namespace tessaran {

bool keys_within_depth(const Heap& heap, const PyDict& a, const PyDict& b);

namespace {

// The built-in hash, with the common key kinds inline.
inline std::optional<uint64_t> key_hash(const Heap& heap, Value key) {
  if (key.is_ref()) {
    const HeapObject& o = heap.get(key);
    if (o.is(ObjectKind::Str)) [[likely]] return o.str().hash;
  } else if (key.is_small_int()) {
    return hash_mix(uint64_t(int64_t(key.as_small_int())));
  }
  return hash_value(heap, key);
}

}  // namespace

uint32_t PyDict::size_for(uint64_t n) {
  uint64_t want = 3 * n / 2;
  uint64_t p = kMinSize;
  while (p <= want) p <<= 1;
  if (p > (uint64_t(1) << 31)) fatal("dictionary too large");
  return uint32_t(p);
}

PyDict PyDict::with_capacity(size_t n) {
  PyDict d;
  if (n == 0) return d;
  d.size_ = size_for(n);
  d.index_ = std::make_unique<uint32_t[]>(d.size_);
  std::fill_n(d.index_.get(), d.size_, kEmpty);
  d.entries_.reserve(n);
  return d;
}

[[gnu::always_inline]] inline uint64_t PyDict::probe(const Heap& heap, uint64_t hash, Value key) const {
  if (size_ == 0) return kNoEntry;
  const uint64_t mask = size_ - 1;
  uint64_t i = hash & mask, perturb = hash;
  for (uint32_t c = index_[i]; c != kEmpty; c = index_[i]) {
    if (c != kTombstone) {
      const DictEntry& e = entries_[c];
      if (e.key == key) [[likely]] return c;
      if (e.hash == hash && keys_equal(heap, e.key, key)) return c;
    }
    perturb >>= 5;
    i = (perturb + 5 * i + 1) & mask;
  }
  return kNoEntry;
}

std::optional<size_t> PyDict::find(const Heap& heap, uint64_t hash, Value key) const {
  uint64_t pos = probe(heap, hash, key);
  if (pos == kNoEntry) return std::nullopt;
  return size_t(pos);
}

void PyDict::rebuild() {
  uint32_t size = size_for(live_ + 1);
  std::vector<DictEntry> entries;
  entries.reserve(size * 2 / 3);
  for (const DictEntry& e : entries_)
    if (!e.key.is_undef()) entries.push_back(e);
  auto index = std::make_unique<uint32_t[]>(size);
  std::fill_n(index.get(), size, kEmpty);
  const uint64_t mask = size - 1;
  for (uint32_t pos = 0; pos < entries.size(); ++pos) {
    uint64_t h = entries[pos].hash, i = h & mask, perturb = h;
    while (index[i] != kEmpty) {
      perturb >>= 5;
      i = (perturb + 5 * i + 1) & mask;
    }
    index[i] = pos;
  }
  entries_ = std::move(entries);
  index_ = std::move(index);
  size_ = size;
  advance_version();
}

PyDict::Inserted PyDict::insert_hashed(const Heap& heap, uint64_t hash, Value key, Value value) {
  advance_version();
  if (size_ == 0) rebuild();
  for (;;) {
    const uint64_t mask = size_ - 1;
    uint64_t i = hash & mask, perturb = hash;
    uint64_t free_cell = UINT64_MAX;
    for (uint32_t c = index_[i]; c != kEmpty; c = index_[i]) {
      if (c == kTombstone) {
        if (free_cell == UINT64_MAX) free_cell = i;
      } else {
        DictEntry& e = entries_[c];
        if (e.key == key || (e.hash == hash && keys_equal(heap, e.key, key))) {
          Value old = e.value;
          e.value = value;
          return {true, old};
        }
      }
      perturb >>= 5;
      i = (perturb + 5 * i + 1) & mask;
    }
    if (free_cell == UINT64_MAX) free_cell = i;
    if (entries_.size() < size_t(2) * size_ / 3) {
      index_[free_cell] = uint32_t(entries_.size());
      entries_.push_back({hash, key, value});
      ++live_;
      return {false, kUndef};
    }
    rebuild();
  }
}

PyDict::Inserted PyDict::set(const Heap& heap, Value key, Value value) {
  std::optional<uint64_t> h = key_hash(heap, key);
  if (!h) [[unlikely]] fatal("unhashable key reached PyDict::set");
  return insert_hashed(heap, *h, key, value);
}

std::optional<Value> PyDict::get(const Heap& heap, Value key) const {
  if (live_ == 0) return std::nullopt;
  std::optional<uint64_t> h = key_hash(heap, key);
  if (!h) return std::nullopt;
  uint64_t pos = probe(heap, *h, key);
  if (pos == kNoEntry) return std::nullopt;
  return entries_[pos].value;
}

void PyDict::remove_at(size_t pos) {
  const uint64_t mask = size_ - 1;
  uint64_t h = entries_[pos].hash, i = h & mask, perturb = h;
  while (index_[i] != uint32_t(pos)) {
    if (index_[i] == kEmpty) fatal("dictionary entry missing from its probe sequence");
    perturb >>= 5;
    i = (perturb + 5 * i + 1) & mask;
  }
  index_[i] = kTombstone;
  entries_[pos].key = kUndef;
  entries_[pos].value = kUndef;
  --live_;
}

std::optional<Value> PyDict::remove(const Heap& heap, Value key) {
  advance_version();
  if (live_ == 0) return std::nullopt;
  std::optional<uint64_t> h = key_hash(heap, key);
  if (!h) return std::nullopt;
  uint64_t pos = probe(heap, *h, key);
  if (pos == kNoEntry) return std::nullopt;
  Value old = entries_[pos].value;
  remove_at(pos);
  return old;
}

PyDict PyDict::clone() const {
  PyDict d;
  d.entries_ = entries_;
  if (size_) {
    d.index_ = std::make_unique<uint32_t[]>(size_);
    std::copy_n(index_.get(), size_, d.index_.get());
  }
  d.size_ = size_;
  d.live_ = live_;
  d.version_ = 0;
  return d;
}

std::vector<std::pair<size_t, Value>> PyDict::entries_with_hash(uint64_t h) const {
  std::vector<std::pair<size_t, Value>> out;
  for (size_t pos = 0; pos < entries_.size(); ++pos) {
    const DictEntry& e = entries_[pos];
    if (!e.key.is_undef() && e.hash == h) out.emplace_back(pos, e.key);
  }
  return out;
}

bool PyDict::keys_within(const Heap& heap, const PyDict& other) const {
  return keys_within_depth(heap, *this, other);
}

}  // namespace tessaran
