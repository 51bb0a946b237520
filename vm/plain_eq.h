// Equality of values that no script code can take part in: small ints,
// floats, strs, and tuples or lists of them. Used where a container compares
// its items (membership, tuple ==, dict probes) before the full protocol.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "vm/dict.h"
#include "vm/heap.h"

namespace tessaran {

enum class PlainEq : int8_t { NotEqual = 0, Equal = 1, Unknown = 2 };

// The first and last sizeof(Word) bytes of two texts of n bytes, n at
// least sizeof(Word) and at most twice that: the two loads overlap.
template <typename Word>
inline bool ends_equal(const char* p, const char* q, size_t n) {
  Word a, b, c, d;
  std::memcpy(&a, p, sizeof a);
  std::memcpy(&b, q, sizeof b);
  std::memcpy(&c, p + n - sizeof c, sizeof c);
  std::memcpy(&d, q + n - sizeof d, sizeof d);
  return ((a ^ b) | (c ^ d)) == 0;
}

// Byte equality, short texts (names, keys, words) compared without a call,
// every read inside the texts. Always inline: a call's spills cost more
// than the compare in a dict probe.
[[gnu::always_inline]] inline bool same_bytes(const char* p, const char* q, size_t n) {
  if (n >= 8) return n > 16 ? std::memcmp(p, q, n) == 0 : ends_equal<uint64_t>(p, q, n);
  if (n >= 4) return ends_equal<uint32_t>(p, q, n);
  if (n >= 2) return ends_equal<uint16_t>(p, q, n);
  return n == 0 || p[0] == q[0];
}

// Texts longer than two words, out of line: the call's spills stay off the
// short keys' path.
[[gnu::noinline]] bool long_bytes_equal(const char* p, const char* q, size_t n);

// The texts of two strs of one byte length n, at most two words: both are
// inline, in an array with room for two words from its start, so a text
// shorter than a word is one load from each side with the bytes past its
// end masked off.
[[gnu::always_inline]] inline bool short_str_text(const StrObject& p, const StrObject& q, size_t n) {
  static_assert(StrObject::kInlineBytes >= 2 * sizeof(uint64_t), "a short text is inline");
  if (n < sizeof(uint64_t)) {
    uint64_t a, b;
    std::memcpy(&a, p.inline_bytes(), sizeof a);
    std::memcpy(&b, q.inline_bytes(), sizeof b);
    static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
    // A load where a shift would take four instructions.
    static constexpr uint64_t kLowBytes[8] = {0,          0xFF,         0xFFFF,         0xFFFFFF,
                                              0xFFFFFFFF, 0xFFFFFFFFFF, 0xFFFFFFFFFFFF, 0xFFFFFFFFFFFFFF};
    return ((a ^ b) & kLowBytes[n]) == 0;
  }
  return ends_equal<uint64_t>(p.inline_bytes(), q.inline_bytes(), n);
}

// The same for any length.
[[gnu::always_inline]] inline bool same_str_text(const StrObject& p, const StrObject& q, size_t n) {
  if (n <= 2 * sizeof(uint64_t)) return short_str_text(p, q, n);
  return long_bytes_equal(p.data(), q.data(), n);
}

// What a str key (text, of n bytes) makes of a stored key of its hash in a
// probe: Same for a str of the same bytes, Undecided when both are longer
// than two words (a compare that is a call).
[[gnu::always_inline]] inline PyDict::Match short_str_match(const Heap& heap, const StrObject& text, size_t n,
                                                            Value stored) {
  // is_ref by the top 16 bits alone, one register where the mask and its
  // compare take two: no word has the sign bit over a ref's tag (the only
  // such words would be negative NaNs, and every NaN is the canonical one).
  if (stored.bits() >> Value::kTagShift != Value::kRefBase >> Value::kTagShift) return PyDict::Match::Other;
  const HeapObject& x = heap.slot_unchecked(stored.as_ref());
  if (!x.is(ObjectKind::Str) || x.str().byte_len() != n) return PyDict::Match::Other;
  if (n > 2 * sizeof(uint64_t)) [[unlikely]] return PyDict::Match::Undecided;
  return short_str_text(x.str(), text, n) ? PyDict::Match::Same : PyDict::Match::Other;
}

// Two strs of known hashes: the hash and length rule most pairs out before
// any byte is read.
inline bool str_bytes_equal(const StrObject& p, const StrObject& q) {
  return p.hash == q.hash && p.byte_len() == q.byte_len() && same_str_text(p, q, p.byte_len());
}

// Nested tuples and lists are compared here this many levels deep; deeper
// ones are left to the full protocol, which counts its recursion.
inline constexpr int kPlainEqNesting = 4;

// Whether item a equals item b as a container's item comparison decides it:
// an identical word is equal (a NaN too), else numbers by value and strs by
// text; a tuple or list pair item by item, stopping at the first unequal
// pair. Unknown whenever the full protocol could run script code or the
// kinds are others (bools, big ints, instances, str subclasses, ...).
inline PlainEq plain_item_equal(const Heap& heap, Value a, Value b, int nesting = 0) {
  if (a == b) return PlainEq::Equal;
  const bool na = a.is_small_int() || a.is_double(), nb = b.is_small_int() || b.is_double();
  if (na && nb) {
    if (a.is_small_int() && b.is_small_int()) return PlainEq::NotEqual;  // one word per value
    double x = a.is_double() ? a.as_double() : double(a.as_small_int());
    double y = b.is_double() ? b.as_double() : double(b.as_small_int());
    return x == y ? PlainEq::Equal : PlainEq::NotEqual;
  }
  if (!a.is_ref() || !b.is_ref()) {
    // A number against a str is never equal; anything else may be a bool,
    // None or a user object on the other side.
    if (na && heap.is_kind(b, ObjectKind::Str)) return PlainEq::NotEqual;
    if (nb && heap.is_kind(a, ObjectKind::Str)) return PlainEq::NotEqual;
    return PlainEq::Unknown;
  }
  const HeapObject& x = heap.get(a);
  const HeapObject& y = heap.get(b);
  const ObjectKind kx = x.kind(), ky = y.kind();
  if (kx == ObjectKind::Str && ky == ObjectKind::Str)
    return str_bytes_equal(x.str(), y.str()) ? PlainEq::Equal : PlainEq::NotEqual;
  auto is_seq_or_str = [](ObjectKind k) {
    return k == ObjectKind::Str || k == ObjectKind::Tuple || k == ObjectKind::List;
  };
  if (kx != ky && is_seq_or_str(kx) && is_seq_or_str(ky)) return PlainEq::NotEqual;
  if (kx == ky && (kx == ObjectKind::Tuple || kx == ObjectKind::List) && nesting < kPlainEqNesting) {
    // Nothing here runs script code, so one read of each item array holds.
    const std::span<const Value> p = kx == ObjectKind::Tuple ? x.tuple_items() : x.items_now();
    const std::span<const Value> q = kx == ObjectKind::Tuple ? y.tuple_items() : y.items_now();
    if (p.size() != q.size()) return PlainEq::NotEqual;
    for (size_t i = 0; i < p.size(); ++i) {
      const Value u = p[i], v = q[i];
      if (u == v) continue;
      if (u.is_small_int() && v.is_small_int()) return PlainEq::NotEqual;
      PlainEq e = plain_item_equal(heap, u, v, nesting + 1);
      if (e != PlainEq::Equal) return e;  // the first unequal or unknown pair decides
    }
    return PlainEq::Equal;
  }
  return PlainEq::Unknown;
}

// Two tuples' items, p of the stored key and q of the look-up key: the same
// words are equal, two different small ints are not, and the first other
// pair leaves the answer to keys_equal of the whole keys.
[[gnu::always_inline]] inline bool same_tuple_items(const Heap& heap, std::span<const Value> p,
                                                    std::span<const Value> q, Value stored, Value key) {
  if (p.size() != q.size()) return false;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == q[i]) continue;
    if (p[i].is_small_int() && q[i].is_small_int()) return false;
    return keys_equal(heap, stored, key);
  }
  return true;
}

