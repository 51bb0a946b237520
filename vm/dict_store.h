// Storing a run of key/value pairs into a dict straight from where they
// live (another dict's entries, the arrays behind a zip, a list of pairs),
// without first copying them all out.
#pragma once

#include <utility>
#include <vector>

#include "vm/engine.h"
#include "vm/plain_eq.h"
#include "vm/vm.h"

namespace tessaran {

// Room for n entries in target when it is a dict not yet holding a table,
// so a bulk store into a new dict grows it once.
inline void presize_if_empty(Heap& heap, Value target, size_t n) {
  if (heap.is_kind(target, ObjectKind::Dict) && heap.get(target).dict().table_size() == 0)
    heap.get_mut(target).dict().presize(n);
}

// Stores the n pairs at kv (key, value, key, value, ...) into table in
// order while their keys are plain (small ints, strs, tuples of them), the
// table resolved once for them all; how many were stored. Nothing stored
// runs script code.
size_t store_plain_pairs(const Heap& heap, PyDict& table, const Value* kv, size_t n);

// Stores pair_at(0) .. pair_at(n - 1) into target in order, skipping pairs
// whose key is undef (removed entries). Plain keys run no script code, so the
// source cannot change under them; at the first key that may run script code
// (or fail) the rest are copied out and rooted first, exactly as if every
// pair had been taken before any was stored.
// The table of target when it is a dict, set or frozenset; null otherwise.
PyDict* plain_store_table(Heap& heap, Value target);
// A plain key stored into table, with no look-up of it just before; false
// for any other key, nothing changed.
[[gnu::noinline]] bool store_plain_key(const Heap& heap, PyDict& table, Value key, Value value);

template <typename PairAt>
VmResult dict_store_pairs(Vm& vm, Value target, size_t n, PairAt&& pair_at) {
  size_t i = 0;
  // The table is resolved once; a str or small int key its filter rules out
  // (every key of a copy into a new dict, but repeats) is appended in place.
  if (PyDict* table = plain_store_table(vm.heap, target)) {
    for (; i < n; ++i) {
      const std::pair<Value, Value> kv = pair_at(i);
      if (kv.first.is_undef()) continue;
      uint64_t h;
      if (quick_key_hash(vm.heap, kv.first, h) && table->append_if_room(h, kv.first, kv.second)) continue;
      if (!store_plain_key(vm.heap, *table, kv.first, kv.second)) break;
    }
  }
  for (; i < n; ++i) {
    const std::pair<Value, Value> kv = pair_at(i);
    if (kv.first.is_undef() || vm.dict_store_plain(target, kv.first, kv.second)) continue;
    TempRoots roots(vm.temp_roots);
    std::vector<std::pair<Value, Value>> rest;
    rest.reserve(n - i);
    for (size_t j = i; j < n; ++j) {
      const std::pair<Value, Value> p = pair_at(j);
      if (p.first.is_undef()) continue;
      rest.push_back(p);
      roots.push(p.first);
      roots.push(p.second);
    }
    for (const auto& [k, v] : rest) {
      VmResult r = vm.dict_set_item(target, k, v);
      if (r.is_err()) return r;
    }
    break;
  }
  return VmResult::ok(kNone);
}

}  // namespace tessaran
