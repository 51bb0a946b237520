// PyDict: the runtime's one hash table, behind dict, set, frozenset, instance
// attributes, class namespaces and module globals.
//
// Entries {hash, key, value} live densely in insertion order; a
// power-of-two array of 32-bit cells indexes them by open addressing (the
// probe sequence is i = hash & mask, then perturb >>= 5; i = perturb + 5i + 1).
// Invariants: a live entry is reachable from exactly one cell along the probe
// sequence of its stored hash; a removed entry keeps its place with key and
// value undef (its cell becomes a tombstone) until the next rebuild; a new
// entry is appended only while the entries array is shorter than 2/3 of the
// cells, else the table is rebuilt first, sized from the live count alone.
// Since the entries can never outgrow 2/3 of the cells, cells and entries
// share one allocation sized once per build.
//
// This is the built-in level: keys are hashed with hash_value and compared
// with keys_equal, and no script code runs. The full protocol (user __hash__
// and __eq__) is on the Vm (Vm::dict_find and friends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vm/value.h"

namespace tessaran {

class Heap;
class HeapObject;

// Advanced whenever a (dict, version) pair could repeat: a version counter
// wrapping, or the collector freeing a dict (its slot may be reused). The
// LoadGlobal cache records it with each entry. Per thread, like a Vm.
inline thread_local uint64_t dict_cache_epoch = 0;

// keys_equal for two different words of one stored hash, with strs and
// tuples of the same words matched before the general walk.
bool probe_equal(const Heap& heap, Value a, Value b);

struct DictEntry {
  uint64_t hash;
  Value key;    // undef once removed
  Value value;  // undef once removed
};

class PyDict {
 public:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  static constexpr uint32_t kTombstone = 0xFFFFFFFEu;
  static constexpr uint32_t kMinSize = 8;

  struct Inserted {
    bool replaced = false;
    Value old;  // the replaced value; undef when not replaced
  };

  PyDict() = default;
  PyDict(PyDict&& o) noexcept
      : index_(o.index_), entries_(o.entries_), count_(o.count_), size_(o.size_), version_(o.version_),
        live_(o.live_), filter_(o.filter_) {
    o.index_ = nullptr;
    o.entries_ = nullptr;
    o.count_ = o.size_ = o.live_ = 0;
    o.filter_ = 0;
  }
  PyDict& operator=(PyDict&& o) noexcept {
    if (this != &o) {
      release();
      index_ = o.index_;
      entries_ = o.entries_;
      count_ = o.count_;
      size_ = o.size_;
      version_ = o.version_;
      live_ = o.live_;
      filter_ = o.filter_;
      o.index_ = nullptr;
      o.entries_ = nullptr;
      o.count_ = o.size_ = o.live_ = 0;
      o.filter_ = 0;
    }
    return *this;
  }
  ~PyDict() {
    if (index_) release();  // moved-from tables (most temporaries) skip the call
  }
  PyDict(const PyDict&) = delete;  // use clone(), which resets the version
  PyDict& operator=(const PyDict&) = delete;

  // An empty table with room for n entries without rebuilding; nothing is
  // allocated for n == 0.
  static PyDict with_capacity(size_t n);
  // The same for this empty, never-allocated table, in place (no move).
  void presize(size_t n) {
    // Up to five entries fit the smallest table (two thirds full at most).
    if (n != 0) allocate(n <= kMinSize * 2 / 3 ? kMinSize : size_for(n));
  }

  // Inserts or replaces key with a precomputed hash.
  Inserted insert_hashed(const Heap& heap, uint64_t hash, Value key, Value value);
  // insert_hashed for a key known to be absent (no live entry matches it):
  // it goes to the first free cell of its probe sequence, after a rebuild
  // when the entries are full.
  void insert_new(uint64_t hash, Value key, Value value);
  // Inserts or replaces; an unhashable key is the fatal internal error
  // "unhashable key reached PyDict::set".
  Inserted set(const Heap& heap, Value key, Value value);
  // The value for key; none when absent or unhashable.
  std::optional<Value> get(const Heap& heap, Value key) const {
    if (uint64_t pos = scan_identical(key); pos != kNoEntry) return entries_[pos].value;
    return get_hashed(heap, key);
  }
  // Removes key and gives its value; none when absent or unhashable. Bumps the
  // version on every call, even when nothing is removed.
  std::optional<Value> remove(const Heap& heap, Value key);
  // An exact copy of entries, cells and live count, with version 0.
  PyDict clone() const;
  // (entry position, key) of every live entry whose stored hash is h, in order.
  std::vector<std::pair<size_t, Value>> entries_with_hash(uint64_t h) const;
  // Whether every live key of this table is present in other (a key refused
  // by hash_value counts as absent).
  bool keys_within(const Heap& heap, const PyDict& other) const;