// probe_equal in place, for a stored key and a look-up key of one stored
// hash: two strs (an equal str made apart from the stored key, the usual
// hit) or two tuples of the same words are matched without a call.
[[gnu::always_inline]] inline bool same_stored_key(const Heap& heap, Value stored, Value key) {
  if (stored.is_ref() && key.is_ref()) {
    const HeapObject& x = heap.get(stored);
    const HeapObject& y = heap.get(key);
    if (x.is(ObjectKind::Str) && y.is(ObjectKind::Str)) {
      const StrObject& p = x.str();
      const StrObject& q = y.str();
      return p.byte_len() == q.byte_len() && same_str_text(p, q, p.byte_len());
    }
    // Tuples of the same words (grid cells keyed by fresh (x, y) tuples).
    if (x.is(ObjectKind::Tuple) && y.is(ObjectKind::Tuple))
      return same_tuple_items(heap, x.tuple_items(), y.tuple_items(), stored, key);
  }
  return keys_equal(heap, stored, key);
}

// PyDict::find_inline with same_stored_key.
[[gnu::always_inline]] inline std::optional<size_t> find_key(const Heap& heap, const PyDict& d, uint64_t hash,
                                                             Value key) {
  return d.find_with(hash, key, [&heap, key](Value stored) __attribute__((always_inline)) {
    return same_stored_key(heap, stored, key);
  });
}

