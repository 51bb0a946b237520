// The methods of dict, set and frozenset. User __hash__ and __eq__ can run
// in the middle of any of them and change the very table being worked on, so
// every walk goes over a rooted snapshot and every position is found again
// through the table after user code has run. keys(), values() and items()
// are lists taken at the time of the call.
#include <fmt/format.h>

#include "lib/builtins/lib_natives.h"
#include "lib/builtins/lib_values.h"
#include "lib/builtins/native_fn.h"
#include "vm/ops.h"
#include "vm/plain_eq.h"
#include "vm/sequence.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

std::optional<Value> dict_receiver(Vm& vm, std::span<const Value> args, std::string_view name) {
  return check_receiver(vm, args, name, ObjectKind::Dict, "dict");
}

std::optional<Value> set_receiver(Vm& vm, std::span<const Value> args, std::string_view name) {
  return check_receiver(vm, args, name, ObjectKind::Set, "set", ObjectKind::FrozenSet);
}

bool is_frozen(const Vm& vm, Value s) { return vm.heap.is_kind(s, ObjectKind::FrozenSet); }
bool is_setlike(const Vm& vm, Value v) {
  return vm.heap.is_kind(v, ObjectKind::Set) || vm.heap.is_kind(v, ObjectKind::FrozenSet);
}

Value new_set(Vm& vm, PyDict table = PyDict()) {
  return vm.heap.alloc(HeapObject::make_dict(std::move(table), ObjectKind::Set));
}

// Every entry goes and the version moves on, never back: a search that was
// interrupted by user code must see the change.
void clear_table(PyDict& table) {
  for (size_t pos = 0; pos < table.entries().size(); ++pos)
    if (!table.entries()[pos].key.is_undef()) table.remove_at(pos);
  table.compact();
  table.bump_version();
}

// popitem and pop take entries from one end, and each call walks the removed
// ones before it; compacting once that run outgrows the square root of the
// live count keeps emptying a table by them far from quadratic.
void compact_if_sparse(PyDict& table) {
  const size_t dead = table.entries().size() - table.len();
  if (dead >= 64 && dead * dead >= table.len()) table.compact();
}

// Position of the first (or last) live entry; none when empty.
std::optional<size_t> first_live(const PyDict& table) {
  auto entries = table.entries();
  for (size_t pos = 0; pos < entries.size(); ++pos)
    if (!entries[pos].key.is_undef()) return pos;
  return std::nullopt;
}

std::optional<size_t> last_live(const PyDict& table) {
  auto entries = table.entries();
  for (size_t pos = entries.size(); pos-- > 0;)
    if (!entries[pos].key.is_undef()) return pos;
  return std::nullopt;
}

// The items of an iterable as a rooted list, each already accepted by
// Vm::hash, so that none is placed before all are known to be hashable.
VmResult collect_hashable(Vm& vm, TempRoots& roots, Value iterable) {
  VmResult items = vm.collect_iterable(iterable);
  if (items.is_err()) return items;
  roots.push(items.value);
  for (size_t i = 0; i < vm.heap.get(items.value).items().size(); ++i) {
    std::expected<uint64_t, Value> h = vm.hash(vm.heap.get(items.value).items()[i]);
    if (!h) return VmResult::err(h.error());
  }
  return items;
}

// Places the items of a rooted list in a container, with full hashing.
VmResult place_all(Vm& vm, Value container, Value list, Value value) {
  for (size_t i = 0; i < vm.heap.get(list).items().size(); ++i) {
    VmResult r = vm.dict_set_item(container, vm.heap.get(list).items()[i], value);
    if (r.is_err()) return r;
  }
  return VmResult::ok(kNone);
}

// A new set holding the (rooted) elements of a hashable list.
VmResult temp_set(Vm& vm, TempRoots& roots, Value list) {
  Value s = new_set(vm);
  roots.push(s);
  VmResult r = place_all(vm, s, list, kNone);
  if (r.is_err()) return r;
  return VmResult::ok(s);
}

