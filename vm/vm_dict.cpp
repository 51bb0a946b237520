// The full dictionary protocol: hashing and look-ups that honour a user
// __hash__ and __eq__ and can raise. User code may change the very table being
// searched, so candidates come from a snapshot and a match found after the
// table changed is located again before it is used; the table itself is
// changed only after all user code has run.
#include <fmt/format.h>

#include "vm/dict_store.h"
#include "vm/plain_eq.h"
#include "vm/subscr.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

bool is_container(ObjectKind k) {
  return k == ObjectKind::Dict || k == ObjectKind::Set || k == ObjectKind::FrozenSet;
}

// A key no user __hash__ or __eq__ can be consulted for: the built-in hash
// and matching decide, exactly as the full protocol would.
bool is_plain_key(const Heap& heap, Value key) {
  if (!key.is_ref()) return true;
  ObjectKind k = heap.get(key).kind();
  return k != ObjectKind::Instance && k != ObjectKind::Exception;
}

}  // namespace

UserHashEq Vm::user_hash_eq(Value v) {
  if (!hooks.find_user_hash_eq || !v.is_ref()) return {};
  ObjectKind k = heap.get(v).kind();
  if (k != ObjectKind::Instance && k != ObjectKind::Exception) return {};
  return hooks.find_user_hash_eq(*this, v);
}

bool Vm::objects_take_part(Value v, unsigned depth) {
  // Too deep to walk: take the full protocol, which bounds itself.
  if (depth >= kMaxHashDepth) return true;
  const HeapObject& o = heap.get(v);
  auto takes_part = [&](Value item) {
    if (!item.is_ref()) return false;
    ObjectKind k = heap.get(item).kind();
    if (k == ObjectKind::Instance || k == ObjectKind::Exception) {
      UserHashEq user = user_hash_eq(item);
      return !user.hash_fn.is_undef() || !user.eq_fn.is_undef();
    }
    return (k == ObjectKind::Tuple || k == ObjectKind::FrozenSet) &&
           builtin_hash(heap, item).status == BuiltinHash::HoldsObjects && objects_take_part(item, depth + 1);
  };
  if (o.is(ObjectKind::FrozenSet)) {
    for (const DictEntry& e : o.dict().entries())
      if (!e.key.is_undef() && takes_part(e.key)) return true;
    return false;
  }
  for (Value item : o.tuple_items())
    if (takes_part(item)) return true;
  return false;
}

std::expected<uint64_t, Value> Vm::hash_holding_objects(Value v, unsigned depth) {
  if (depth >= kMaxHashDepth) return std::unexpected(recursion_error());
  const HeapObject& o = heap.get(v);
  if (o.is(ObjectKind::FrozenSet)) {
    // Its members went in through the full protocol: their stored hashes
    // are already the full ones.
    uint64_t acc = 0;
    for (const DictEntry& e : o.dict().entries())
      if (!e.key.is_undef()) acc ^= e.hash * 0x9E3779B97F4A7C15ull;
    return acc;
  }
  TempRoots roots(temp_roots);
  roots.push(v);
  uint64_t acc = kTupleHashSeed;
  // Indexed afresh each time: a user __hash__ may allocate and move slots.
  for (size_t i = 0; i < heap.get(v).tuple_items().size(); ++i) {
    Value item = heap.get(v).tuple_items()[i];
    std::expected<uint64_t, Value> h;
    BuiltinHash b = builtin_hash(heap, item);
    if (b.status == BuiltinHash::HoldsObjects) h = hash_holding_objects(item, depth + 1);
    else h = hash(item);
    if (!h) return h;
    acc = tuple_hash_step(acc, *h);
  }
  return acc;
}