// find_key out of line, where a probe in place gave up: the entry position
// or PyDict::kAbsent.
[[gnu::noinline]] uint64_t find_key_general(const Heap& heap, const PyDict& d, uint64_t hash, Value key);

// The answer of PyDict::probe_deciding, the general look-up taking over
// from a rule that gave up: the entry position or PyDict::kAbsent.
[[gnu::always_inline]] inline uint64_t decided_or_general(const Heap& heap, const PyDict& d, uint64_t hash,
                                                          Value key, uint64_t pos) {
  if (pos == PyDict::kUndecided) [[unlikely]] return find_key_general(heap, d, hash, key);
  return pos;
}

[[gnu::always_inline]] inline std::optional<size_t> as_found(uint64_t pos) {
  if (pos == PyDict::kAbsent) return std::nullopt;
  return size_t(pos);
}

// The entry of a str key (text, k's payload) in d, or null for none, kept
// in probe_memo: from the second cell of its sequence (the loop stops at the
// first key of its hash, any other than k's equal leaving the answer to
// str_entry_long), and over the whole sequence for any text.
[[gnu::noinline]] const DictEntry* str_entry_rest(const Heap& heap, const PyDict& d, const StrObject& text, Value k);
[[gnu::noinline]] const DictEntry* str_entry_long(const Heap& heap, const PyDict& d, const StrObject& text, Value k);

// The look-up of a str key (text, k's payload) in d at the first cell of
// its probe sequence, where the usual answer is: k's own word, or an equal
// str made apart. Kept in probe_memo when it decides there: at(entry) for
// the key, none() for an empty cell; else rest() goes on from the second
// cell and whole() takes a compare that is a call. With few values live,
// a caller that is a call of its own saves no register on its way to at()
// or none(), and makes the others tail calls.
template <typename At, typename None, typename Rest, typename Whole>
[[gnu::always_inline]] inline auto str_first_cell(const Heap& heap, const PyDict& d, const StrObject& text, Value k,
                                                  At&& at, None&& none, Rest&& rest, Whole&& whole) {
  const uint64_t h = text.hash;
  if (d.table_size() == 0 || d.first_cell(h) == PyDict::kEmpty) {
    remember_probe_at(d, k, h, PyDict::kAbsent);
    return none();
  }
  const uint32_t c = d.first_cell(h);
  if (c == PyDict::kTombstone) return rest();
  const DictEntry& e = d.entry_at(c);
  if (e.key != k) [[unlikely]] {
    if (e.hash != h) return rest();
    const PyDict::Match m = short_str_match(heap, text, text.byte_len(), e.key);
    if (m == PyDict::Match::Undecided) [[unlikely]] return whole();
    if (m == PyDict::Match::Other) return rest();
  }
  remember_probe_at(d, k, h, c);
  return at(e);
}