// A frozenset result of a set operator becomes a set: the set methods
// always give sets.
Value as_plain_set(Vm& vm, Value v) {
  if (!is_frozen(vm, v)) return v;
  return new_set(vm, vm.heap.get(v).dict().clone());
}

VmResult set_algebra(Vm& vm, std::span<const Value> args, std::string_view name, BinaryOpIndex op) {
  if (auto e = set_receiver(vm, args, name)) return VmResult::err(*e);
  if (args.size() == 1) return VmResult::ok(new_set(vm, vm.heap.get(args[0]).dict().clone()));
  TempRoots roots(vm.temp_roots);
  Value running = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    Value operand = args[i];
    if (!is_setlike(vm, operand)) {
      VmResult items = collect_hashable(vm, roots, operand);
      if (items.is_err()) return items;
      VmResult s = temp_set(vm, roots, items.value);
      if (s.is_err()) return s;
      operand = s.value;
    }
    roots.push(running);
    roots.push(operand);
    VmResult r = vm.binary_op(uint32_t(op), running, operand);
    if (r.is_err()) return r;
    running = r.value;
  }
  return VmResult::ok(as_plain_set(vm, running));
}

// The live keys of a container as a rooted list.
Value rooted_keys(Vm& vm, TempRoots& roots, Value container) {
  Value keys = vm.new_list(dict_keys_vec(vm.heap.get(container).dict().entries()));
  roots.push(keys);
  return keys;
}

// Whether every item of the iterable, collected first, is in the receiver
// (want_in) or none is (!want_in).
VmResult contains_each(Vm& vm, Value receiver, Value iterable, bool want_in) {
  TempRoots roots(vm.temp_roots);
  VmResult items = vm.collect_iterable(iterable);
  if (items.is_err()) return items;
  roots.push(items.value);
  for (size_t i = 0; i < vm.heap.get(items.value).items().size(); ++i) {
    VmResult in = vm.contains(receiver, vm.heap.get(items.value).items()[i]);
    if (in.is_err()) return in;
    VmResult t = vm.truth(in.value);
    if (t.is_err()) return t;
    if (t.value.is_true() != want_in) return VmResult::ok(Value::boolean(false));
  }
  return VmResult::ok(Value::boolean(true));
}

}  // namespace

// --- dict -----------------------------------------------------------------------

namespace {

// The built-in hash of a key whose hash and equality are the built-in ones
// (anything but an instance or exception, which may bring __hash__ and
// __eq__); none otherwise, or when the key is not hashable that way.
[[gnu::always_inline]] inline std::optional<uint64_t> builtin_key_hash(const Vm& vm, Value key) {
  if (key.is_ref()) {
    const HeapObject& o = vm.heap.get(key);
    if (o.is(ObjectKind::Str)) return o.str().hash;
    if (o.is(ObjectKind::Instance) || o.is(ObjectKind::Exception)) return std::nullopt;
  }
  BuiltinHash h = builtin_hash(vm.heap, key);
  if (h.status != BuiltinHash::Ok) return std::nullopt;
  return h.hash;
}

}  // namespace

VmResult m_dict_get(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // The common case straight on the table: no user code can run for the key.
  if ((args.size() == 2 || args.size() == 3) && vm.heap.is_kind(args[0], ObjectKind::Dict)) {
    const PyDict& table = vm.heap.get(args[0]).dict();
    uint64_t pos;
    // The keys subscripts take in place first, then the other built-in kinds.
    bool plain = find_plain_key_remembered(vm.heap, table, args[1], pos);
    if (!plain) {
      if (std::optional<uint64_t> h = builtin_key_hash(vm, args[1])) {
        pos = find_key_general(vm.heap, table, *h, args[1]);
        remember_probe_at(table, args[1], *h, pos);
        plain = true;
      }
    }
    if (plain) {
      if (pos != PyDict::kAbsent) return VmResult::ok(table.entries()[pos].value);
      return VmResult::ok(args.size() == 3 ? args[2] : kNone);
    }
  }
  if (auto e = dict_receiver(vm, args, "get")) return VmResult::err(*e);
  std::expected<Value, Value> key = required_arg(vm, args, 1, "get");
  if (!key) return VmResult::err(key.error());
  // Read before __hash__ or __eq__ may run and move the caller's stack.
  const Value fallback = args.size() >= 3 ? args[2] : kNone;
  DictFound f = vm.dict_lookup(args[0], *key);
  if (f.kind == DictFound::Error) return VmResult::err(f.value);
  if (f.kind == DictFound::Found) return VmResult::ok(f.value);
  return VmResult::ok(fallback);
}