std::expected<uint64_t, Value> Vm::hash(Value v) {
  UserHashEq user = user_hash_eq(v);
  if (!user.hash_fn.is_undef() && hooks.call1) {
    VmResult r = hooks.call1(*this, user.hash_fn, v);
    if (r.error) return std::unexpected(r.value);
    if (std::optional<int64_t> i = as_i64(r.value)) return uint64_t(*i);
    return std::unexpected(new_error(ExceptionClass::type_error, "__hash__ method should return an integer"));
  }
  if (!user.eq_fn.is_undef())
    return std::unexpected(
        new_error(ExceptionClass::type_error, fmt::format("unhashable type: '{}'", type_name(v))));
  BuiltinHash h = builtin_hash(heap, v);
  switch (h.status) {
    case BuiltinHash::Ok: return h.hash;
    case BuiltinHash::HoldsObjects:
      if (!objects_take_part(v, 0)) return h.hash;
      return hash_holding_objects(v, 0);
    case BuiltinHash::TooDeep:
      return std::unexpected(recursion_error());
    case BuiltinHash::Unhashable: break;
  }
  return std::unexpected(
      new_error(ExceptionClass::type_error, fmt::format("unhashable type: '{}'", type_name(v))));
}

std::expected<uint64_t, Value> Vm::hash_key(Value container, Value key) {
  std::expected<uint64_t, Value> h = hash(key);
  if (h) return h;
  // Only a built-in unhashable kind gets the container's wording.
  if (builtin_hash(heap, key).status == BuiltinHash::Unhashable) {
    std::string t = type_name(key);
    const char* role = heap.is_kind(container, ObjectKind::Dict) ? "a dict key" : "a set element";
    return std::unexpected(new_error(ExceptionClass::type_error,
                                     fmt::format("cannot use '{}' as {} (unhashable type: '{}')", t, role, t)));
  }
  return h;
}

DictFound Vm::dict_find(Value container, Value key) {
  if (!container.is_ref()) return {};
  const HeapObject& c = heap.get(container);
  if (!is_container(c.kind())) return {};
  if (uint64_t h; quick_key_hash(heap, key, h)) {
    std::optional<size_t> pos = find_key(heap, c.dict(), h, key);
    if (!pos) return {};
    return {DictFound::Found, *pos, kUndef};
  }
  if (is_plain_key(heap, key)) {
    BuiltinHash b = builtin_hash(heap, key);
    if (b.status == BuiltinHash::Ok ||
        (b.status == BuiltinHash::HoldsObjects && !objects_take_part(key, 0))) {
      std::optional<size_t> pos = heap.get(container).dict().find(heap, b.hash, key);
      if (!pos) return {};
      return {DictFound::Found, *pos, kUndef};
    }
  }
  std::expected<uint64_t, Value> h = hash_key(container, key);
  if (!h) return {DictFound::Error, 0, h.error()};
  return dict_find_hashed(container, key, *h);
}

DictFound Vm::dict_find_hashed(Value container, Value key, uint64_t h) {
  UserHashEq user = user_hash_eq(key);
  // A tuple or frozenset holding objects compares item by item through
  // their __eq__, as == does.
  const bool by_eq = !user.eq_fn.is_undef() ||
                     (builtin_hash(heap, key).status == BuiltinHash::HoldsObjects && objects_take_part(key, 0));
  if (!by_eq || !hooks.eq_truth) {
    std::optional<size_t> pos = heap.get(container).dict().find(heap, h, key);
    if (!pos) return {};
    return {DictFound::Found, *pos, kUndef};
  }
  const PyDict& table = heap.get(container).dict();
  const uint32_t version = table.version();
  for (auto [pos, stored] : table.entries_with_hash(h)) {
    bool match = stored == key;
    if (!match) {
      // The candidate must stay alive while user code runs.
      temp_roots.push_back(stored);
      temp_roots.push_back(key);
      VmResult r = hooks.eq_truth(*this, stored, key);
      temp_roots.resize(temp_roots.size() - 2);
      if (r.error) return {DictFound::Error, 0, r.value};
      match = r.value.is_true();
    }
    if (!match) continue;
    const PyDict& now = heap.get(container).dict();
    if (now.version() == version) return {DictFound::Found, pos, kUndef};
    // The table changed under user code: find the matched key again.
    std::optional<size_t> again = now.find(heap, h, stored);
    if (again && now.entries()[*again].key == stored) return {DictFound::Found, *again, kUndef};
    return {};
  }
  return {};
}