// str_entry_rest with the first cell tried in place (str_first_cell).
[[gnu::always_inline]] inline const DictEntry* str_entry(const Heap& heap, const PyDict& d, const StrObject& text,
                                                         Value k) {
  return str_first_cell(
      heap, d, text, k, [](const DictEntry& e) -> const DictEntry* { return &e; },
      []() -> const DictEntry* { return nullptr; }, [&] { return str_entry_rest(heap, d, text, k); },
      [&] { return str_entry_long(heap, d, text, k); });
}

// Positions (or PyDict::kAbsent) of the keys whose hash and equality are
// built in, each kind compared in the probe loop: a stored key of another
// kind or of unequal words is ruled out there. Stored keys are live slots,
// read unchecked.

// The str key whose payload is text: only a str of the same bytes equals
// it (keys_equal never matches a str with another kind).
[[gnu::always_inline]] inline uint64_t str_key_pos(const Heap& heap, const PyDict& d, const StrObject& text,
                                                   Value key) {
  return d.find_pos_with(text.hash, key, [&heap, &text](Value stored) __attribute__((always_inline)) {
    if (!stored.is_ref()) return false;
    const HeapObject& x = heap.slot_unchecked(stored.as_ref());
    if (!x.is(ObjectKind::Str)) return false;
    const StrObject& s = x.str();
    return s.byte_len() == text.byte_len() && same_str_text(s, text, s.byte_len());
  });
}

// The tuple key o (key's payload) of built-in hash h: only a tuple can equal
// it, compared item words first (grid cells keyed by fresh (x, y) tuples
// differ from the stored ones in their words only). A pair of items that
// differ otherwise than as two small ints gives the look-up to
// find_key_general, so the probe loop makes no call and keeps its values in
// registers.
[[gnu::always_inline]] inline uint64_t tuple_key_pos(const Heap& heap, const PyDict& d, const HeapObject& o,
                                                     uint64_t h, Value key) {
  const Value* const q = o.tuple_items().data();
  const size_t n = o.tuple_items().size();
  const uint64_t pos = d.probe_deciding(h, key, [&heap, q, n](Value stored) __attribute__((always_inline)) {
    if (!stored.is_ref()) return PyDict::Match::Other;
    const HeapObject& x = heap.slot_unchecked(stored.as_ref());
    if (!x.is(ObjectKind::Tuple) || x.tuple_items().size() != n) return PyDict::Match::Other;
    const Value* const p = x.tuple_items().data();
    for (size_t i = 0; i < n; ++i) {
      if (p[i] == q[i]) continue;
      if (p[i].is_small_int() && q[i].is_small_int()) return PyDict::Match::Other;
      return PyDict::Match::Undecided;
    }
    return PyDict::Match::Same;
  });
  return decided_or_general(heap, d, h, key, pos);
}

// The small int key: another small int is another number; a float, bool or
// big int of its hash is left to the general look-up.
[[gnu::always_inline]] inline uint64_t small_int_key_pos(const Heap& heap, const PyDict& d, uint64_t h,
                                                         Value key) {
  const uint64_t pos = d.probe_deciding(h, key, [](Value stored) __attribute__((always_inline)) {
    return stored.is_small_int() ? PyDict::Match::Other : PyDict::Match::Undecided;
  });
  return decided_or_general(heap, d, h, key, pos);
}

[[gnu::always_inline]] inline std::optional<size_t> find_str_key(const Heap& heap, const PyDict& d,
                                                                 const StrObject& text, Value key) {
  return as_found(str_key_pos(heap, d, text, key));
}

