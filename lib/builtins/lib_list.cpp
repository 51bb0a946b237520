// The methods of list (index and count also serve tuple) and the stable sort
// behind list.sort and sorted.
//
// Invariant: no reference into a list's item vector is held across anything
// that may run script code (equality, __index__, key functions, <): such code
// may grow, shrink or clear the list, so scans run over a rooted copy of the
// items and every write re-reads the live vector and its length. A scan's
// items that compare without the protocol are read in place first: no code
// runs there, and the copy is made only from the first item that needs it.
#include "lib/builtins/lib_list.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <fmt/format.h>

#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/ops.h"
#include "vm/plain_eq.h"
#include "vm/repeat_call.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// The receiver of a list method, else the missing-argument or descriptor
// TypeError under the method's name.
std::expected<Value, Value> expect_list_receiver(Vm& vm, std::span<const Value> args, std::string_view name) {
  if (auto e = check_receiver(vm, args, name, ObjectKind::List, "list")) return std::unexpected(*e);
  return args[0];
}

std::vector<Value>& items_of(Vm& vm, Value list) { return vm.heap.get_mut(list).list_items(); }

// Sameness first (the same word, so a NaN matches itself), then plain items
// without the protocol, then == by truth.
std::expected<bool, Value> item_matches(Vm& vm, Value item, Value x) {
  if (PlainEq e = plain_item_equal(vm.heap, item, x); e != PlainEq::Unknown) return e == PlainEq::Equal;
  VmResult eq = vm.compare(uint32_t(CompareOpIndex::Equal), item, x);
  if (eq.is_err()) return std::unexpected(eq.value);
  if (eq.value.is_bool()) return eq.value.as_bool();  // its own truth
  TempRoots roots(vm.temp_roots);
  roots.push(eq.value);
  VmResult t = vm.truth(eq.value);
  if (t.is_err()) return std::unexpected(t.value);
  return t.value.is_true();
}

// The items of a list or tuple receiver (none for any other value), copied
// so that a scan survives changes made by user __eq__ methods.
std::vector<Value> scan_copy(Vm& vm, Value receiver) {
  if (vm.heap.is_kind(receiver, ObjectKind::List) || vm.heap.is_kind(receiver, ObjectKind::Tuple))
    return vm.heap.get(receiver).items();
  return {};
}

// How plain_scan stopped.
enum class Scan : uint8_t { Found, End, Protocol };

// The receiver's live items scanned from `at` (up to end) while every
// comparison with x is decided without the protocol: no script code runs, so
// the items need no copy. Stops at the first equal item (Found; with
// equal_count, equal items are counted instead), at end (End), or at the
// first item that needs the full protocol (Protocol); `at` is where it
// stopped. Each decided pair is what item_matches would give.
Scan plain_scan(Vm& vm, Value receiver, Value x, size_t& at, size_t end, int64_t* equal_count = nullptr) {
  if (!vm.heap.is_kind(receiver, ObjectKind::List) && !vm.heap.is_kind(receiver, ObjectKind::Tuple))
    return Scan::Protocol;
  const std::span<const Value> items = vm.heap.get(receiver).items_now();
  end = std::min(end, items.size());
  for (; at < end; ++at) {
    const PlainEq e = plain_item_equal(vm.heap, items[at], x);
    if (e == PlainEq::Unknown) return Scan::Protocol;
    if (e == PlainEq::Equal) {
      if (!equal_count) return Scan::Found;
      ++*equal_count;
    }
  }
  return Scan::End;
}

VmResult err(Value e) { return VmResult::err(e); }

Value type_error(Vm& vm, std::string message) { return vm.new_error(ExceptionClass::type_error, message); }

// --- the sort ---------------------------------------------------------------

constexpr size_t kInsertionThreshold = 12;

struct SortState {
  Vm& vm;
  std::span<const Value> keys;
  bool reverse;
  Value error = Value::undef();  // the first exception; then no more comparisons