DictFound Vm::dict_lookup(Value container, Value key) {
  DictFound f = dict_find(container, key);
  if (f.kind != DictFound::Found) return f;
  EntryValue e = dict_entry_value(container, f.pos);
  if (e.kind != EntryValue::Present) return {};
  f.value = e.value;
  return f;
}

Vm::EntryValue Vm::dict_entry_value(Value container, size_t pos) const {
  if (!container.is_ref() || !is_container(heap.get(container).kind())) return {EntryValue::NotContainer, kUndef};
  auto entries = heap.get(container).dict().entries();
  if (pos >= entries.size() || entries[pos].key.is_undef()) return {EntryValue::Missing, kUndef};
  return {EntryValue::Present, entries[pos].value};
}

namespace {

// The built-in hash of a plain key (is_plain_key), with the key's slot read
// once for a str or an already hashed tuple; false for any other key or an
// unhashable one.
[[gnu::always_inline]] inline bool plain_key_hash(const Heap& heap, Value key, uint64_t& h) {
  if (key.is_small_int()) {
    h = hash_mix(uint64_t(int64_t(key.as_small_int())));
    return true;
  }
  if (key.is_ref()) {
    const HeapObject& k = heap.get(key);
    if (k.is(ObjectKind::Str)) {
      h = k.str().hash;
      return true;
    }
    if (k.is(ObjectKind::Tuple)) {
      if (const uint64_t* cached = k.cached_hash()) {
        h = *cached;
        return true;
      }
    } else if (k.is(ObjectKind::Instance) || k.is(ObjectKind::Exception)) {
      return false;
    }
  }
  BuiltinHash b = builtin_hash(heap, key);
  h = b.hash;
  return b.status == BuiltinHash::Ok;
}

// The plain key of built-in hash h stored into table: its value replaced
// when the table holds it, else a new entry.
[[gnu::always_inline]] inline void store_plain_hashed(const Heap& heap, PyDict& table, uint64_t h, Value key,
                                                      Value value) {
  // A hash never stored since the last rebuild rules the key out unprobed.
  if (table.may_hold_hash(h)) {
    if (std::optional<size_t> pos = find_key(heap, table, h, key)) {
      table.bump_version();
      table.entries()[*pos].value = value;
      return;
    }
  }
  table.insert_new(h, key, value);
}

// A plain key stored into table, after no look-up of it; false for any
// other key, nothing changed.
[[gnu::always_inline]] inline bool store_plain_unremembered(const Heap& heap, PyDict& table, Value key, Value value) {
  uint64_t h;
  if (!plain_key_hash(heap, key, h)) return false;
  store_plain_hashed(heap, table, h, key, value);
  return true;
}

// A plain key stored into table; false for any other key, nothing changed.
[[gnu::always_inline]] inline bool store_plain_in(Heap& heap, PyDict& table, Value key, Value value) {
  // Just looked up: that probe's answer stands.
  if (probe_memo.holds(table, key)) {
    if (const uint32_t pos = uint32_t(probe_memo.stamp); pos != ProbeMemo::kAbsent) {
      table.bump_version();
      table.entries()[pos].value = value;
    } else {
      table.insert_new(probe_memo.hash, key, value);
    }
    return true;
  }
  return store_plain_unremembered(heap, table, key, value);
}

// insert_new of the key just found absent, as a tail call.
[[gnu::noinline]] bool insert_remembered(PyDict& table, Value key, Value value) {
  table.insert_new(probe_memo.hash, key, value);
  return true;
}

[[gnu::always_inline]] inline bool store_plain(Heap& heap, Value container, Value key, Value value) {
  if (!container.is_ref()) return false;
  HeapObject& c = heap.get_mut(container);
  if (!is_container(c.kind())) return false;
  return store_plain_in(heap, c.dict(), key, value);
}

}  // namespace

