// Look-ups of plain keys in dicts and sets for the membership test: one
// function per key kind, each with few values live, so that the usual
// answer (the key in the first cell of its sequence) is reached without
// saving registers; the rarer cases are tail calls.
#include "vm/plain_eq.h"
#include "vm/subscr.h"

namespace tessaran {

const DictEntry* str_entry_long(const Heap& heap, const PyDict& d, const StrObject& text, Value k) {
  const std::optional<size_t> pos = find_str_key(heap, d, text, k);
  remember_probe(d, k, text.hash, pos);
  return pos ? &d.entry_at(uint32_t(*pos)) : nullptr;
}

const DictEntry* str_entry_rest(const Heap& heap, const PyDict& d, const StrObject& text, Value k) {
  const uint64_t h = text.hash;
  const uint64_t pos = d.candidate_from(d.second_index(h), h >> 5, h, k);
  if (pos == PyDict::kAbsent) {
    remember_probe_at(d, k, h, PyDict::kAbsent);
    return nullptr;
  }
  const DictEntry& e = d.entry_at(uint32_t(pos));
  // Another key of the same hash: the full probe, which walks past it.
  if (e.key != k && short_str_match(heap, text, text.byte_len(), e.key) != PyDict::Match::Same)
    return str_entry_long(heap, d, text, k);
  remember_probe_at(d, k, h, pos);
  return &e;
}

namespace {

// The entry of a small int key k (built-in hash h) in d, or null, kept in
// probe_memo, by the general probe: a stored key of k's hash that is not
// k's word is a float, bool or big int that may equal it.
[[gnu::noinline]] const DictEntry* small_int_entry_general(const Heap& heap, const PyDict& d, Value k, uint64_t h) {
  const uint64_t pos = find_key_general(heap, d, h, k);
  remember_probe_at(d, k, h, pos);
  return pos != PyDict::kAbsent ? &d.entry_at(uint32_t(pos)) : nullptr;
}

// The same, the loop stopping at k's word or the first key of its hash
// (another small int never has it).
[[gnu::always_inline]] inline const DictEntry* small_int_entry(const Heap& heap, const PyDict& d, Value k) {
  const uint64_t h = hash_mix(uint64_t(int64_t(k.as_small_int())));
  uint64_t pos = PyDict::kAbsent;
  if (d.table_size() != 0) {
    pos = d.candidate_from(h & (d.table_size() - 1), h, h, k);
    if (pos != PyDict::kAbsent && d.entry_at(uint32_t(pos)).key != k) [[unlikely]]
      return small_int_entry_general(heap, d, k, h);
  }
  remember_probe_at(d, k, h, pos);
  return pos != PyDict::kAbsent ? &d.entry_at(uint32_t(pos)) : nullptr;
}

[[gnu::noinline]] int small_int_contains(const Heap& heap, const PyDict& d, Value x) {
  return small_int_entry(heap, d, x) != nullptr;
}

[[gnu::noinline]] int str_contains(const Heap& heap, const PyDict& d, const StrObject& text, Value x) {
  return str_entry(heap, d, text, x) != nullptr;
}

[[gnu::noinline]] int other_key_contains(const Heap& heap, const PyDict& d, Value x) {
  uint64_t pos;
  if (!find_plain_key_remembered(heap, d, x, pos)) return -1;
  return pos != PyDict::kAbsent;
}

}  // namespace

int table_contains(const Heap& heap, const PyDict& d, Value x) {
  if (x.is_small_int()) return small_int_contains(heap, d, x);
  // A live value's slot is in range.
  if (x.is_ref()) {
    if (const HeapObject& o = heap.slot_unchecked(x.as_ref()); o.is(ObjectKind::Str))
      return str_contains(heap, d, o.str(), x);
  }
  return other_key_contains(heap, d, x);
}

}  // namespace tessaran