  // Position of the live entry matching key (identical word, or equal stored
  // hash and keys_equal); none when absent.
  std::optional<size_t> find(const Heap& heap, uint64_t hash, Value key) const;
  // find inline, for the hottest callers (subscripts, membership, get).
  [[gnu::always_inline]] std::optional<size_t> find_inline(const Heap& heap, uint64_t hash, Value key) const {
    uint64_t pos = probe(heap, hash, key);
    if (pos == kNoEntry) return std::nullopt;
    return size_t(pos);
  }
  // find_inline with same(stored key) deciding for a different word of the
  // same stored hash (keys_equal's answer, reached faster for some kinds).
  template <typename Same>
  [[gnu::always_inline]] std::optional<size_t> find_with(uint64_t hash, Value key, Same&& same) const {
    uint64_t pos = probe_with(hash, key, same);
    if (pos == kNoEntry) return std::nullopt;
    return size_t(pos);
  }
  // find_with's answer as the entry position, or kAbsent.
  template <typename Same>
  [[gnu::always_inline]] uint64_t find_pos_with(uint64_t hash, Value key, Same&& same) const {
    return probe_with(hash, key, same);
  }
  // What a matching rule says of a stored key of the look-up key's hash.
  enum class Match : uint8_t { Other, Same, Undecided };
  static constexpr uint64_t kAbsent = UINT64_MAX;
  static constexpr uint64_t kUndecided = UINT64_MAX - 1;
  // The entry position for key as find_with, with decide(stored key)
  // answering Match: kAbsent for a miss, kUndecided as soon as a rule gives
  // up (the caller then looks up the slow way). Keeps a caller with a cheap
  // rule free of calls on its way.
  template <typename Decide>
  [[gnu::always_inline]] uint64_t probe_deciding(uint64_t hash, Value key, Decide&& decide) const {
    if (size_ == 0) return kAbsent;
    return probe_deciding_from(hash & (size_ - 1), hash, hash, key, decide);
  }
  // probe_deciding from cell i of hash's probe sequence, perturb as it
  // stands there (hash itself at the first cell); the table has cells.
  template <typename Decide>
  [[gnu::always_inline]] uint64_t probe_deciding_from(uint64_t i, uint64_t perturb, uint64_t hash, Value key,
                                                      Decide&& decide) const {
    const uint64_t mask = size_ - 1;
    for (uint32_t c = index_[i]; c != kEmpty; c = index_[i]) {
      if (c != kTombstone) {
        const DictEntry& e = entries_[c];
        if (e.key == key) [[likely]] return c;
        if (e.hash == hash) {
          const Match m = decide(e.key);
          if (m == Match::Same) return c;
          if (m == Match::Undecided) [[unlikely]] return kUndecided;
        }
      }
      perturb >>= 5;
      i = (perturb + 5 * i + 1) & mask;
    }
    return kAbsent;
  }
  // The first cell of a hash's probe sequence, for a look-up that tries it
  // before the loop; the table must have cells.
  uint32_t first_cell(uint64_t hash) const { return index_[hash & (size_ - 1)]; }
  // The index of the sequence's second cell; hash >> 5 is the perturb that
  // goes with it in probe_deciding_from.
  uint64_t second_index(uint64_t hash) const { return ((hash >> 5) + 5 * (hash & (size_ - 1)) + 1) & (size_ - 1); }
  const DictEntry& entry_at(uint32_t c) const { return entries_[c]; }
  Value& entry_value(uint32_t c) { return entries_[c].value; }
  // From cell i (perturb as probe_deciding_from has it), the first entry
  // whose key is the word key or whose stored hash is hash, or kAbsent: the
  // probe loop with nothing else live, the compare left to the caller.
  [[gnu::always_inline]] uint64_t candidate_from(uint64_t i, uint64_t perturb, uint64_t hash, Value key) const {
    const uint64_t mask = size_ - 1;
    for (uint32_t c = index_[i]; c != kEmpty; c = index_[i]) {
      if (c != kTombstone) {
        const DictEntry& e = entries_[c];
        if (e.key == key || e.hash == hash) return c;
      }
      perturb >>= 5;
      i = (perturb + 5 * i + 1) & mask;
    }
    return kAbsent;
  }