PyDict* plain_store_table(Heap& heap, Value target) {
  if (!target.is_ref()) return nullptr;
  HeapObject& c = heap.get_mut(target);
  return is_container(c.kind()) ? &c.dict() : nullptr;
}

bool store_plain_key(const Heap& heap, PyDict& table, Value key, Value value) {
  return store_plain_unremembered(heap, table, key, value);
}

size_t store_plain_pairs(const Heap& heap, PyDict& table, const Value* kv, size_t n) {
  for (size_t i = 0; i < n; ++i, kv += 2) {
    uint64_t h;
    if (!plain_key_hash(heap, kv[0], h)) return i;
    // A display's keys are mostly new to the table's filter: no probe.
    if (!table.append_if_room(h, kv[0], kv[1])) store_plain_hashed(heap, table, h, kv[0], kv[1]);
  }
  return n;
}

bool fast_dict_store(Heap& heap, HeapObject& dict, Value key, Value value) {
  // store_plain_in with the replace of a key just looked up (d[k] += 1)
  // needing no saved register, the rest tail calls.
  PyDict& table = dict.dict();
  if (probe_memo.holds(table, key)) {
    const uint32_t pos = uint32_t(probe_memo.stamp);
    if (pos == ProbeMemo::kAbsent) return insert_remembered(table, key, value);
    // The version wrapping (its call) goes the general way.
    if (table.version() == UINT32_MAX) [[unlikely]] return store_plain_key(heap, table, key, value);
    table.bump_version();
    table.entry_value(pos) = value;
    return true;
  }
  return store_plain_key(heap, table, key, value);
}

namespace {

// The quick forms, each in a frame of its own: quick_native_call is only
// their dispatch, so none pays for another's saved registers.

// d.get(key[, default]) on a dict itself, args[0] (checked), n 2 or 3.
[[gnu::noinline]] bool dict_get_plain(const Heap& heap, const Value* args, size_t n, Value& out) {
  const PyDict& table = heap.slot_unchecked(args[0].as_ref()).dict();
  uint64_t pos;
  if (!find_plain_key_remembered(heap, table, args[1], pos)) return false;
  out = pos != PyDict::kAbsent ? table.entries()[pos].value : n == 3 ? args[2] : kNone;
  return true;
}

// The value of str key k (text, its payload) in d into out, when there is
// one; true. Past the first cell, and over the whole sequence:
[[gnu::noinline]] bool str_get_rest(const Heap& heap, const PyDict& d, const StrObject& text, Value k, Value& out) {
  if (const DictEntry* e = str_entry_rest(heap, d, text, k)) out = e->value;
  return true;
}

[[gnu::noinline]] bool str_get_long(const Heap& heap, const PyDict& d, const StrObject& text, Value k, Value& out) {
  if (const DictEntry* e = str_entry_long(heap, d, text, k)) out = e->value;
  return true;
}

// The same with the first cell tried in place (str_first_cell).
[[gnu::noinline]] bool str_get(const Heap& heap, const PyDict& d, const StrObject& text, Value k, Value& out) {
  return str_first_cell(
      heap, d, text, k,
      [&out](const DictEntry& e) {
        out = e.value;
        return true;
      },
      [] { return true; }, [&] { return str_get_rest(heap, d, text, k, out); },
      [&] { return str_get_long(heap, d, text, k, out); });
}

// dict_get_plain for a str key args[1] (checked).
[[gnu::noinline]] bool dict_get_str(const Heap& heap, const Value* args, size_t n, Value& out) {
  const Value k = args[1];
  out = n == 3 ? args[2] : kNone;
  return str_get(heap, heap.slot_unchecked(args[0].as_ref()).dict(), heap.slot_unchecked(k.as_ref()).str(), k, out);
}

[[gnu::noinline]] bool set_add_quick(Heap& heap, const Value* args, size_t n, Value& out) {
  if (n != 2 || !heap.is_kind(args[0], ObjectKind::Set)) return false;
  if (!store_plain_in(heap, heap.get_mut(args[0]).dict(), args[1], kNone)) return false;
  out = kNone;
  return true;
}

[[gnu::noinline]] bool list_append_quick(Vm& vm, const Value* args, size_t n, Value& out) {
  if (n != 2 || !vm.heap.is_kind(args[0], ObjectKind::List)) return false;
  vm.list_append(args[0], args[1]);
  out = kNone;
  return true;
}

}  // namespace

