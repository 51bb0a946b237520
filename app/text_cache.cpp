// TextCache: one direct-mapped table of texts and one of (name, value)
// pairs, their objects kept in a rooted list.
#include "app/text_cache.h"

#include <functional>
#include <vector>

#include "vm/engine.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// The low bit is forced on so that no text hashes to 0, the mark of an empty slot.
std::uint64_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s) | 1; }

}  // namespace

void TextCache::attach(Vm& vm) {
  empty_bytes_ = vm.heap.alloc(HeapObject::make_bytes({}));
  vm.temp_roots.push_back(empty_bytes_);
  // Texts use indexes 0 to 511 and pairs 512 to 767, the same numbering as hashes_.
  list_ = vm.new_list(std::vector<Value>(kTexts + kPairs, Value::none()));
  vm.temp_roots.push_back(list_);
  hashes_.fill(0);
}

Value TextCache::slot(Vm& vm, std::size_t i) const { return vm.heap.get(list_).list_items()[i]; }

void TextCache::set(Vm& vm, std::size_t i, Value v, std::uint64_t hash) {
  vm.heap.get_mut(list_).list_items()[i] = v;
  hashes_[i] = hash;
}

Value TextCache::text(Vm& vm, std::string_view s) {
  if (s.size() > kLongest || list_.is_none()) return vm.new_str(s);
  const std::uint64_t h = hash_of(s);
  const std::size_t i = h % kTexts;
  // An empty slot's 0 never equals h, so its none is never read as a str. Two texts can share a
  // hash, hence the full comparison.
  if (hashes_[i] == h) {
    Value v = slot(vm, i);
    if (vm.heap.as_str(v) == s) return v;
  }
  Value v = vm.new_str(s);
  set(vm, i, v, h);
  return v;
}

Value TextCache::pair(Vm& vm, std::string_view name, std::string_view value) {
  // A short name may still come from the cache here; the value is made new.
  if (name.size() > kLongest || value.size() > kLongest || list_.is_none()) {
    TempRoots roots(vm.temp_roots);
    Value n = text(vm, name);
    roots.push(n);
    Value v = vm.new_str(value);
    roots.push(v);
    return vm.new_pair(n, v);
  }
  // Multiplying one side makes order count: a plain xor would give (a, b) and (b, a) the same
  // hash.
  const std::uint64_t h = (hash_of(name) * 0x9E3779B97F4A7C15ull ^ hash_of(value)) | 1;
  const std::size_t i = kTexts + h % kPairs;
  if (hashes_[i] == h) {
    Value t = slot(vm, i);
    std::span<const Value> items = vm.heap.get(t).tuple_items();
    if (vm.heap.as_str(items[0]) == name && vm.heap.as_str(items[1]) == value) return t;
  }
  TempRoots roots(vm.temp_roots);
  Value n = text(vm, name);
  // Needed even for a cached name: text(value) may take over its slot, and then only this root
  // keeps n alive.
  roots.push(n);
  Value v = text(vm, value);
  roots.push(v);
  Value t = vm.new_pair(n, v);
  set(vm, i, t, h);
  return t;
}

}  // namespace tessaran
