// PyDict: insertion-ordered open-addressing table (see dict.h for the
// invariants). Every look-up tries the identical key word before any hash or
// content comparison, so interned str keys usually end at the first cell.
#include "vm/dict.h"

#include <algorithm>
#include <cstring>

#include "vm/fatal.h"
#include "vm/heap.h"
#include "vm/plain_eq.h"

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

// Blocks of the smallest table (8 cells, 5 entries), kept for reuse: most
// dicts are small and short-lived (instance attributes above all), and
// handing a block back and forth is far cheaper than malloc and free. The
// limit is above the collector's initial threshold (20,000 allocations), so
// the instance tables one collection frees can all come back next cycle.
// Left out under AddressSanitizer so it still sees every use after free.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kPoolLimit = 0;
#else
constexpr size_t kPoolLimit = 32768;
#endif

// Plain data, so it stays readable while the thread's other objects are
// being destroyed; `drain` frees what is left when the thread ends, and
// after that every block goes straight back to the allocator.
struct BlockPool {
  void* head;
  size_t count;
  bool registered;
  bool closed;
};
thread_local BlockPool small_blocks{nullptr, 0, false, false};

struct PoolDrain {
  bool armed = false;
  ~PoolDrain() {
    while (small_blocks.head) {
      void* next = *static_cast<void**>(small_blocks.head);
      ::operator delete(small_blocks.head);
      small_blocks.head = next;
    }
    small_blocks.count = 0;
    small_blocks.closed = true;
  }
};
thread_local PoolDrain drain;

size_t block_bytes(uint32_t size) {
  return size_t(size) * sizeof(uint32_t) + size_t(uint64_t(2) * size / 3) * sizeof(DictEntry);
}

static_assert(PyDict::kMinSize * sizeof(uint32_t) % alignof(DictEntry) == 0,
              "entries follow the cells without padding");

}  // namespace

void PyDict::version_wrapped() {
  ++dict_cache_epoch;
  probe_memo.forget();
}

uint32_t PyDict::size_for(uint64_t n) {
  uint64_t want = 3 * n / 2;
  uint64_t p = kMinSize;
  while (p <= want) p <<= 1;
  if (p > (uint64_t(1) << 31)) fatal("dictionary too large");
  return uint32_t(p);
}

void PyDict::allocate(uint32_t size) {
  static_assert(kEmpty == 0xFFFFFFFFu, "empty cells are all ones");
  void* block;
  if (size == kMinSize && small_blocks.head) {
    block = small_blocks.head;
    small_blocks.head = *static_cast<void**>(block);
    --small_blocks.count;
    std::memset(block, 0xFF, kMinSize * sizeof(uint32_t));  // constant size: a few stores, no call
  } else {
    block = ::operator new(block_bytes(size));
    std::fill_n(static_cast<uint32_t*>(block), size, kEmpty);
  }
  index_ = static_cast<uint32_t*>(block);
  entries_ = reinterpret_cast<DictEntry*>(index_ + size);
  size_ = size;
}

void PyDict::release() noexcept {
  if (!index_) return;
  if (size_ == kMinSize && small_blocks.count < kPoolLimit && !small_blocks.closed) {
    if (!small_blocks.registered) [[unlikely]] {
      drain.armed = true;  // its first use arranges its destructor at thread exit
      small_blocks.registered = true;
    }
    *reinterpret_cast<void**>(index_) = small_blocks.head;
    small_blocks.head = index_;
    ++small_blocks.count;
  } else {
    ::operator delete(index_);
  }
  index_ = nullptr;
  entries_ = nullptr;
}

PyDict PyDict::with_capacity(size_t n) {
  PyDict d;
  if (n == 0) return d;
  d.allocate(size_for(n));
  return d;
}

bool probe_equal(const Heap& heap, Value a, Value b) { return same_stored_key(heap, a, b); }

bool long_bytes_equal(const char* p, const char* q, size_t n) { return std::memcmp(p, q, n) == 0; }

uint64_t find_key_general(const Heap& heap, const PyDict& d, uint64_t hash, Value key) {
  const std::optional<size_t> pos = find_key(heap, d, hash, key);
  return pos ? uint64_t(*pos) : PyDict::kAbsent;
}