  // Whether the entry that came later in the input goes before the earlier one.
  bool later_goes_first(size_t later, size_t earlier) {
    if (!error.is_undef()) return false;
    Value a = keys[later], b = keys[earlier];
    if (reverse) std::swap(a, b);
    VmResult lt = vm.compare(uint32_t(CompareOpIndex::Less), a, b);
    if (lt.is_err()) {
      error = lt.value;
      return false;
    }
    if (lt.value.is_bool()) return lt.value.as_bool();  // its own truth
    TempRoots roots(vm.temp_roots);
    roots.push(lt.value);
    VmResult t = vm.truth(lt.value);
    if (t.is_err()) {
      error = t.value;
      return false;
    }
    return t.value.is_true();
  }
};

void merge_sort_indices(SortState& s, std::span<size_t> part, std::span<size_t> scratch) {
  size_t n = part.size();
  if (n < 2) return;
  if (n <= kInsertionThreshold) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = i; j > 0 && s.later_goes_first(part[j], part[j - 1]); --j) std::swap(part[j], part[j - 1]);
    }
    return;
  }
  size_t half = n / 2;
  merge_sort_indices(s, part.first(half), scratch.first(half));
  merge_sort_indices(s, part.subspan(half), scratch.subspan(half));
  size_t l = 0, r = half, out = 0;
  while (l < half && r < n) {
    if (s.later_goes_first(part[r], part[l])) scratch[out++] = part[r++];
    else scratch[out++] = part[l++];
  }
  while (l < half) scratch[out++] = part[l++];
  while (r < n) scratch[out++] = part[r++];
  std::copy(scratch.begin(), scratch.begin() + ptrdiff_t(n), part.begin());
}

// Sorts the key indices in perm stably by less; reversed, equal keys still
// keep their order (as sort(reverse=True) does).
template <class Less>
void stable_sort_perm(std::vector<size_t>& perm, bool reverse, Less less) {
  if (reverse) std::stable_sort(perm.begin(), perm.end(), [&](size_t a, size_t b) { return less(b, a); });
  else std::stable_sort(perm.begin(), perm.end(), less);
}

template <class T>
void stable_sort_by(const std::vector<T>& vals, bool reverse, std::vector<size_t>& perm) {
  stable_sort_perm(perm, reverse, [&](size_t a, size_t b) { return vals[a] < vals[b]; });
}