VmResult m_dict_keys(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = dict_receiver(vm, args, "keys")) return VmResult::err(*e);
  return VmResult::ok(vm.new_list(dict_keys_vec(vm.heap.get(args[0]).dict().entries())));
}

VmResult m_dict_values(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = dict_receiver(vm, args, "values")) return VmResult::err(*e);
  const PyDict& d = vm.heap.get(args[0]).dict();
  std::vector<Value> out;
  out.reserve(d.len());
  for (const DictEntry& e : d.entries())
    if (!e.key.is_undef()) out.push_back(e.value);
  return VmResult::ok(vm.new_list(std::move(out)));
}

VmResult m_dict_items(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = dict_receiver(vm, args, "items")) return VmResult::err(*e);
  // Allocation never collects, so the new tuples need no roots here.
  // The table stays put while the pairs are made: slots never move.
  const PyDict& d = vm.heap.get(args[0]).dict();
  std::vector<Value> out;
  out.reserve(d.len());
  for (const DictEntry& e : d.entries())
    if (!e.key.is_undef()) out.push_back(vm.new_pair(e.key, e.value));
  return VmResult::ok(vm.new_list(std::move(out)));
}

VmResult m_dict_pop(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = dict_receiver(vm, args, "pop")) return VmResult::err(*e);
  std::expected<Value, Value> key = required_arg(vm, args, 1, "pop");
  if (!key) return VmResult::err(key.error());
  DictFound f = vm.dict_remove(args[0], *key);
  if (f.kind == DictFound::Error) return VmResult::err(f.value);
  if (f.kind == DictFound::Found) return VmResult::ok(f.value);
  if (args.size() >= 3) return VmResult::ok(args[2]);
  return VmResult::err(vm.new_key_error(*key));
}

VmResult m_dict_popitem(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = dict_receiver(vm, args, "popitem")) return VmResult::err(*e);
  PyDict& table = vm.heap.get_mut(args[0]).dict();
  std::optional<size_t> pos = last_live(table);
  if (!pos) return VmResult::err(vm.new_key_error(kNone));
  DictEntry entry = table.entries()[*pos];
  table.remove_at(*pos);
  compact_if_sparse(table);
  table.bump_version();
  return VmResult::ok(vm.new_pair(entry.key, entry.value));
}

VmResult m_dict_setdefault(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // As get: a key no user code can run for is found or added with one hash.
  if ((args.size() == 2 || args.size() == 3) && vm.heap.is_kind(args[0], ObjectKind::Dict)) {
    if (std::optional<uint64_t> h = builtin_key_hash(vm, args[1])) {
      PyDict& table = vm.heap.get_mut(args[0]).dict();
      if (std::optional<size_t> pos = table.find(vm.heap, *h, args[1])) return VmResult::ok(table.entries()[*pos].value);
      Value fallback = args.size() == 3 ? args[2] : kNone;
      (void)table.insert_hashed(vm.heap, *h, args[1], fallback);
      return VmResult::ok(fallback);
    }
  }
  if (auto e = dict_receiver(vm, args, "setdefault")) return VmResult::err(*e);
  std::expected<Value, Value> key = required_arg(vm, args, 1, "setdefault");
  if (!key) return VmResult::err(key.error());
  // Read before __hash__ or __eq__ may run and move the caller's stack.
  const Value dict = args[0];
  const Value fallback = args.size() >= 3 ? args[2] : kNone;
  DictFound f = vm.dict_lookup(dict, *key);
  if (f.kind == DictFound::Error) return VmResult::err(f.value);
  if (f.kind == DictFound::Found) return VmResult::ok(f.value);
  VmResult r = vm.dict_set_item(dict, *key, fallback);
  if (r.is_err()) return r;
  return VmResult::ok(fallback);
}