std::optional<size_t> PyDict::find(const Heap& heap, uint64_t hash, Value key) const {
  uint64_t pos = probe(heap, hash, key);
  if (pos == kNoEntry) return std::nullopt;
  return size_t(pos);
}

void PyDict::rebuild() {
  PyDict fresh;
  fresh.allocate(size_for(uint64_t(live_) + 1));
  const uint64_t mask = fresh.size_ - 1;
  uint32_t pos = 0;
  uint64_t filter = 0;
  for (uint32_t k = 0; k < count_; ++k) {
    const DictEntry& e = entries_[k];
    if (e.key.is_undef()) continue;
    fresh.entries_[pos] = e;
    filter |= filter_bit(e.hash);
    uint64_t h = e.hash, i = h & mask, perturb = h;
    while (fresh.index_[i] != kEmpty) {
      perturb >>= 5;
      i = (perturb + 5 * i + 1) & mask;
    }
    fresh.index_[i] = pos++;
  }
  release();
  index_ = fresh.index_;
  entries_ = fresh.entries_;
  size_ = fresh.size_;
  count_ = pos;
  live_ = pos;
  filter_ = filter;
  fresh.index_ = nullptr;
  fresh.entries_ = nullptr;
  advance_version();
}

PyDict::Inserted PyDict::insert_hashed(const Heap& heap, uint64_t hash, Value key, Value value) {
  advance_version();
  if (size_ == 0) {
    // The first build: nothing to carry over (count_ is 0 too). It moves the
    // version like any build.
    allocate(kMinSize);
    advance_version();
  }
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
    if (count_ < capacity_for(size_)) {
      index_[free_cell] = count_;
      entries_[count_++] = DictEntry{hash, key, value};
      ++live_;
      filter_ |= filter_bit(hash);
      return {false, kUndef};
    }
    rebuild();
  }
}

void PyDict::insert_new(uint64_t hash, Value key, Value value) {
  advance_version();
  if (size_ == 0) {
    allocate(kMinSize);
    advance_version();
  } else if (count_ >= capacity_for(size_)) {
    rebuild();
  }
  place_absent(hash, filter_bit(hash), key, value);
}

PyDict::Inserted PyDict::set(const Heap& heap, Value key, Value value) {
  // An identical key already present is replaced without hashing.
  if (uint64_t pos = scan_identical(key); pos != kNoEntry) {
    advance_version();
    DictEntry& e = entries_[pos];
    Value old = e.value;
    e.value = value;
    return {true, old};
  }
  std::optional<uint64_t> h = key_hash(heap, key);
  if (!h) [[unlikely]] fatal("unhashable key reached PyDict::set");
  return insert_hashed(heap, *h, key, value);
}

std::optional<Value> PyDict::get_hashed(const Heap& heap, Value key) const {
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
  if (size_) {
    d.allocate(size_);
    std::copy_n(index_, size_, d.index_);
    std::copy_n(entries_, count_, d.entries_);
  }
  d.count_ = count_;
  d.live_ = live_;
  d.filter_ = filter_;
  d.version_ = 0;
  return d;
}

std::vector<std::pair<size_t, Value>> PyDict::entries_with_hash(uint64_t h) const {
  // Every live entry with this hash sits on h's probe sequence before its
  // first empty cell, so the walk sees them all without a scan of the table.
  std::vector<std::pair<size_t, Value>> out;
  if (size_ == 0) return out;
  const uint64_t mask = size_ - 1;
  uint64_t i = h & mask, perturb = h;
  for (uint32_t c = index_[i]; c != kEmpty; c = index_[i]) {
    if (c != kTombstone && c < count_) {
      const DictEntry& e = entries_[c];
      if (!e.key.is_undef() && e.hash == h) out.emplace_back(c, e.key);
    }
    perturb >>= 5;
    i = (perturb + 5 * i + 1) & mask;
  }
  // Callers compare candidates in insertion order.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

bool PyDict::keys_within(const Heap& heap, const PyDict& other) const {
  return keys_within_depth(heap, *this, other);
}

}  // namespace tessaran