// A str key with its first 8 bytes as a big-endian word (zero-padded): two
// words that differ order the strs as their bytes do, so most comparisons
// need no memcmp.
// The first 8 bytes of t as a big-endian word, zero-padded.
uint64_t str_prefix(std::string_view t) {
  if (t.size() >= 8) {
    uint64_t w;
    std::memcpy(&w, t.data(), 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
  }
  uint64_t w = 0;
  for (size_t i = 0; i < t.size(); ++i) w |= uint64_t(uint8_t(t[i])) << (56 - 8 * i);
  return w;
}

struct StrKey {
  uint64_t prefix;
  std::string_view text;

  explicit StrKey(std::string_view t = {}) : prefix(str_prefix(t)), text(t) {}
  bool operator==(const StrKey& o) const {
    return prefix == o.prefix && text.size() == o.text.size() && (text.size() <= 8 || text == o.text);
  }
  bool operator<(const StrKey& o) const {
    if (prefix != o.prefix) return prefix < o.prefix;
    // Equal first 8 bytes (or fewer, zero-padded): within them only a
    // length can differ.
    if (text.size() <= 8 && o.text.size() <= 8) return text.size() < o.text.size();
    return text < o.text;
  }
};

// A tuple key's item as a number or a str; a NaN, or anything else, is
// not plain.
struct PlainItem {
  bool is_str;
  double num;
  StrKey text;
};

bool plain_item(const Heap& heap, Value v, PlainItem& out) {
  if (v.is_small_int() || v.is_double()) {
    out.is_str = false;
    out.num = v.is_double() ? v.as_double() : double(v.as_small_int());
    return out.num == out.num;
  }
  if (!v.is_ref() || !heap.get(v).is(ObjectKind::Str)) return false;
  out.is_str = true;
  out.text = StrKey(heap.get(v).str().view());
  return true;
}

// Tuple keys of one length whose items are plain, each position all
// numbers or all strs: ordered item by item as tuple `<` would, the first
// unequal pair deciding (equal tuples keep their order).
bool plain_tuple_sort(const Heap& heap, std::span<const Value> keys, bool reverse, std::vector<size_t>& perm) {
  const size_t n = keys.size();
  const size_t len = heap.get(keys[0]).items().size();
  if (len == 0 || len > 8) return false;
  std::vector<PlainItem> items(n * len);
  for (size_t i = 0; i < n; ++i) {
    if (!keys[i].is_ref() || !heap.get(keys[i]).is(ObjectKind::Tuple)) return false;
    const SeqItems t = heap.get(keys[i]).items();
    if (t.size() != len) return false;
    for (size_t j = 0; j < len; ++j) {
      PlainItem& it = items[i * len + j];
      if (!plain_item(heap, t[j], it) || it.is_str != items[j].is_str) return false;
    }
  }
  auto less = [&](size_t a, size_t b) {
    const PlainItem* p = &items[a * len];
    const PlainItem* q = &items[b * len];
    for (size_t j = 0; j < len; ++j) {
      if (p[j].is_str) {
        if (p[j].text != q[j].text) return p[j].text < q[j].text;
      } else if (p[j].num != q[j].num) {
        return p[j].num < q[j].num;
      }
    }
    return false;
  };
  stable_sort_perm(perm, reverse, less);
  return true;
}

// Keys all of one plain kind (small ints; floats and small ints without a
// NaN; strs; tuples of those) order with no script code and no allocation
// on the heap, so they are sorted by their unboxed values, stably, as `<`
// would order them. False (perm untouched) for any other mix.
bool plain_key_sort(const Heap& heap, std::span<const Value> keys, bool reverse, std::vector<size_t>& perm) {
  const size_t n = keys.size();
  if (n < 2) return true;
  if (keys[0].is_small_int() || keys[0].is_double()) {
    bool all_int = true;
    for (Value k : keys) {
      if (k.is_small_int()) continue;
      if (!k.is_double() || std::isnan(k.as_double())) return false;
      all_int = false;
    }
    if (all_int) {
      std::vector<int32_t> vals(n);
      for (size_t i = 0; i < n; ++i) vals[i] = keys[i].as_small_int();
      stable_sort_by(vals, reverse, perm);
    } else {
      // A small int converts to a double exactly.
      std::vector<double> vals(n);
      for (size_t i = 0; i < n; ++i) vals[i] = keys[i].is_double() ? keys[i].as_double() : double(keys[i].as_small_int());
      stable_sort_by(vals, reverse, perm);
    }
    return true;
  }
  if (keys[0].is_ref() && heap.get(keys[0]).is(ObjectKind::Tuple)) return plain_tuple_sort(heap, keys, reverse, perm);
  std::vector<StrKey> vals(n);
  for (size_t i = 0; i < n; ++i) {
    if (!keys[i].is_ref() || !heap.get(keys[i]).is(ObjectKind::Str)) return false;
    vals[i] = StrKey(heap.get(keys[i]).str().view());  // byte order is code point order
  }
  stable_sort_by(vals, reverse, perm);
  return true;
}

constexpr size_t kSmallPlainSort = 16;

// Insertion sort of a few keys with their items, stable (reversed, equal
// keys keep their order), as the general sort would order them.
template <class K>
void insertion_sort_keyed(K* keys, Value* items, size_t n, bool reverse) {
  for (size_t i = 1; i < n; ++i) {
    const K k = keys[i];
    const Value v = items[i];
    size_t j = i;
    for (; j > 0 && (reverse ? keys[j - 1] < k : k < keys[j - 1]); --j) {
      keys[j] = keys[j - 1];
      items[j] = items[j - 1];
    }
    keys[j] = k;
    items[j] = v;
  }
}

// A short list of plain items (numbers without a NaN, or strs) sorted
// without a key function: ordered in place by their unboxed values, with
// no allocation (sorted() of a word's letters). False, the list untouched,
// for anything else.
bool small_plain_sort(Heap& heap, std::vector<Value>& items, bool reverse) {
  const size_t n = items.size();
  if (n > kSmallPlainSort) return false;
  if (n < 2) return true;
  Value* vals = items.data();
  if (vals[0].is_small_int() || vals[0].is_double()) {
    double keys[kSmallPlainSort];
    for (size_t i = 0; i < n; ++i) {
      const Value v = vals[i];
      if (v.is_small_int()) keys[i] = double(v.as_small_int());
      else if (v.is_double() && !std::isnan(v.as_double())) keys[i] = v.as_double();
      else return false;
    }
    insertion_sort_keyed(keys, vals, n, reverse);
  } else {
    // Keys built only once every item is known to be a str.
    for (size_t i = 0; i < n; ++i)
      if (!vals[i].is_ref() || !heap.get(vals[i]).is(ObjectKind::Str)) return false;
    alignas(StrKey) unsigned char room[kSmallPlainSort * sizeof(StrKey)];
    StrKey* keys = reinterpret_cast<StrKey*>(room);
    for (size_t i = 0; i < n; ++i) new (&keys[i]) StrKey(heap.get(vals[i]).str().view());
    insertion_sort_keyed(keys, vals, n, reverse);
  }
  return true;
}

}  // namespace