VmResult m_dict_update(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (auto e = dict_receiver(vm, args, "update")) return VmResult::err(*e);
  return dict_update(vm, args[0], args.size() >= 2 ? &args[1] : nullptr, kwargs);
}

VmResult m_dict_clear(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = dict_receiver(vm, args, "clear")) return VmResult::err(*e);
  clear_table(vm.heap.get_mut(args[0]).dict());
  return VmResult::ok(kNone);
}

VmResult m_dict_copy(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = dict_receiver(vm, args, "copy")) return VmResult::err(*e);
  return VmResult::ok(vm.new_dict(vm.heap.get(args[0]).dict().clone()));
}

VmResult m_dict_fromkeys(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_min_args(vm, "fromkeys", args, 1)) return VmResult::err(*e);
  // Called on a dict or through a class, the first argument is the receiver.
  size_t first = vm.heap.is_kind(args[0], ObjectKind::Dict) || vm.is_class(args[0]) ? 1 : 0;
  std::expected<Value, Value> iterable = required_arg(vm, args, first, "fromkeys");
  if (!iterable) return VmResult::err(iterable.error());
  Value value = args.size() > first + 1 ? args[first + 1] : kNone;
  TempRoots roots(vm.temp_roots);
  VmResult items = collect_hashable(vm, roots, *iterable);
  if (items.is_err()) return items;
  Value d = vm.new_dict_value();
  roots.push(d);
  VmResult r = place_all(vm, d, items.value, value);
  if (r.is_err()) return r;
  return VmResult::ok(d);
}

// --- set and frozenset ------------------------------------------------------------
// A frozenset receiver goes through every step of the set methods but the
// change itself.

VmResult m_set_add(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (args.size() == 2 && vm.heap.is_kind(args[0], ObjectKind::Set)) [[likely]]
    return vm.dict_set_item(args[0], args[1], kNone);
  if (auto e = set_receiver(vm, args, "add")) return VmResult::err(*e);
  std::expected<Value, Value> x = required_arg(vm, args, 1, "add");
  if (!x) return VmResult::err(x.error());
  if (is_frozen(vm, args[0])) {
    DictFound f = vm.dict_find(args[0], *x);
    if (f.kind == DictFound::Error) return VmResult::err(f.value);
    return VmResult::ok(kNone);
  }
  VmResult r = vm.dict_set_item(args[0], *x, kNone);
  if (r.is_err()) return r;
  return VmResult::ok(kNone);
}

namespace {

// remove and discard: the element's entry found (and, for a set, removed).
DictFound take_element(Vm& vm, Value s, Value x) {
  return is_frozen(vm, s) ? vm.dict_find(s, x) : vm.dict_remove(s, x);
}

// remove and discard of a key no user code can run for, straight on a set's
// table: 1 removed, 0 absent, -1 for the general path.
int remove_plain(Vm& vm, std::span<const Value> args) {
  if (args.size() != 2 || !vm.heap.is_kind(args[0], ObjectKind::Set)) return -1;
  PyDict& table = vm.heap.get_mut(args[0]).dict();
  uint64_t pos;
  if (!find_plain_key(vm.heap, table, args[1], pos)) return -1;
  if (pos == PyDict::kAbsent) return 0;
  table.bump_version();
  table.remove_at(pos);
  return 1;
}

}  // namespace

VmResult m_set_remove(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (const int removed = remove_plain(vm, args); removed >= 0) [[likely]] {
    if (removed == 0) return VmResult::err(vm.new_key_error(args[1]));
    return VmResult::ok(kNone);
  }
  if (auto e = set_receiver(vm, args, "remove")) return VmResult::err(*e);
  std::expected<Value, Value> x = required_arg(vm, args, 1, "remove");
  if (!x) return VmResult::err(x.error());
  DictFound f = take_element(vm, args[0], *x);
  if (f.kind == DictFound::Error) return VmResult::err(f.value);
  if (f.kind == DictFound::Absent) return VmResult::err(vm.new_key_error(*x));
  return VmResult::ok(kNone);
}