// The built-in hash of tuple o when its items are all small ints (grid
// cells, pairs of counters made fresh for each look-up), made and kept as
// first_tuple_hash does, in place; false, nothing kept, for any other tuple.
[[gnu::always_inline]] inline bool small_int_tuple_hash(const HeapObject& o, uint64_t& hash) {
  uint64_t acc = kTupleHashSeed;
  for (const Value item : o.tuple_items()) {
    if (!item.is_small_int()) return false;
    acc = tuple_hash_step(acc, hash_mix(uint64_t(int64_t(item.as_small_int()))));
  }
  o.cache_hash(acc);
  hash = acc;
  return true;
}

// Where key sits in d (pos, or PyDict::kAbsent), for the keys whose hash and
// equality are built in and run no script code: small ints, strs, and tuples
// builtin_hash hashes. False for any other key, which the full protocol
// looks up.
[[gnu::always_inline]] inline bool find_plain_key(const Heap& heap, const PyDict& d, Value key, uint64_t& pos,
                                                  uint64_t& hash) {
  if (key.is_small_int()) {
    hash = hash_mix(uint64_t(int64_t(key.as_small_int())));
    pos = small_int_key_pos(heap, d, hash, key);
    return true;
  }
  if (!key.is_ref()) return false;
  const HeapObject& o = heap.get(key);
  if (o.is(ObjectKind::Str)) {
    hash = o.str().hash;
    pos = str_key_pos(heap, d, o.str(), key);
    return true;
  }
  if (!o.is(ObjectKind::Tuple)) return false;
  // A kept hash is a built-in one that succeeded.
  if (const uint64_t* kept = o.cached_hash()) {
    hash = *kept;
  } else if (small_int_tuple_hash(o, hash)) {
    // A fresh tuple of small ints: its hash made and kept without a call.
  } else {
    const BuiltinHash b = first_tuple_hash(heap, o, key);
    if (b.status != BuiltinHash::Ok) return false;
    hash = b.hash;
  }
  pos = tuple_key_pos(heap, d, o, hash, key);
  return true;
}

[[gnu::always_inline]] inline bool find_plain_key(const Heap& heap, const PyDict& d, Value key, uint64_t& pos) {
  uint64_t hash;
  return find_plain_key(heap, d, key, pos, hash);
}

// find_plain_key in the table of a dict or set object, its answer kept in
// probe_memo for a store of the same key that may follow.
[[gnu::always_inline]] inline bool find_plain_key_remembered(const Heap& heap, const PyDict& d, Value key,
                                                             uint64_t& pos) {
  uint64_t hash;
  if (!find_plain_key(heap, d, key, pos, hash)) return false;
  remember_probe_at(d, key, hash, pos);
  return true;
}

// The built-in hash of a small int or str key, as hash_value gives it,
// without its general dispatch; false for other kinds.
inline bool quick_key_hash(const Heap& heap, Value key, uint64_t& h) {
  if (key.is_small_int()) {
    h = hash_mix(uint64_t(int64_t(key.as_small_int())));
    return true;
  }
  if (const StrObject* s = heap.str_of(key)) {
    h = s->hash;
    return true;
  }
  return false;
}

// The truth of a bool, small int or None; 2 for any other value.
inline int plain_truth(Value v) {
  if (v.is_bool()) return v.as_bool();
  if (v.is_small_int()) return v.as_small_int() != 0;
  return v.is_none() ? 0 : 2;
}

// The truth of a list, tuple, str, dict, set or frozenset, which its length
// gives with no call (Vm::truth takes it from here); 2 for any other value.
inline int container_truth(const Heap& heap, Value v) {
  if (!v.is_ref()) return 2;
  const HeapObject& o = heap.get(v);
  switch (o.kind()) {
    case ObjectKind::List:
    case ObjectKind::Tuple: return !o.items_now().empty();
    case ObjectKind::Str: return o.str().byte_len() != 0;
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet: return o.dict().len() != 0;
    default: return 2;
  }
}

}  // namespace tessaran