VmResult sort_list(Vm& vm, Value list, Value key, bool reverse) {
  if (!vm.heap.is_kind(list, ObjectKind::List)) return err(type_error(vm, "sort on a non-list"));
  // Plain items order without script code: nothing can see the list meanwhile.
  if (key.is_none() && small_plain_sort(vm.heap, items_of(vm, list), reverse)) return VmResult::ok(kNone);
  TempRoots roots(vm.temp_roots);
  // The snapshot is rooted: user code may drop items from the list itself.
  std::vector<Value> snapshot = vm.heap.get(list).items();
  roots.push(snapshot.begin(), snapshot.end());
  size_t n = snapshot.size();
  Value key_list = Value::undef();
  if (!key.is_none()) {
    key_list = vm.new_list({});
    roots.push(key_list);
    items_of(vm, key_list).reserve(n);
    RepeatCall call_key(vm, key);
    for (size_t i = 0; i < n; ++i) {
      VmResult k = call_key(snapshot[i]);
      if (k.is_err()) return k;
      items_of(vm, key_list).push_back(k.value);
    }
  }
  std::vector<size_t> perm(n);
  for (size_t i = 0; i < n; ++i) perm[i] = i;
  // The key list is reachable only from here, so its vector stays put.
  std::span<const Value> keys = key_list.is_undef() ? std::span<const Value>(snapshot)
                                                    : std::span<const Value>(vm.heap.get(key_list).items());
  if (!plain_key_sort(vm.heap, keys, reverse, perm)) {
    SortState state{vm, keys, reverse};
    std::vector<size_t> scratch(n);
    merge_sort_indices(state, perm, scratch);
    if (!state.error.is_undef()) return err(state.error);
  }
  // Written over the list's own array (the snapshot is apart from it): no
  // new array to allocate and fill twice.
  std::vector<Value>& out = items_of(vm, list);
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = snapshot[perm[i]];
  return VmResult::ok(kNone);
}

namespace {

// append's refusals, out of the common path's way.
[[gnu::noinline]] VmResult list_append_rest(Vm& vm, std::span<const Value> args) {
  auto self = expect_list_receiver(vm, args, "append");
  if (!self) return err(self.error());
  auto x = required_arg(vm, args, 1, "append");
  if (!x) return err(x.error());
  vm.list_append(*self, *x);
  return VmResult::ok(kNone);
}

}  // namespace

VmResult m_list_append(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (args.size() == 2 && vm.heap.is_kind(args[0], ObjectKind::List)) [[likely]] {
    vm.list_append(args[0], args[1]);
    return VmResult::ok(kNone);
  }
  return list_append_rest(vm, args);
}

VmResult m_list_extend(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto self = expect_list_receiver(vm, args, "extend");
  if (!self) return err(self.error());
  auto src = required_arg(vm, args, 1, "extend");
  if (!src) return err(src.error());
  // Collected first, so extending a list with itself doubles it.
  VmResult got = vm.collect_iterable(*src);
  if (got.is_err()) return got;
  const SeqItems more = vm.heap.get(got.value).items();
  std::vector<Value>& items = items_of(vm, *self);
  items.insert(items.end(), more.begin(), more.end());
  return VmResult::ok(kNone);
}