bool quick_native_call(Vm& vm, NativeQuick which, const Value* args, size_t n, Value& out) {
  switch (which) {
    case NativeQuick::DictGet:
      // Live values' slots are in range.
      if ((n != 2 && n != 3) || !args[0].is_ref() || !vm.heap.slot_unchecked(args[0].as_ref()).is(ObjectKind::Dict))
        return false;
      if (args[1].is_ref() && vm.heap.slot_unchecked(args[1].as_ref()).is(ObjectKind::Str))
        return dict_get_str(vm.heap, args, n, out);
      return dict_get_plain(vm.heap, args, n, out);
    case NativeQuick::SetAdd: return set_add_quick(vm.heap, args, n, out);
    case NativeQuick::ListAppend: return list_append_quick(vm, args, n, out);
    case NativeQuick::None: break;
  }
  return false;
}

bool Vm::dict_store_plain(Value container, Value key, Value value) { return store_plain(heap, container, key, value); }

VmResult Vm::dict_merge(Value target, Value source) {
  if (!heap.is_kind(source, ObjectKind::Dict)) {
    std::expected<std::vector<std::pair<Value, Value>>, Value> pairs = mapping_pairs(source);
    if (!pairs) return VmResult::err(pairs.error());
    return dict_store_pairs(*this, target, pairs->size(), [&](size_t i) { return (*pairs)[i]; });
  }
  // Entries of the source dict, removed ones included; the source cannot
  // change while only plain keys are stored.
  size_t n = heap.get(source).dict().entries().size();
  presize_if_empty(heap, target, heap.get(source).dict().len());
  return dict_store_pairs(*this, target, n, [&](size_t i) {
    const DictEntry& e = heap.get(source).dict().entries()[i];
    return std::pair{e.key, e.value};
  });
}

VmResult Vm::dict_set_item(Value container, Value key, Value value) {
  if (store_plain(heap, container, key, value)) return VmResult::ok(kNone);
  if (!container.is_ref() || !is_container(heap.get(container).kind())) return VmResult::ok(kNone);
  std::expected<uint64_t, Value> h = hash_key(container, key);
  if (!h) return VmResult::err(h.error());
  // A user __hash__ runs once per store, as for a look-up.
  DictFound f = dict_find_hashed(container, key, *h);
  if (f.kind == DictFound::Error) return VmResult::err(f.value);
  PyDict& table = heap.get_mut(container).dict();
  if (f.kind == DictFound::Found) {
    table.bump_version();
    table.entries()[f.pos].value = value;
  } else {
    (void)table.insert_hashed(heap, *h, key, value);
  }
  return VmResult::ok(kNone);
}

DictFound Vm::dict_remove(Value container, Value key) {
  DictFound f = dict_find(container, key);
  if (f.kind != DictFound::Found) return f;
  PyDict& table = heap.get_mut(container).dict();
  table.bump_version();
  f.value = table.entries()[f.pos].value;
  table.remove_at(f.pos);
  return f;
}

}  // namespace tessaran