  // Tombstones the live entry at pos (its cell is found along the probe
  // sequence of its stored hash), clears its key and value, drops the live
  // count. Does not touch the version.
  void remove_at(size_t pos);
  void bump_version() { advance_version(); }
  // Drops the removed entries and sizes the index for the live ones; order
  // and version stay as they were.
  void compact() { rebuild(); }
  // Every change moves the version; a wrap to 0 also advances
  // dict_cache_epoch, so caches keyed on versions never see a repeat.
  void advance_version() {
    if (++version_ == 0) [[unlikely]] version_wrapped();
  }

  // False only when no key with this stored hash was added since the last
  // rebuild: a miss known without probing. A key's stored hash is its
  // built-in hash whenever it went in through set.
  bool may_hold_hash(uint64_t hash) const { return filter_ & filter_bit(hash); }

  // The append of key (with hash, its stored hash) as entry pos, when pos
  // is the next entry, the table has room without a rebuild and the filter
  // rules the key out. False: nothing changed, the general insert decides.
  bool append_at(uint32_t pos, uint64_t hash, Value key, Value value) {
    return pos == count_ && append_if_room(hash, key, value);
  }
  // The same for the next entry, whichever it is: a key the filter rules
  // out, stored in a bulk copy without a probe or a call.
  [[gnu::always_inline]] bool append_if_room(uint64_t hash, Value key, Value value) {
    // count_ >= capacity_for(size_), without the division.
    const uint64_t bit = filter_bit(hash);
    if (3 * uint64_t(count_) + 3 > 2 * uint64_t(size_) || (filter_ & bit)) return false;
    advance_version();
    place_absent(hash, bit, key, value);
    return true;
  }

  size_t len() const { return size_t(live_); }
  bool empty() const { return live_ == 0; }
  uint32_t table_size() const { return size_; }
  uint32_t version() const { return version_; }
  const uint32_t* version_address() const { return &version_; }
  // All entries, removed ones included (their key is undef).
  std::span<const DictEntry> entries() const { return {entries_, count_}; }
  std::span<DictEntry> entries() { return {entries_, count_}; }
  std::span<const uint32_t> cells() const { return {index_, size_}; }

 private:
  // Lookup by a matching rule; the fast path (an identical key word) needs no
  // heap access at all.
  // Entry position or kNoEntry.
  static constexpr uint64_t kNoEntry = UINT64_MAX;
  static_assert(kNoEntry == kAbsent);
  [[gnu::always_inline]] uint64_t probe(const Heap& heap, uint64_t hash, Value key) const {
    return probe_with(hash, key, [&heap, key](Value stored) { return probe_equal(heap, stored, key); });
  }
  // probe_deciding with a rule that always decides.
  template <typename Same>
  [[gnu::always_inline]] uint64_t probe_with(uint64_t hash, Value key, Same&& same) const {
    return probe_deciding(hash, key, [&same](Value stored) __attribute__((always_inline)) {
      return same(stored) ? Match::Same : Match::Other;
    });
  }
  std::optional<Value> get_hashed(const Heap& heap, Value key) const;
  // Position of an entry whose key is the identical word, for small tables
  // only (no hash or heap access); kNoEntry otherwise.
  uint64_t scan_identical(Value key) const {
    if (count_ > kScanLimit || key.is_undef()) return kNoEntry;
    for (uint32_t p = 0; p < count_; ++p)
      if (entries_[p].key == key) return p;
    return kNoEntry;
  }
  static constexpr uint32_t kScanLimit = 8;
  // From the hash mixed first: str hashes of short texts differ in few bits.
  static uint64_t filter_bit(uint64_t hash) { return uint64_t(1) << ((hash * 0x9E3779B97F4A7C15ull) >> 58); }
  // Rebuilds for live_ + 1 entries, dropping removed ones.
  void rebuild();
  // Puts key, known absent, in the first empty cell of its probe run; the
  // table has room for it.
  void place_absent(uint64_t hash, uint64_t bit, Value key, Value value) {
    const uint64_t mask = size_ - 1;
    uint64_t i = hash & mask, perturb = hash;
    while (index_[i] < kTombstone) {
      perturb >>= 5;
      i = (perturb + 5 * i + 1) & mask;
    }
    index_[i] = count_;
    entries_[count_++] = DictEntry{hash, key, value};
    ++live_;
    filter_ |= bit;
  }
  [[gnu::noinline]] static void version_wrapped();
  static uint32_t size_for(uint64_t n);
  // Room for the entries of a table of size cells.
  static uint32_t capacity_for(uint32_t size) { return uint32_t(uint64_t(2) * size / 3); }
  // One block: size cells, then capacity_for(size) entries.
  void allocate(uint32_t size);
  void release() noexcept;