VmResult m_list_insert(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // A small int index, the usual call: no __index__ to run, nothing else
  // to check past the kind.
  if (args.size() == 3 && args[1].is_small_int() && vm.heap.is_kind(args[0], ObjectKind::List)) [[likely]] {
    std::vector<Value>& items = items_of(vm, args[0]);
    const int64_t n = int64_t(items.size());
    int64_t i = args[1].as_small_int();
    if (i < 0) i = std::max<int64_t>(i + n, 0);
    if (i > n) i = n;
    items.insert(items.begin() + i, args[2]);
    return VmResult::ok(kNone);
  }
  auto self = expect_list_receiver(vm, args, "insert");
  if (!self) return err(self.error());
  if (auto e = check_min_args(vm, "insert", args, 3)) return err(*e);
  const Value item = args[2];  // before __index__ may run and move the caller's stack
  auto index = vm.expect_int(args[1], "index");
  if (!index) return err(index.error());
  // The length is read after __index__ may have changed it.
  std::vector<Value>& items = items_of(vm, *self);
  int64_t n = int64_t(items.size());
  int64_t i = *index;
  if (i < 0) i = std::max<int64_t>(i + n, 0);
  if (i > n) i = n;
  items.insert(items.begin() + i, item);
  return VmResult::ok(kNone);
}

VmResult m_list_pop(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // pop() of the last item, the usual call: nothing to check past the kind.
  if (args.size() == 1 && vm.heap.is_kind(args[0], ObjectKind::List)) [[likely]] {
    std::vector<Value>& items = items_of(vm, args[0]);
    if (!items.empty()) [[likely]] {
      const Value item = items.back();
      items.pop_back();
      return VmResult::ok(item);
    }
  }
  // pop(i) of a small int in range (a queue's pop(0)); the rest below.
  if (args.size() == 2 && args[1].is_small_int() && vm.heap.is_kind(args[0], ObjectKind::List)) {
    std::vector<Value>& items = items_of(vm, args[0]);
    const int64_t n = int64_t(items.size());
    int64_t i = args[1].as_small_int();
    if (i < 0) i += n;
    if (i >= 0 && i < n) {
      const Value item = items[size_t(i)];
      items.erase(items.begin() + i);
      return VmResult::ok(item);
    }
  }
  auto self = expect_list_receiver(vm, args, "pop");
  if (!self) return err(self.error());
  if (items_of(vm, *self).empty()) return err(vm.new_error(ExceptionClass::index_error, "pop from empty list"));
  int64_t i = -1;
  if (args.size() > 1 && !args[1].is_none()) {
    auto index = vm.expect_int(args[1], "index");
    if (!index) return err(index.error());
    i = *index;
  }
  std::vector<Value>& items = items_of(vm, *self);
  int64_t n = int64_t(items.size());
  if (i < 0) i += n;
  if (i < 0 || i >= n) return err(vm.new_error(ExceptionClass::index_error, "pop index out of range"));
  Value item = items[size_t(i)];
  items.erase(items.begin() + i);
  return VmResult::ok(item);
}

VmResult m_list_remove(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto self = expect_list_receiver(vm, args, "remove");
  if (!self) return err(self.error());
  auto x = required_arg(vm, args, 1, "remove");
  if (!x) return err(x.error());
  // Plain items first, in place; the copy only from the first that is not.
  size_t first = 0;
  const Scan scan = plain_scan(vm, *self, *x, first, SIZE_MAX);
  if (scan == Scan::Found) {
    std::vector<Value>& items = items_of(vm, *self);
    items.erase(items.begin() + ptrdiff_t(first));
    return VmResult::ok(kNone);
  }
  TempRoots roots(vm.temp_roots);
  std::vector<Value> copy;
  if (scan == Scan::Protocol) copy = scan_copy(vm, *self);
  roots.push(copy.begin(), copy.end());
  for (size_t i = first; i < copy.size(); ++i) {
    auto m = item_matches(vm, copy[i], *x);
    if (!m) return err(m.error());
    if (!*m) continue;
    std::vector<Value>& items = items_of(vm, *self);
    if (items.size() > i) items.erase(items.begin() + ptrdiff_t(i));
    return VmResult::ok(kNone);
  }
  return err(vm.new_error(ExceptionClass::value_error, "list.remove(x): x not in list"));
}