VmResult m_set_discard(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (remove_plain(vm, args) >= 0) [[likely]] return VmResult::ok(kNone);
  if (auto e = set_receiver(vm, args, "discard")) return VmResult::err(*e);
  std::expected<Value, Value> x = required_arg(vm, args, 1, "discard");
  if (!x) return VmResult::err(x.error());
  DictFound f = take_element(vm, args[0], *x);
  if (f.kind == DictFound::Error) return VmResult::err(f.value);
  return VmResult::ok(kNone);
}

VmResult m_set_pop(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = set_receiver(vm, args, "pop")) return VmResult::err(*e);
  PyDict& table = vm.heap.get_mut(args[0]).dict();
  std::optional<size_t> pos = first_live(table);
  if (!pos) return VmResult::err(vm.new_key_error(kNone));
  Value key = table.entries()[*pos].key;
  if (!is_frozen(vm, args[0])) {
    table.remove_at(*pos);
    compact_if_sparse(table);
    table.bump_version();
  }
  return VmResult::ok(key);
}

VmResult m_set_clear(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = set_receiver(vm, args, "clear")) return VmResult::err(*e);
  if (!is_frozen(vm, args[0])) clear_table(vm.heap.get_mut(args[0]).dict());
  return VmResult::ok(kNone);
}

VmResult m_set_copy(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = set_receiver(vm, args, "copy")) return VmResult::err(*e);
  return VmResult::ok(new_set(vm, vm.heap.get(args[0]).dict().clone()));
}

VmResult m_set_update(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = set_receiver(vm, args, "update")) return VmResult::err(*e);
  for (size_t i = 1; i < args.size(); ++i) {
    TempRoots roots(vm.temp_roots);
    VmResult items = collect_hashable(vm, roots, args[i]);
    if (items.is_err()) return items;
    if (is_frozen(vm, args[0])) continue;
    VmResult r = place_all(vm, args[0], items.value, kNone);
    if (r.is_err()) return r;
  }
  return VmResult::ok(kNone);
}

VmResult m_set_union(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return set_algebra(vm, args, "union", BinaryOpIndex::Or);
}
VmResult m_set_intersection(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return set_algebra(vm, args, "intersection", BinaryOpIndex::And);
}
VmResult m_set_difference(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return set_algebra(vm, args, "difference", BinaryOpIndex::Subtract);
}
VmResult m_set_symmetric_difference(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return set_algebra(vm, args, "symmetric_difference", BinaryOpIndex::Xor);
}

VmResult m_set_issubset(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = set_receiver(vm, args, "issubset")) return VmResult::err(*e);
  std::expected<Value, Value> other = required_arg(vm, args, 1, "issubset");
  if (!other) return VmResult::err(other.error());
  TempRoots roots(vm.temp_roots);
  VmResult items = collect_hashable(vm, roots, *other);
  if (items.is_err()) return items;
  VmResult within = temp_set(vm, roots, items.value);
  if (within.is_err()) return within;
  Value mine = rooted_keys(vm, roots, args[0]);
  for (size_t i = 0; i < vm.heap.get(mine).items().size(); ++i) {
    DictFound f = vm.dict_find(within.value, vm.heap.get(mine).items()[i]);
    if (f.kind == DictFound::Error) return VmResult::err(f.value);
    if (f.kind == DictFound::Absent) return VmResult::ok(Value::boolean(false));
  }
  return VmResult::ok(Value::boolean(true));
}

VmResult m_set_issuperset(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = set_receiver(vm, args, "issuperset")) return VmResult::err(*e);
  std::expected<Value, Value> other = required_arg(vm, args, 1, "issuperset");
  if (!other) return VmResult::err(other.error());
  return contains_each(vm, args[0], *other, true);
}

VmResult m_set_isdisjoint(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = set_receiver(vm, args, "isdisjoint")) return VmResult::err(*e);
  std::expected<Value, Value> other = required_arg(vm, args, 1, "isdisjoint");
  if (!other) return VmResult::err(other.error());
  return contains_each(vm, args[0], *other, false);
}

}  // namespace tessaran