  uint32_t* index_ = nullptr;      // start of the block
  DictEntry* entries_ = nullptr;   // inside the block, after the cells
  uint32_t count_ = 0;             // entries used, removed ones included
  uint32_t size_ = 0;
  uint32_t version_ = 0;
  uint32_t live_ = 0;
  uint64_t filter_ = 0;  // filter_bit of every stored hash
};

static_assert(sizeof(PyDict) <= 6 * 8, "an instance slot holds a PyDict and its class");

// The answer of the last look-up of a plain key (one whose built-in hash and
// equality decide) in a dict or set object, so that a store of the same key
// word into the same unchanged table right after it (d[k] += 1,
// d[k] = d.get(k, 0) + 1, `if x not in s: s.add(x)`) needs no second probe.
// Valid while the table's version is as recorded. It is forgotten whenever a
// (table, version) pair or a key word could come back as another's: a
// version wrapping, a collection, a slot freed or replaced, a heap ending.
struct ProbeMemo {
  static constexpr uint32_t kAbsent = UINT32_MAX;
  const PyDict* table = nullptr;
  Value key;
  uint64_t stamp = 0;  // the version in the high half, the entry (or kAbsent) in the low
  uint64_t hash = 0;   // the key's built-in hash

  static uint64_t stamp_of(uint32_t version, uint32_t pos) { return uint64_t(version) << 32 | pos; }
  [[gnu::always_inline]] bool holds(const PyDict& t, Value k) const;
  void forget() { table = nullptr; }
};
// Per thread, like a Vm and dict_cache_epoch.
inline thread_local ProbeMemo probe_memo;

// The built-in hash with the reason it failed: an unhashable kind, or
// containers nested deeper than kMaxHashDepth (the native stack bound).
// HoldsObjects is a hash too, of a tuple or frozenset with an instance or
// exception inside, taken by identity: the full protocol hashes and
// compares such a key through the objects' own __hash__ and __eq__.
struct BuiltinHash {
  enum Status : uint8_t { Ok, Unhashable, TooDeep, HoldsObjects } status = Ok;
  uint64_t hash = 0;
};
inline constexpr unsigned kMaxHashDepth = 2400;
BuiltinHash builtin_hash(const Heap& heap, Value v);
// builtin_hash of a tuple o (v's payload) whose hash is not kept yet; keeps
// it when it succeeds.
[[gnu::noinline]] BuiltinHash first_tuple_hash(const Heap& heap, const HeapObject& o, Value v);

// The built-in hash of a value (no script code runs): none for unhashable
// kinds (list, dict, set, bytearray, and tuples or frozensets holding one), and
// for containers nested too deeply to hash on the native stack.
std::optional<uint64_t> hash_value(const Heap& heap, Value v);
// The built-in key equality: identical words, numbers equal as doubles, or
// same-kind str, tuple, frozenset or bytes with equal contents.
bool keys_equal(const Heap& heap, Value a, Value b);
// A tuple's hash: the seed, then one step per item's hash in order.
inline constexpr uint64_t kTupleHashSeed = 0x345678ull;
constexpr uint64_t tuple_hash_step(uint64_t acc, uint64_t h) { return (acc ^ h) * 1000003ull + 82520ull; }
// The integer mixer behind the built-in hashes.
constexpr uint64_t hash_mix(uint64_t v) {
  v = (v ^ (v >> 33)) * 0xFF51AFD7ED558CCDull;
  return v ^ (v >> 33);
}

}  // namespace tessaran

namespace tessaran {

[[gnu::always_inline]] inline bool ProbeMemo::holds(const PyDict& t, Value k) const {
  return table == &t && key == k && uint32_t(stamp >> 32) == t.version();
}

// Keeps the answer of a look-up of key (plain, built-in hash h) in table t,
// of a dict or set object: its entry, or none.
[[gnu::always_inline]] inline void remember_probe(const PyDict& t, Value key, uint64_t h,
                                                  std::optional<size_t> at) {
  ProbeMemo& m = probe_memo;
  m.table = &t;
  m.key = key;
  m.stamp = ProbeMemo::stamp_of(t.version(), at ? uint32_t(*at) : ProbeMemo::kAbsent);
  m.hash = h;
}

// remember_probe of an entry position, or PyDict::kAbsent for none.
[[gnu::always_inline]] inline void remember_probe_at(const PyDict& t, Value key, uint64_t h, uint64_t pos) {
  static_assert(uint32_t(PyDict::kAbsent) == ProbeMemo::kAbsent, "a miss keeps its mark in 32 bits");
  ProbeMemo& m = probe_memo;
  m.table = &t;
  m.key = key;
  m.stamp = ProbeMemo::stamp_of(t.version(), uint32_t(pos));
  m.hash = h;
}

}  // namespace tessaran
