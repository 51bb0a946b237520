// The built-in hash and key equality of every kind of value. Neither runs
// script code; both bound their recursion through nested tuples and
// frozensets so a deep nest cannot exhaust the native stack.
#include <cmath>
#include <cstring>

#include "vm/dict.h"
#include "vm/heap.h"
#include "vm/plain_eq.h"

namespace tessaran {

namespace {

constexpr uint64_t kNoneHash = 0x9E3779B9ull;
constexpr uint64_t kTupleSeed = kTupleHashSeed;

uint64_t identity_hash(uint32_t slot) {
  uint64_t v = (uint64_t(slot) ^ 0x5BD1E995ull) * 0xFF51AFD7ED558CCDull;
  return v ^ (v >> 33);
}

uint64_t double_hash(double d) {
  if (d == std::trunc(d) && std::fabs(d) < 9.2e18) return hash_mix(uint64_t(int64_t(d)));
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  return hash_mix(bits);
}

constexpr uint64_t tuple_step(uint64_t acc, uint64_t h) { return tuple_hash_step(acc, h); }

BuiltinHash hash_at(const Heap& heap, Value v, unsigned depth) {
  if (!v.is_ref()) {
    if (v.is_small_int()) return {BuiltinHash::Ok, hash_mix(uint64_t(int64_t(v.as_small_int())))};
    if (v.is_double()) return {BuiltinHash::Ok, double_hash(v.as_double())};
    if (v.is_bool()) return {BuiltinHash::Ok, v.as_bool() ? hash_mix(1) : 0};
    if (v.is_none()) return {BuiltinHash::Ok, kNoneHash};
    return {BuiltinHash::Ok, identity_hash(0)};  // undef
  }
  const HeapObject& o = heap.get(v);
  if (o.is(ObjectKind::Str)) [[likely]] return {BuiltinHash::Ok, o.str().hash};
  switch (o.kind()) {
    case ObjectKind::Str: return {BuiltinHash::Ok, o.str().hash};
    case ObjectKind::Int: return {BuiltinHash::Ok, hash_mix(uint64_t(o.big_int()))};
    case ObjectKind::Bytes: {
      const auto& b = o.bytes();
      return {BuiltinHash::Ok, fnv1a({reinterpret_cast<const char*>(b.data()), b.size()})};
    }
    case ObjectKind::Tuple: {
      if (const uint64_t* cached = o.cached_hash()) return {BuiltinHash::Ok, *cached};
      if (depth >= kMaxHashDepth) return {BuiltinHash::TooDeep, 0};
      uint64_t acc = kTupleSeed;
      bool objects = false;
      for (Value item : o.items()) {
        uint64_t h;
        if (!quick_key_hash(heap, item, h)) {
          BuiltinHash sub = hash_at(heap, item, depth + 1);
          if (sub.status == BuiltinHash::HoldsObjects) objects = true;
          else if (sub.status != BuiltinHash::Ok) return sub;
          h = sub.hash;
        }
        acc = tuple_step(acc, h);
      }
      // Only a hash that succeeded is kept: a tuple holding a list stays
      // unhashable, and one refused as too deep may be hashed at a lower
      // depth. One holding objects is never kept: its full hash is theirs.
      if (objects) return {BuiltinHash::HoldsObjects, acc};
      o.cache_hash(acc);
      return {BuiltinHash::Ok, acc};
    }
    case ObjectKind::FrozenSet: {
      if (depth >= kMaxHashDepth) return {BuiltinHash::TooDeep, 0};
      uint64_t acc = 0;
      bool objects = false;
      for (const DictEntry& e : o.dict().entries()) {
        if (e.key.is_undef()) continue;
        BuiltinHash h = hash_at(heap, e.key, depth + 1);
        if (h.status == BuiltinHash::HoldsObjects) objects = true;
        else if (h.status != BuiltinHash::Ok) return h;
        acc ^= h.hash * 0x9E3779B97F4A7C15ull;
      }
      return {objects ? BuiltinHash::HoldsObjects : BuiltinHash::Ok, acc};
    }
    case ObjectKind::List:
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::ByteArray: return {BuiltinHash::Unhashable, 0};
    case ObjectKind::Instance:
    case ObjectKind::Exception:
      // Inside a tuple or frozenset it marks the container; on its own the
      // caller has already asked for its __hash__.
      return {depth > 0 ? BuiltinHash::HoldsObjects : BuiltinHash::Ok, identity_hash(v.as_ref())};
    default: return {BuiltinHash::Ok, identity_hash(v.as_ref())};
  }
}

// The value of a number as a double; false for anything else.
bool number_as_double(const Heap& heap, Value v, double& out) {
  if (v.is_double()) return out = v.as_double(), true;
  if (v.is_small_int()) return out = v.as_small_int(), true;
  if (v.is_bool()) return out = v.as_bool() ? 1.0 : 0.0, true;
  if (v.is_ref()) {
    const HeapObject& o = heap.get(v);
    if (o.is(ObjectKind::Int)) return out = double(o.big_int()), true;
  }
  return false;
}

bool equal_at(const Heap& heap, Value a, Value b, unsigned depth);

// Whether every live key of a is in b, comparing one level deeper.
bool within_at(const Heap& heap, const PyDict& a, const PyDict& b, unsigned depth) {
  if (b.table_size() == 0) return a.empty();
  uint64_t mask = b.table_size() - 1;
  auto cells = b.cells();
  auto entries = b.entries();
  for (const DictEntry& e : a.entries()) {
    if (e.key.is_undef()) continue;
    BuiltinHash h = hash_at(heap, e.key, depth + 1);
    if (h.status != BuiltinHash::Ok) return false;
    uint64_t i = h.hash & mask, perturb = h.hash;
    bool found = false;
    for (uint32_t c = cells[i]; c != PyDict::kEmpty; c = cells[i]) {
      if (c != PyDict::kTombstone) {
        const DictEntry& f = entries[c];
        if (f.key == e.key || (f.hash == h.hash && equal_at(heap, f.key, e.key, depth + 1))) {
          found = true;
          break;
        }
      }
      perturb >>= 5;
      i = (perturb + 5 * i + 1) & mask;
    }
    if (!found) return false;
  }
  return true;
}

bool equal_at(const Heap& heap, Value a, Value b, unsigned depth) {
  if (a == b) return true;
  if (a.is_ref() && b.is_ref()) {
    // Two heap objects: of different kinds never equal (a boxed int is the
    // only number among them), so the kind decides at once.
    const HeapObject& x = heap.get(a);
    const HeapObject& y = heap.get(b);
    if (x.kind() != y.kind()) return false;
    switch (x.kind()) {
      case ObjectKind::Str:
        return x.str().hash == y.str().hash && x.str().view() == y.str().view();
      case ObjectKind::Int: return double(x.big_int()) == double(y.big_int());
      case ObjectKind::Bytes: return x.bytes() == y.bytes();
      case ObjectKind::Tuple: {
        if (depth >= kMaxHashDepth) return false;
        const auto& p = x.items();
        const auto& q = y.items();
        if (p.size() != q.size()) return false;
        for (size_t i = 0; i < p.size(); ++i)
          if (p[i] != q[i] && !equal_at(heap, p[i], q[i], depth + 1)) return false;
        return true;
      }
      case ObjectKind::FrozenSet:
        if (depth >= kMaxHashDepth) return false;
        return x.dict().len() == y.dict().len() && within_at(heap, x.dict(), y.dict(), depth);
      default: return false;
    }
  }
  double da, db;
  return number_as_double(heap, a, da) && number_as_double(heap, b, db) && da == db;
}

}  // namespace

// The hash of tuple o (in v's slot) not yet hashed, kept in it: its small
// int and str items in one loop, anything else by hash_at.
BuiltinHash first_tuple_hash(const Heap& heap, const HeapObject& o, Value v) {
  uint64_t acc = kTupleSeed;
  // A tuple's items never change: one span, no list case per item.
  for (Value item : o.tuple_items()) {
    uint64_t h;
    if (!quick_key_hash(heap, item, h)) return hash_at(heap, v, 0);
    acc = tuple_step(acc, h);
  }
  o.cache_hash(acc);
  return {BuiltinHash::Ok, acc};
}

// Small ints, strs and tuples of them (the usual keys) without hash_at's
// recursive frame; the same values hash_at gives. A str or a hashed tuple
// is answered with no frame.
BuiltinHash builtin_hash(const Heap& heap, Value v) {
  if (uint64_t h; quick_key_hash(heap, v, h)) return {BuiltinHash::Ok, h};
  if (v.is_ref()) {
    const HeapObject& o = heap.get(v);
    if (o.is(ObjectKind::Tuple)) {
      if (const uint64_t* cached = o.cached_hash()) return {BuiltinHash::Ok, *cached};
      return first_tuple_hash(heap, o, v);
    }
  }
  return hash_at(heap, v, 0);
}

std::optional<uint64_t> hash_value(const Heap& heap, Value v) {
  BuiltinHash h = builtin_hash(heap, v);
  if (h.status != BuiltinHash::Ok && h.status != BuiltinHash::HoldsObjects) return std::nullopt;
  return h.hash;
}

bool keys_equal(const Heap& heap, Value a, Value b) {
  // Two distinct strs or tuples with one hash, the usual cases here,
  // without the recursive walk's set-up.
  if (a != b && a.is_ref() && b.is_ref()) {
    const HeapObject& x = heap.get(a);
    const HeapObject& y = heap.get(b);
    if (x.is(ObjectKind::Str) && y.is(ObjectKind::Str)) {
      const StrObject& p = x.str();
      const StrObject& q = y.str();
      return str_bytes_equal(p, q);
    }
    if (x.is(ObjectKind::Tuple) && y.is(ObjectKind::Tuple)) {
      const auto& p = x.items();
      const auto& q = y.items();
      if (p.size() != q.size()) return false;
      for (size_t i = 0; i < p.size(); ++i)
        if (p[i] != q[i] && !equal_at(heap, p[i], q[i], 1)) return false;
      return true;
    }
  }
  return equal_at(heap, a, b, 0);
}

bool keys_within_depth(const Heap& heap, const PyDict& a, const PyDict& b) {
  return within_at(heap, a, b, 0);
}

}  // namespace tessaran