VmResult m_list_index(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto self = required_arg(vm, args, 0, "index");
  if (!self) return err(self.error());
  auto x = required_arg(vm, args, 1, "index");
  if (!x) return err(x.error());
  std::optional<int64_t> start, stop;
  if (args.size() > 2 && !args[2].is_none()) {
    auto s = vm.expect_int(args[2], "start");
    if (!s) return err(s.error());
    start = *s;
  }
  if (args.size() > 3 && !args[3].is_none()) {
    auto s = vm.expect_int(args[3], "stop");
    if (!s) return err(s.error());
    stop = *s;
  }
  const bool seq = vm.heap.is_kind(*self, ObjectKind::List) || vm.heap.is_kind(*self, ObjectKind::Tuple);
  const int64_t n = seq ? int64_t(vm.heap.get(*self).items_now().size()) : 0;
  // Both bounds as slice bounds: negative ones count from the end.
  int64_t from = start.value_or(0);
  if (from < 0) from = std::max<int64_t>(from + n, 0);
  int64_t to = stop.value_or(n);
  if (to < 0) to = std::max<int64_t>(to + n, 0);
  to = std::min(to, n);
  // Plain items first, in place; the copy only from the first that is not.
  size_t at = size_t(std::min(from, to));
  const Scan scan = plain_scan(vm, *self, *x, at, size_t(to));
  if (scan == Scan::Found) return VmResult::ok(vm.new_int(int64_t(at)));
  from = std::max(from, int64_t(at));
  TempRoots roots(vm.temp_roots);
  std::vector<Value> copy;
  if (scan == Scan::Protocol) copy = scan_copy(vm, *self);
  roots.push(copy.begin(), copy.end());
  for (int64_t i = from; i < to && size_t(i) < copy.size(); ++i) {
    auto m = item_matches(vm, copy[size_t(i)], *x);
    if (!m) return err(m.error());
    if (*m) return VmResult::ok(vm.new_int(i));
  }
  auto text = vm.repr(*x);
  if (!text) return err(text.error());
  return err(vm.new_error(ExceptionClass::value_error, fmt::format("{} is not in list", *text)));
}

VmResult m_list_count(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto self = required_arg(vm, args, 0, "count");
  if (!self) return err(self.error());
  auto x = required_arg(vm, args, 1, "count");
  if (!x) return err(x.error());
  // Plain items counted in place; the copy only from the first that is not.
  int64_t count = 0;
  size_t at = 0;
  if (plain_scan(vm, *self, *x, at, SIZE_MAX, &count) != Scan::Protocol) return VmResult::ok(vm.new_int(count));
  TempRoots roots(vm.temp_roots);
  std::vector<Value> copy = scan_copy(vm, *self);
  roots.push(copy.begin(), copy.end());
  for (size_t i = at; i < copy.size(); ++i) {
    auto m = item_matches(vm, copy[i], *x);
    if (!m) return err(m.error());
    count += *m;
  }
  return VmResult::ok(vm.new_int(count));
}

VmResult m_list_clear(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto self = expect_list_receiver(vm, args, "clear");
  if (!self) return err(self.error());
  items_of(vm, *self).clear();
  return VmResult::ok(kNone);
}

VmResult m_list_copy(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto self = expect_list_receiver(vm, args, "copy");
  if (!self) return err(self.error());
  std::vector<Value> items = vm.heap.get(*self).items();
  return VmResult::ok(vm.new_list(std::move(items)));
}

VmResult m_list_reverse(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  auto self = expect_list_receiver(vm, args, "reverse");
  if (!self) return err(self.error());
  std::vector<Value>& items = items_of(vm, *self);
  std::reverse(items.begin(), items.end());
  return VmResult::ok(kNone);
}

VmResult m_list_sort(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  auto self = expect_list_receiver(vm, args, "sort");
  if (!self) return err(self.error());
  Value key = find_kwarg(vm, kwargs, "key").value_or(kNone);
  bool reverse = false;
  if (std::optional<Value> r = find_kwarg(vm, kwargs, "reverse")) {
    VmResult t = vm.truth(*r);
    if (t.is_err()) return t;
    reverse = t.value.is_true();
  }
  return sort_list(vm, *self, key, reverse);
}

}  // namespace tessaran
