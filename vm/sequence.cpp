// Containers and subscripts: len(), `in`, x[k], x[k] = v and del x[k] on the
// built-in sequences, ranges and dicts, with special methods for instances.
//
// Script code (__index__, __eq__, __iter__, user methods) can run in the
// middle of an operation and change the container, so lengths are read again
// after it ran and no heap reference is held across it.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "vm/engine.h"
#include "vm/ops.h"
#include "vm/plain_eq.h"
#include "vm/subscr.h"
#include "vm/unicode.h"
#include "vm/js_host.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

using i128 = __int128;

int64_t clamp64(i128 v) { return v > kMax ? kMax : v < kMin ? kMin : int64_t(v); }

bool is_seq(ObjectKind k) {
  return k == ObjectKind::Str || k == ObjectKind::List || k == ObjectKind::Tuple ||
         k == ObjectKind::Bytes || k == ObjectKind::ByteArray;
}

bool is_special_kind(ObjectKind k) {
  return k == ObjectKind::Instance || k == ObjectKind::Exception || k == ObjectKind::ReactiveNode;
}

Value index_error(Vm& vm, Value container) {
  ObjectKind k = container.is_ref() ? vm.heap.get(container).kind() : ObjectKind::Free;
  switch (k) {
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: return vm.new_error(ExceptionClass::index_error, "index out of range");
    case ObjectKind::Str: return vm.new_error(ExceptionClass::index_error, "string index out of range");
    case ObjectKind::Range:
      return vm.new_error(ExceptionClass::index_error, "range object index out of range");
    default:
      return vm.new_error(ExceptionClass::index_error,
                          fmt::format("{} index out of range", vm.type_name(container)));
  }
}

Value type_error(Vm& vm, std::string message) {
  return vm.new_error(ExceptionClass::type_error, message);
}

// The integer of an index: an int, bool, or an instance's __index__ result.
std::expected<int64_t, Value> index_int(Vm& vm, Value index, Value container) {
  if (std::optional<int64_t> i = vm.as_i64(index)) return *i;
  if (vm.heap.is_kind(index, ObjectKind::Instance) && vm.hooks.call_index) {
    VmResult r = vm.hooks.call_index(vm, index);
    if (r.is_err()) return std::unexpected(r.value);
    if (!r.value.is_undef())
      if (std::optional<int64_t> i = vm.as_i64(r.value)) return *i;
  }
  return std::unexpected(type_error(vm, fmt::format("{} indices must be integers or slices, not {}",
                                                    vm.type_name(container), vm.type_name(index))));
}

// item == x for `in`: the same word, or the truth of the comparison. Both
// stay rooted while script code may run.
std::expected<bool, Value> item_matches(Vm& vm, Value item, Value x) {
  if (item == x) return true;
  size_t mark = vm.temp_roots.size();
  vm.temp_roots.push_back(item);
  vm.temp_roots.push_back(x);
  VmResult eq = vm.compare(uint32_t(CompareOpIndex::Equal), item, x);
  if (eq.is_ok()) {
    vm.temp_roots.push_back(eq.value);
    eq = vm.truth(eq.value);
  }
  vm.temp_roots.resize(mark);
  if (eq.is_err()) return std::unexpected(eq.value);
  return eq.value.is_bool() && eq.value.as_bool();
}

VmResult bool_result(bool b) { return VmResult::ok(Value::boolean(b)); }

VmResult err(Value e) { return VmResult::err(e); }

// The one-character str at character i of a str.
Value char_str(Vm& vm, const StrObject& s, uint64_t i) {
  const std::string_view text = s.view();
  if (s.ascii) return vm.new_str_counted(text.substr(size_t(i), 1), true, 1);
  // The character's bytes as they stand: its lead byte gives their number.
  const size_t p = s.byte_offset(i);
  const uint8_t lead = uint8_t(text[p]);
  const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return vm.new_str_counted(text.substr(p, n), n == 1, 1);
}

// list[s] of the list whose items start at `items`, with s resolved and
// clamped against its length: one array of the slice's size, filled in one
// copy. Allocation never moves an item array that is not its own.
TESSARAN_HOT Value list_slice(Heap& heap, const Value* items, const ResolvedSlice& s) {
  if (s.step == 1) {
    const int64_t n = s.stop - s.start;
    return heap.alloc_list_of(items + s.start, n > 0 ? size_t(n) : 0);
  }
  if (s.step == -1) {
    // Reversed (a[::-1], a[k::-1]): one copy with no room checks per item.
    const int64_t n = s.start - s.stop;
    if (n <= 1) return n == 1 ? heap.alloc_list_of(items + s.start, 1) : heap.alloc_list_of(nullptr, 0);
    const Value* last = items + s.start + 1;
    return heap.alloc_list(size_t(n), [last, n](std::vector<Value>& to) {
      to.assign(std::make_reverse_iterator(last), std::make_reverse_iterator(last - n));
    });
  }
  const size_t n = size_t(slice_count(s));
  return heap.alloc_list_of(n ? items + s.start : nullptr, n, n <= 1 ? 1 : ptrdiff_t(s.step));
}

// c[s] for a str, list, tuple, bytes or bytearray, with s resolved and
// clamped against its current length. Runs no script code and cannot raise.
Value slice_of(Vm& vm, Value c, ObjectKind kind, const ResolvedSlice& s) {
  const HeapObject& o = vm.heap.get(c);
  if (kind == ObjectKind::Str) {
    const StrObject& so = o.str();
    if (s.step == 1) {
      int64_t end = std::max(s.start, s.stop);
      auto [b, e] = so.char_range(uint32_t(s.start), uint32_t(end));
      // Heap slots never move, so the source's bytes stay put while the
      // result is made. Its count is the bounds' difference, and it is
      // ASCII when that is its byte length: nothing is scanned again.
      const uint32_t count = uint32_t(end - s.start);
      return vm.new_str_counted(so.view().substr(b, e - b), e - b == count, count);
    }
    if (so.ascii) {
      // One byte per character: gathered straight into the new str.
      const int64_t count = slice_count(s);
      if (count <= 1) return vm.new_str(count ? so.view().substr(size_t(s.start), 1) : std::string_view());
      const size_t n = size_t(count);
      const char* src = so.data();
      const int64_t start = s.start, step = s.step;
      vm.heap.charge_bytes(n);
      return vm.heap.alloc_str([&](StrObject& out) {
        out.assign_pieces(n, [&](char* d) {
          for (size_t k = 0; k < n; ++k) d[k] = src[start + int64_t(k) * step];
        }, true, n);
      });
    }
    std::vector<int64_t> pos = slice_positions(s.start, s.stop, s.step);
    std::vector<char32_t> cps = decode_chars(so.view());
    return vm.new_str_owned(gather_chars(pos, cps));
  }
  if (kind == ObjectKind::List || kind == ObjectKind::Tuple) {
    const int64_t count = s.step == 1    ? std::max<int64_t>(s.stop - s.start, 0)
                          : s.step == -1 ? std::max<int64_t>(s.start - s.stop, 0)
                                         : slice_count(s);
    const size_t n = count > 0 ? size_t(count) : 0;
    // Allocation never moves an item array that is not its own.
    const Value* src = n != 0 ? o.items_now().data() + s.start : nullptr;
    if (kind == ObjectKind::Tuple) {
      if (s.step == 1 || n <= 1) return vm.new_tuple_of(src, n);
      return vm.new_tuple(gather_slice<Value>(o.items(), s));
    }
    return list_slice(vm.heap, o.items_now().data(), s);
  }
  std::vector<uint8_t> bytes = gather_slice<uint8_t>(o.bytes(), s);
  return vm.heap.alloc(HeapObject::make_bytes(std::move(bytes), kind));
}

std::expected<ResolvedSlice, Value> resolve_for(Vm& vm, Value slice, Value c);

VmResult seq_getitem(Vm& vm, Value c, Value k, ObjectKind kind) {
  if (vm.heap.is_kind(k, ObjectKind::Slice)) {
    std::expected<ResolvedSlice, Value> r = resolve_for(vm, k, c);
    if (!r) return err(r.error());
    return VmResult::ok(slice_of(vm, c, kind, *r));
  }
  std::expected<int64_t, Value> i = vm.normalize_index(k, *vm.builtin_len(c), c);
  if (!i) return err(i.error());
  if (*i >= *vm.builtin_len(c)) return err(index_error(vm, c));  // shrunk by __index__
  const HeapObject& o = vm.heap.get(c);
  switch (kind) {
    case ObjectKind::Str: return VmResult::ok(char_str(vm, o.str(), uint64_t(*i)));
    case ObjectKind::List:
    case ObjectKind::Tuple: return VmResult::ok(o.items()[size_t(*i)]);
    default: return VmResult::ok(Value::small_int(o.bytes()[size_t(*i)]));
  }
}

// A slice resolved against n positions; T is wide enough for n (128 bits for
// ranges longer than 64 bits).
template <typename T>
struct Resolved {
  T start = 0, stop = 0;
  int64_t step = 1;
};

// The bounds' integers are taken first (an __index__ may change the
// container), then resolved against the length len() gives.
template <typename T, typename Len>
std::expected<Resolved<T>, Value> resolve_slice(Vm& vm, Value slice, Len len) {
  if (!vm.heap.is_kind(slice, ObjectKind::Slice)) return std::unexpected(type_error(vm, "expected a slice"));
  const SliceObject sl = vm.heap.get(slice).slice();
  Resolved<T> r;
  if (sl.step.is_small_int() && sl.step.as_small_int() != 0) {
    r.step = sl.step.as_small_int();
  } else if (!sl.step.is_none()) {
    std::expected<int64_t, Value> st = vm.expect_int(sl.step, "slice step");
    if (!st) return std::unexpected(st.error());
    if (*st == 0) return std::unexpected(vm.new_error(ExceptionClass::value_error, "slice step cannot be zero"));
    // -INT64_MIN does not exist; both select at most one position.
    r.step = *st == kMin ? -kMax : *st;
  }
  auto integer = [&](Value b, std::string_view name) -> std::expected<std::optional<int64_t>, Value> {
    if (b.is_none()) return std::nullopt;
    if (b.is_small_int()) return b.as_small_int();
    std::expected<int64_t, Value> x = vm.expect_int(b, name);
    if (!x) return std::unexpected(x.error());
    return *x;
  };
  std::expected<std::optional<int64_t>, Value> start = integer(sl.start, "slice start");
  if (!start) return std::unexpected(start.error());
  std::expected<std::optional<int64_t>, Value> stop = integer(sl.stop, "slice stop");
  if (!stop) return std::unexpected(stop.error());
  const T n = len();
  const bool neg = r.step < 0;
  auto bound = [&](std::optional<int64_t> b, T dflt) -> T {
    if (!b) return dflt;
    T v = *b < 0 ? T(*b) + n : T(*b);
    return neg ? std::clamp<T>(v, -1, n - 1) : std::clamp<T>(v, 0, n);
  };
  r.start = bound(*start, neg ? n - 1 : 0);
  r.stop = bound(*stop, neg ? -1 : n);
  return r;
}

// A slice resolved against the length c has once its bounds are known.
std::expected<ResolvedSlice, Value> resolve_for(Vm& vm, Value slice, Value c) {
  auto r = resolve_slice<int64_t>(vm, slice, [&] { return *vm.builtin_len(c); });
  if (!r) return std::unexpected(r.error());
  return ResolvedSlice{r->start, r->stop, r->step};
}

VmResult range_getitem(Vm& vm, Value c, Value k) {
  const RangeObject r = vm.heap.get(c).range();
  const unsigned __int128 len = range_length(r.start, r.stop, r.step);
  if (vm.heap.is_kind(k, ObjectKind::Slice)) {
    // Resolved in 128 bits: a range may be longer than 64 bits.
    auto s = resolve_slice<i128>(vm, k, [len] { return i128(len); });
    if (!s) return err(s.error());
    i128 start = i128(r.start) + i128(s->start) * r.step;
    i128 stop = i128(r.start) + i128(s->stop) * r.step;
    i128 step = i128(s->step) * r.step;
    // A start outside 64 bits only happens for an empty slice.
    if (start != clamp64(start)) start = stop = clamp64(stop);
    return VmResult::ok(vm.new_range(clamp64(start), clamp64(stop), clamp64(step)));
  }
  std::expected<int64_t, Value> i = index_int(vm, k, c);
  if (!i) return err(i.error());
  i128 idx = *i;
  if (idx < 0) idx += i128(len);
  if (idx < 0 || idx >= i128(len)) return err(index_error(vm, c));
  return VmResult::ok(vm.new_int(int64_t(i128(r.start) + idx * r.step)));
}

// x[k] on a class: __class_getitem__ along its own MRO, else the class.
VmResult class_getitem(Vm& vm, Value cls, Value k) {
  Value found = vm.lookup_in_mro(cls, vm.names.class_getitem);
  if (found.is_undef()) return VmResult::ok(cls);
  // Class creation stores a Python __class_getitem__ as a classmethod; the
  // class is passed explicitly, so call the function it wraps.
  if (vm.heap.is_kind(found, ObjectKind::ClassMethod)) found = vm.heap.get(found).wrapped();
  const Value args[2] = {cls, k};
  return vm.call(found, args, {});
}

// list[s] = items with s resolved against the list's length (clamped here);
// false when an extended slice and the items differ in length.
bool assign_slice(std::vector<Value>& list, ResolvedSlice s, std::span<const Value> items) {
  s = clamp_slice(s, int64_t(list.size()));
  if (s.step == 1) {
    const size_t first = size_t(s.start);
    const size_t count = size_t(std::max(s.start, s.stop) - s.start);
    if (count == items.size()) {
      std::copy(items.begin(), items.end(), list.begin() + ptrdiff_t(first));
    } else {
      list.erase(list.begin() + ptrdiff_t(first), list.begin() + ptrdiff_t(first + count));
      list.insert(list.begin() + ptrdiff_t(first), items.begin(), items.end());
    }
    return true;
  }
  if (uint64_t(slice_count(s)) != items.size()) return false;
  // Stepping stops before the position past the last, which may not fit.
  int64_t p = s.start;
  for (size_t j = 0; j < items.size(); ++j) {
    list[size_t(p)] = items[j];
    if (j + 1 < items.size()) p += s.step;
  }
  return true;
}

Value extended_size_error(Vm& vm, size_t items, int64_t slots) {
  return vm.new_error(ExceptionClass::value_error,
                      fmt::format("attempt to assign sequence of size {} to extended slice of size {}", items,
                                  slots));
}

VmResult list_setslice(Vm& vm, Value c, Value k, Value v) {
  std::expected<ResolvedSlice, Value> r = resolve_for(vm, k, c);
  if (!r) return err(r.error());
  std::vector<Value> items;
  if (vm.heap.is_kind(v, ObjectKind::List) || vm.heap.is_kind(v, ObjectKind::Tuple)) {
    items = vm.heap.get(v).items();  // a copy: v may be the list itself
  } else {
    VmResult got = vm.collect_iterable(v);
    if (got.is_err()) return got;
    // No script code runs from here on, so the collected items need no root.
    items = std::move(vm.heap.get_mut(got.value).list_items());
  }
  // Collecting may have run script code that changed the list's length.
  std::vector<Value>& list = vm.heap.get_mut(c).list_items();
  if (!assign_slice(list, *r, items))
    return err(extended_size_error(vm, items.size(), slice_count(clamp_slice(*r, int64_t(list.size())))));
  return VmResult::ok(Value::none());
}

// Bounds of None or small ints resolved against n as resolve_slice does;
// false for anything else (which may raise or run __index__).
TESSARAN_HOT bool resolve_small(Value start, Value stop, Value step, int64_t n, ResolvedSlice& out) {
  int64_t st = 1;
  if (!step.is_none()) {
    if (!step.is_small_int() || step.as_small_int() == 0) return false;
    st = step.as_small_int();
  }
  const bool neg = st < 0;
  auto bound = [&](Value b, int64_t dflt, int64_t& to) {
    if (b.is_none()) {
      to = dflt;
      return true;
    }
    if (!b.is_small_int()) return false;
    int64_t v = b.as_small_int();
    if (v < 0) v += n;
    to = neg ? std::clamp<int64_t>(v, -1, n - 1) : std::clamp<int64_t>(v, 0, n);
    return true;
  };
  out.step = st;
  return bound(start, neg ? n - 1 : 0, out.start) && bound(stop, neg ? -1 : n, out.stop);
}

VmResult list_delslice(Vm& vm, Value c, Value k) {
  std::expected<ResolvedSlice, Value> r = resolve_for(vm, k, c);
  if (!r) return err(r.error());
  std::vector<Value>& list = vm.heap.get_mut(c).list_items();
  ResolvedSlice s = clamp_slice(*r, int64_t(list.size()));
  std::vector<int64_t> pos = slice_positions(s.start, s.stop, s.step);
  if (pos.empty()) return VmResult::ok(Value::none());
  if (s.step < 0) std::reverse(pos.begin(), pos.end());
  // One pass: items not at a removed position move forward.
  size_t out = size_t(pos[0]), next = 0;
  for (size_t in = out; in < list.size(); ++in) {
    if (next < pos.size() && int64_t(in) == pos[next]) {
      ++next;
      continue;
    }
    list[out++] = list[in];
  }
  list.resize(out);
  return VmResult::ok(Value::none());
}

// x in a generator: the items that differ from x by a comparison that runs
// no script code are passed over at their yields, without suspending the
// frame; any other item comes back to be compared the full way.
bool pass_unequal(Vm& vm, void* x, Value item) {
  return plain_item_equal(vm.heap, item, *static_cast<const Value*>(x)) == PlainEq::NotEqual;
}

// Vm::contains past its quick cases.
[[gnu::noinline]] VmResult contains_full(Vm& vm, Value c, Value x) {
  const ObjectKind kind = c.is_ref() ? vm.heap.get(c).kind() : ObjectKind::Free;
  switch (kind) {
    case ObjectKind::Str: {
      std::optional<std::string_view> needle = vm.heap.as_str(x);
      if (!needle)
        return err(type_error(vm, fmt::format("'in <string>' requires string as left operand, not {}",
                                                 vm.type_name(x))));
      std::string_view hay = vm.heap.get(c).str().view();
      if (needle->size() == 1) return bool_result(hay.find((*needle)[0]) != std::string_view::npos);
      return bool_result(hay.find(*needle) != std::string_view::npos);
    }
    case ObjectKind::List:
    case ObjectKind::Tuple:
      // Read by index each time: an __eq__ may change the list under us.
      for (size_t i = 0;; ++i) {
        const SeqItems items = vm.heap.get(c).items();
        if (i >= items.size()) return bool_result(false);
        PlainEq e = plain_item_equal(vm.heap, items[i], x);
        if (e == PlainEq::Equal) return bool_result(true);
        if (e == PlainEq::NotEqual) continue;
        std::expected<bool, Value> m = item_matches(vm, items[i], x);
        if (!m) return err(m.error());
        if (*m) return bool_result(true);
      }
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet: {
      DictFound f = vm.dict_find(c, x);
      if (f.kind == DictFound::Error) return err(f.value);
      return bool_result(f.kind == DictFound::Found);
    }
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: {
      if (std::optional<int64_t> b = vm.as_i64(x)) {
        if (*b < 0 || *b > 255)
          return err(vm.new_error(ExceptionClass::value_error, "bytes must be in range(0, 256)"));
        const std::vector<uint8_t>& hay = vm.heap.get(c).bytes();
        return bool_result(std::find(hay.begin(), hay.end(), uint8_t(*b)) != hay.end());
      }
      if (vm.heap.is_kind(x, ObjectKind::Bytes) || vm.heap.is_kind(x, ObjectKind::ByteArray)) {
        const std::vector<uint8_t>& hay = vm.heap.get(c).bytes();
        const std::vector<uint8_t>& needle = vm.heap.get(x).bytes();
        return bool_result(std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end());
      }
      return bool_result(false);
    }
    case ObjectKind::Range: {
      std::optional<int64_t> v = vm.as_i64(x);
      if (!v) return bool_result(false);
      const RangeObject r = vm.heap.get(c).range();
      bool inside = r.step > 0 ? (r.start <= *v && *v < r.stop) : (r.start >= *v && *v > r.stop);
      return bool_result(inside && (i128(*v) - r.start) % r.step == 0);
    }
    case ObjectKind::Instance: {
      Value m = vm.lookup_special(c, vm.names.contains);
      if (m.is_undef()) break;
      const Value args[2] = {c, x};
      VmResult r = vm.call(m, args, {});
      if (r.is_err()) return r;
      size_t mark = vm.temp_roots.size();
      vm.temp_roots.push_back(r.value);
      VmResult t = vm.truth(r.value);
      vm.temp_roots.resize(mark);
      return t;
    }
    default: break;
  }
  VmResult it = vm.iter(c);
  if (it.is_err()) return it;
  size_t mark = vm.temp_roots.size();
  vm.temp_roots.push_back(it.value);
  vm.temp_roots.push_back(x);
  const bool gen = vm.heap.is_kind(it.value, ObjectKind::Generator);
  VmResult out = bool_result(false);
  for (Value item;;) {
    IterStep s = gen ? vm.generator_next_into(it.value, item, pass_unequal, &x) : vm.iter_next(it.value, item);
    if (s == IterStep::Done) break;
    if (s == IterStep::Raised) {
      out = err(item);
      break;
    }
    std::expected<bool, Value> m = item_matches(vm, item, x);
    if (!m) {
      out = err(m.error());
      break;
    }
    if (*m) {
      out = bool_result(true);
      break;
    }
  }
  vm.temp_roots.resize(mark);
  return out;
}

}  // namespace

// --- slice helpers ------------------------------------------------------------

int64_t slice_count(const ResolvedSlice& s) {
  if (s.step > 0) {
    if (s.start >= s.stop) return 0;
    return int64_t((uint64_t(s.stop) - uint64_t(s.start) - 1) / uint64_t(s.step) + 1);
  }
  if (s.start <= s.stop) return 0;
  return int64_t((uint64_t(s.start) - uint64_t(s.stop) - 1) / (uint64_t(0) - uint64_t(s.step)) + 1);
}

ResolvedSlice clamp_slice(ResolvedSlice s, int64_t n) {
  const int64_t hi = s.step < 0 ? n - 1 : n;
  s.start = std::min(s.start, hi);
  s.stop = std::min(s.stop, hi);
  return s;
}

std::vector<int64_t> slice_positions(int64_t start, int64_t stop, int64_t step) {
  const int64_t count = slice_count({start, stop, step});
  std::vector<int64_t> out;
  out.reserve(size_t(count));
  // Stepping stops before the value past the last, which may not fit.
  int64_t p = start;
  for (int64_t k = 0; k < count; ++k) {
    out.push_back(p);
    if (k + 1 < count) p += step;
  }
  return out;
}

std::string gather_chars(std::span<const int64_t> positions, std::span<const char32_t> src) {
  std::string out;
  out.reserve(positions.size());
  for (int64_t p : positions) unicode::append_utf8(out, src[size_t(p)]);
  return out;
}

std::vector<char32_t> decode_chars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = uint8_t(text[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i) cp = (cp << 6) | (uint8_t(text[i]) & 0x3F);
    out.push_back(cp);
  }
  return out;
}

std::vector<Value> dict_keys_vec(std::span<const DictEntry> entries) {
  std::vector<Value> out;
  for (const DictEntry& e : entries)
    if (!e.key.is_undef()) out.push_back(e.key);
  return out;
}

std::vector<std::pair<Value, Value>> dict_items_vec(std::span<const DictEntry> entries) {
  std::vector<std::pair<Value, Value>> out;
  for (const DictEntry& e : entries)
    if (!e.key.is_undef()) out.emplace_back(e.key, e.value);
  return out;
}

unsigned __int128 range_length(int64_t start, int64_t stop, int64_t step) {
  if (step > 0 && start < stop) return (unsigned __int128)((i128(stop) - start + step - 1) / step);
  if (step < 0 && start > stop) return (unsigned __int128)((i128(start) - stop - step - 1) / -i128(step));
  return 0;
}

// --- Vm operations ------------------------------------------------------------

std::optional<int64_t> Vm::builtin_len(Value v) {
  if (!v.is_ref()) return std::nullopt;
  const HeapObject& o = heap.get(v);
  switch (o.kind()) {
    case ObjectKind::Str: return int64_t(o.str().chars);
    case ObjectKind::List:
    case ObjectKind::Tuple: return int64_t(o.items().size());
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: return int64_t(o.bytes().size());
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet: return int64_t(o.dict().len());
    case ObjectKind::Range: {
      unsigned __int128 n = range_length(o.range().start, o.range().stop, o.range().step);
      if (n > uint64_t(kMax)) return std::nullopt;
      return int64_t(n);
    }
    default: return std::nullopt;
  }
}

VmResult Vm::len(Value v) {
  if (std::optional<int64_t> n = builtin_len(v)) return VmResult::ok(new_int(*n));
  if (heap.is_kind(v, ObjectKind::Range))
    return err(new_error(ExceptionClass::overflow_error, "Python int too large to convert to C ssize_t"));
  if (heap.is_kind(v, ObjectKind::JsObject)) {
    if (!js_host) return err(no_js_host_error(*this));
    int32_t n = js_host->length ? js_host->length(*this, heap.get(v).js_handle()) : -1;
    if (n < 0) return err(type_error(*this, "JavaScript object has no length"));
    return VmResult::ok(new_int(n));
  }
  Value m = lookup_special(v, names.len);
  if (!m.is_undef()) {
    const Value args[1] = {v};
    VmResult r = call(m, args, {});
    if (r.is_err()) return r;
    std::optional<int64_t> n = heap.is_kind(r.value, ObjectKind::Int) || r.value.is_small_int() ||
                                       r.value.is_bool()
                                   ? as_i64(r.value)
                                   : std::nullopt;
    if (!n) return err(type_error(*this, "'__len__' should return an int"));
    if (*n < 0) return err(new_error(ExceptionClass::value_error, "__len__() should return >= 0"));
    return VmResult::ok(new_int(*n));
  }
  return err(type_error(*this, fmt::format("object of type '{}' has no len()", type_name(v))));
}

std::expected<int64_t, Value> Vm::normalize_index(Value index, int64_t n, Value container) {
  std::expected<int64_t, Value> i = index_int(*this, index, container);
  if (!i) return i;
  int64_t x = *i < 0 ? *i + n : *i;
  if (x < 0 || x >= n) return std::unexpected(index_error(*this, container));
  return x;
}

std::expected<ResolvedSlice, Value> Vm::slice_indices(Value slice, int64_t n) {
  auto r = resolve_slice<int64_t>(*this, slice, [n] { return n; });
  if (!r) return std::unexpected(r.error());
  return ResolvedSlice{r->start, r->stop, r->step};
}

namespace {

// list[a:b] = v (list or tuple) with small-int or None bounds, in place;
// false (nothing changed) for anything the general path must do.
[[gnu::noinline]] bool store_slice_direct(Vm& vm, uint32_t nbounds) {
  ValueStack& stack = vm.stack;
  const size_t top = stack.size();
  const Value step = nbounds == 3 ? stack[top - 1] : Value::none();
  const Value stop = stack[top - nbounds + 1], start = stack[top - nbounds];
  const Value c = stack[top - nbounds - 1];
  const Value v = stack[top - nbounds - 2];
  if (!vm.heap.is_kind(c, ObjectKind::List) || !v.is_ref()) return false;
  const ObjectKind vkind = vm.heap.get(v).kind();
  if (vkind != ObjectKind::List && vkind != ObjectKind::Tuple) return false;
  std::vector<Value>& list = vm.heap.get_mut(c).list_items();
  ResolvedSlice s;
  if (!resolve_small(start, stop, step, int64_t(list.size()), s)) return false;
  if (s.step == 1 && v != c) {
    // As many items as the slice holds (a[:k] = a[k-1::-1]): stored in place.
    const std::span<const Value> items = vm.heap.get(v).items_now();
    if (uint64_t(std::max<int64_t>(s.stop - s.start, 0)) == items.size()) {
      std::copy(items.begin(), items.end(), list.begin() + ptrdiff_t(s.start));
      stack.resize(top - nbounds - 2);
      return true;
    }
  }
  bool done;
  if (v == c) {
    const std::vector<Value> copy = list;
    done = assign_slice(list, s, copy);
  } else {
    done = assign_slice(list, s, vm.heap.get(v).items());
  }
  if (!done) return false;  // the general path raises the size error
  stack.resize(top - nbounds - 2);
  return true;
}

}  // namespace

bool Vm::direct_slice(uint32_t nbounds, bool store) {
  if (store) return store_slice_direct(*this, nbounds);
  Value* const top = stack.end();
  const Value c = top[-ptrdiff_t(nbounds) - 1];
  if (!c.is_ref()) return false;
  const HeapObject& o = heap.get(c);
  const ObjectKind kind = o.kind();
  const Value step = nbounds == 3 ? top[-1] : Value::none();
  const Value start = top[-ptrdiff_t(nbounds)], stop = top[1 - ptrdiff_t(nbounds)];
  ResolvedSlice s;
  Value result;
  if (kind == ObjectKind::List) {
    // The usual case, kept short: no kind tests past this one.
    const std::span<const Value> items = o.items_now();
    if (!resolve_small(start, stop, step, int64_t(items.size()), s)) return false;
    result = list_slice(heap, items.data(), s);
  } else if (kind == ObjectKind::Tuple || kind == ObjectKind::Str) {
    const int64_t len = kind == ObjectKind::Str ? int64_t(o.str().chars) : int64_t(o.items_now().size());
    if (!resolve_small(start, stop, step, len, s)) return false;
    result = slice_of(*this, c, kind, s);
  } else {
    return false;
  }
  stack.set_end(top - nbounds);
  top[-ptrdiff_t(nbounds) - 1] = result;
  return true;
}

namespace {

// Values written before they are read: no words stored to fill them first.
template <size_t N>
union ValueBuffer {
  ValueBuffer() {}
  Value at[N];
};

// What target_operands found.
enum class TargetShape : uint8_t { Read, Joined, OtherValues, OtherCode };

// The operands a slice-assignment target's code pushes, evaluated from the
// instruction after ip: its container, then its bounds from locals,
// constants, and + or - of small ints that stays small, up to a BuildSlice
// of as many bounds followed by StoreSubscr. Read: `out` holds the
// container and bounds and `at` the BuildSlice. Joined: the same, but the
// BuildSlice is a second load slice added to the first (x[a:b] + y[c:d]).
// OtherValues: that code, but with values the loop must see to (an unbound
// local, a sum that is not a small int). OtherCode: any other code. The
// shape is tested as the operands are read, so a hit costs one pass.
TargetShape target_operands(const Instruction*& at, const CodeObject* code, const ValueStack& stack, size_t lb,
                            ValueBuffer<4>& out) {
  size_t depth = 0;
  bool values_ok = true;
  for (int steps = 0;; ++at, ++steps) {
    const Opcode op = at->op;
    if (op == Opcode::LoadFast || op == Opcode::LoadConst) {
      if (depth == 4) return TargetShape::OtherCode;
      const Value v = op == Opcode::LoadFast ? stack[lb + at->arg] : code->constants[at->arg];
      values_ok &= !v.is_undef();
      out.at[depth++] = v;
    } else if (op == Opcode::BinaryOp) {
      if (depth < 2) return TargetShape::OtherCode;
      const Value a = out.at[depth - 2], b = out.at[depth - 1];
      int64_t r = 0;
      if (at->arg == uint32_t(BinaryOpIndex::Add))
        r = int64_t(a.as_small_int()) + b.as_small_int();
      else if (at->arg == uint32_t(BinaryOpIndex::Subtract))
        r = int64_t(a.as_small_int()) - b.as_small_int();
      else
        return TargetShape::OtherCode;
      values_ok &= a.is_small_int() && b.is_small_int() && Value::fits_small(r);
      out.at[--depth - 1] = Value::small_int(int32_t(r));
    } else {
      if (op != Opcode::BuildSlice || depth != at->arg + 1) return TargetShape::OtherCode;
      if (at[1].op == Opcode::StoreSubscr) return values_ok ? TargetShape::Read : TargetShape::OtherValues;
      if (at[1].op == Opcode::BinarySubscr && at[2].op == Opcode::BinaryOp &&
          at[2].arg == uint32_t(BinaryOpIndex::Add))
        return values_ok ? TargetShape::Joined : TargetShape::OtherValues;
      return TargetShape::OtherCode;
    }
    if (steps == 8) return TargetShape::OtherCode;
  }
}

// items[k] = from[k * step] for k below n (n > 0); stepping stops at the
// last item, as the position past it may not exist.
inline void copy_strided(Value* items, const Value* from, size_t n, int64_t step) {
  for (size_t k = 0; k + 1 < n; ++k, from += step) items[k] = *from;
  items[n - 1] = *from;
}

// The general case of slice_to_slice_at below: the source items are copied
// apart first (source and target may be one list, their ranges
// overlapping), then assigned.
[[gnu::noinline]] void slice_to_slice_copied(std::vector<Value>& list, const ResolvedSlice& t, bool in_place,
                                             const Value* from, size_t n, int64_t step) {
  ValueBuffer<16> small;
  std::unique_ptr<Value[]> big;
  Value* items = small.at;
  if (n > std::size(small.at)) {
    big.reset(new Value[n]);
    items = big.get();
  }
  if (n != 0) copy_strided(items, from, n, step);
  if (in_place) {
    std::copy(items, items + n, list.begin() + ptrdiff_t(t.start));
  } else {
    assign_slice(list, t, std::span<const Value>(items, n));
  }
}

// The number of positions a resolved slice selects, the unit steps first.
inline size_t slice_size(const ResolvedSlice& s) {
  const int64_t count = s.step == 1    ? std::max<int64_t>(s.stop - s.start, 0)
                        : s.step == -1 ? std::max<int64_t>(s.start - s.stop, 0)
                                       : slice_count(s);
  return size_t(count);
}

// Appends the n items s selects from items to `to`, which has room for them.
inline void append_slice(std::vector<Value>& to, const Value* items, const ResolvedSlice& s, size_t n) {
  if (n == 0) return;
  const Value* first = items + s.start;
  if (s.step == 1) {
    append_items(to, first, n);
  } else if (s.step == -1) {
    to.insert(to.end(), std::make_reverse_iterator(first + 1), std::make_reverse_iterator(first + 1 - n));
  } else {
    for (size_t k = 0; k < n; ++k) to.push_back(first[ptrdiff_t(k) * s.step]);
  }
}

// joined_slices of two ASCII strs, unit steps only: one str made from both
// byte ranges.
const Instruction* joined_str_slices(Vm& vm, uint32_t nbounds, const Instruction* at, const ValueBuffer<4>& ops,
                                     const StrObject& x, const StrObject& y) {
  if (!x.ascii || !y.ascii) return nullptr;
  Value* const top = vm.stack.end();
  ResolvedSlice s, t;
  if (!resolve_small(top[-ptrdiff_t(nbounds)], top[1 - ptrdiff_t(nbounds)],
                     nbounds == 3 ? top[-1] : Value::none(), int64_t(x.byte_len()), s) ||
      !resolve_small(ops.at[1], ops.at[2], at->arg == 3 ? ops.at[3] : Value::none(), int64_t(y.byte_len()), t) ||
      s.step != 1 || t.step != 1)
    return nullptr;
  const std::string_view u = x.view().substr(size_t(s.start), slice_size(s));
  const std::string_view v = y.view().substr(size_t(t.start), slice_size(t));
  const size_t n = u.size() + v.size();
  Value result;
  if (n <= 1) {
    result = vm.new_str(u.empty() ? v : u);
  } else {
    if (n > StrObject::kInlineBytes) vm.heap.charge_bytes(n);
    // Heap slots never move, so both sources' bytes stay put meanwhile.
    result = vm.heap.alloc_str([&](StrObject& out) {
      out.assign_pieces(n, [&](char* d) {
        std::memcpy(d, u.data(), u.size());
        std::memcpy(d + u.size(), v.data(), v.size());
      }, true, n);
    });
  }
  vm.stack.set_end(top - nbounds);
  top[-ptrdiff_t(nbounds) - 1] = result;
  return at + 3;
}

// x[a:b] + y[c:d] of two lists or two tuples, for the first load slice
// (its operands on the stack) with the second's operands in ops: the
// result is made straight from both item arrays, with neither slice
// materialised. The instruction past the BinaryOp, or null.
[[gnu::noinline]] const Instruction* joined_slices(Vm& vm, uint32_t nbounds, const Instruction* at,
                                                   const ValueBuffer<4>& ops) {
  Heap& heap = vm.heap;
  Value* const top = vm.stack.end();
  const Value a = top[-ptrdiff_t(nbounds) - 1], b = ops.at[0];
  if (!a.is_ref() || !b.is_ref()) return nullptr;
  const HeapObject &ao = heap.get(a), &bo = heap.get(b);
  const ObjectKind kind = ao.kind();
  if (bo.kind() != kind) return nullptr;
  if (kind == ObjectKind::Str) return joined_str_slices(vm, nbounds, at, ops, ao.str(), bo.str());
  if (kind != ObjectKind::List && kind != ObjectKind::Tuple) return nullptr;
  const std::span<const Value> x = ao.items_now(), y = bo.items_now();
  ResolvedSlice s, t;
  if (!resolve_small(top[-ptrdiff_t(nbounds)], top[1 - ptrdiff_t(nbounds)],
                     nbounds == 3 ? top[-1] : Value::none(), int64_t(x.size()), s) ||
      !resolve_small(ops.at[1], ops.at[2], at->arg == 3 ? ops.at[3] : Value::none(), int64_t(y.size()), t))
    return nullptr;
  const size_t n = slice_size(s), m = slice_size(t);
  // Allocation never moves an item array that is not its own.
  auto fill = [&](std::vector<Value>& to) {
    append_slice(to, x.data(), s, n);
    append_slice(to, y.data(), t, m);
  };
  Value result;
  if (kind == ObjectKind::List) {
    result = heap.alloc_list(n + m, fill);
  } else if (n + m <= TupleObject::kInline) {
    ValueBuffer<TupleObject::kInline> items;
    if (n != 0) copy_strided(items.at, x.data() + s.start, n, s.step);
    if (m != 0) copy_strided(items.at + n, y.data() + t.start, m, t.step);
    result = heap.alloc_tuple_of(items.at, n + m);
  } else {
    std::vector<Value> items;
    items.reserve(n + m);
    fill(items);
    result = vm.new_tuple(std::move(items));
  }
  vm.stack.set_end(top - nbounds);
  top[-ptrdiff_t(nbounds) - 1] = result;
  return at + 3;
}

// Vm::slice_to_slice: y[a:b] = x[c:d:e], or x[c:d:e] + y[a:b], for the
// load at ip.
[[gnu::noinline]] const Instruction* slice_to_slice_at(Vm& vm, uint32_t nbounds, const Instruction* ip,
                                                       const CodeObject* code, size_t lb) {
  ValueStack& stack = vm.stack;
  Heap& heap = vm.heap;
  const Instruction* at = ip + 1;
  ValueBuffer<4> ops;
  if (const TargetShape shape = target_operands(at, code, stack, lb, ops); shape != TargetShape::Read) {
    if (shape == TargetShape::Joined) {
      if (const Instruction* past = joined_slices(vm, nbounds, at, ops)) return past;
      vm.slice_to_slice_miss = ip;  // other kinds: not asked again at once
      return nullptr;
    }
    if (shape == TargetShape::OtherCode) vm.slice_to_slice_miss = ip;
    return nullptr;
  }
  Value* const top = stack.end();
  const Value src = top[-ptrdiff_t(nbounds) - 1];
  const Value dst = ops.at[0];
  if (!src.is_ref() || !heap.is_kind(dst, ObjectKind::List)) return nullptr;
  const HeapObject& so = heap.get(src);
  if (!so.is(ObjectKind::List) && !so.is(ObjectKind::Tuple)) return nullptr;
  const std::span<const Value> from = so.items_now();
  ResolvedSlice s, t;
  if (!resolve_small(top[-ptrdiff_t(nbounds)], top[1 - ptrdiff_t(nbounds)],
                     nbounds == 3 ? top[-1] : Value::none(), int64_t(from.size()), s))
    return nullptr;
  std::vector<Value>& list = heap.get_mut(dst).list_items();
  if (!resolve_small(ops.at[1], ops.at[2], at->arg == 3 ? ops.at[3] : Value::none(), int64_t(list.size()), t))
    return nullptr;
  const int64_t count = s.step == 1    ? std::max<int64_t>(s.stop - s.start, 0)
                        : s.step == -1 ? std::max<int64_t>(s.start - s.stop, 0)
                                       : slice_count(s);
  const size_t n = size_t(count);
  const bool in_place = t.step == 1 && std::max<int64_t>(t.stop - t.start, 0) == count;
  if (!in_place && t.step != 1 && slice_count(t) != count) return nullptr;  // the loop raises
  const Value* first = n != 0 ? from.data() + s.start : nullptr;
  if (in_place && n != 0 && src != dst) {
    // Another object's items cannot overlap the target's: copied across.
    copy_strided(list.data() + t.start, first, n, s.step);
  } else if (in_place && src == dst && s.step == -1 && s.start == t.start + count - 1) {
    // a[i:j] = a[j-1:i-1:-1]: the range reversed where it is.
    std::reverse(list.begin() + ptrdiff_t(t.start), list.begin() + ptrdiff_t(t.start + count));
  } else {
    slice_to_slice_copied(list, t, in_place, first, n, s.step);
  }
  stack.set_end(top - nbounds - 1);
  return at + 2;
}

}  // namespace

const Instruction* Vm::build_list_joined(uint32_t n, const Instruction* ip, size_t lb) {
  Value* const top = stack.end();
  const Value* const items = top - n;
  std::span<const Value> left, right;
  Value* at;  // where the result goes
  const Instruction* past;
  if (ip->op == Opcode::BinaryOp) {
    // y + [a, b]: y is below the items.
    if (ip->arg != uint32_t(BinaryOpIndex::Add) || !heap.is_kind(items[-1], ObjectKind::List)) return nullptr;
    left = heap.get(items[-1]).items_now();
    right = {items, n};
    at = top - n - 1;
    past = ip + 1;
  } else {
    // [a, b] + y, y a local.
    if (ip[1].op != Opcode::BinaryOp || ip[1].arg != uint32_t(BinaryOpIndex::Add)) return nullptr;
    const Value y = stack[lb + ip->arg];
    if (!heap.is_kind(y, ObjectKind::List)) return nullptr;  // an unbound local too
    left = {items, n};
    right = heap.get(y).items_now();
    at = top - n;
    past = ip + 2;
  }
  // Allocation never moves an item array that is not its own.
  const Value result = heap.alloc_list(left.size() + right.size(), [&](std::vector<Value>& to) {
    append_items(to, left.data(), left.size());
    append_items(to, right.data(), right.size());
  });
  *at = result;
  stack.set_end(at + 1);
  return past;
}

const Instruction* Vm::slice_to_slice(uint32_t nbounds, const Instruction* ip, const CodeObject* code,
                                      size_t lb) {
  // After the load: the target list, its bounds, BuildSlice, StoreSubscr.
  return slice_to_slice_at(*this, nbounds, ip, code, lb);
}

bool dict_subscr_other(const Heap& heap, const PyDict& d, Value k, Value& out) {
  uint64_t pos;
  if (!find_plain_key_remembered(heap, d, k, pos) || pos == PyDict::kAbsent) return false;
  out = d.entries()[pos].value;
  return true;
}

namespace {

// dict_subscr_str for a key longer than two words, whose compare is a call.
[[gnu::noinline]] Value dict_subscr_long_str(const Heap& heap, const PyDict& d, const StrObject& text, Value k) {
  const DictEntry* e = str_entry_long(heap, d, text, k);
  return e ? e->value : kUndef;
}

}  // namespace

namespace {

// dict_subscr_str past its first cell, from the second. No call in the
// probe loop (a long key goes to dict_subscr_long_str, a tail call), so the
// look-up keeps to scratch registers.
[[gnu::noinline]] Value dict_subscr_str_rest(const Heap& heap, const PyDict& d, const StrObject& text, Value k) {
  const size_t n = text.byte_len();
  const uint64_t h = text.hash;
  const uint64_t pos =
      d.probe_deciding_from(d.second_index(h), h >> 5, h, k, [&heap, &text, n](Value stored) __attribute__((always_inline)) {
        return short_str_match(heap, text, n, stored);
      });
  if (pos == PyDict::kUndecided) [[unlikely]] return dict_subscr_long_str(heap, d, text, k);
  remember_probe_at(d, k, h, pos);
  if (pos == PyDict::kAbsent) return kUndef;
  return d.entry_at(uint32_t(pos)).value;
}

}  // namespace

Value dict_subscr_str(const Heap& heap, const PyDict& d, const StrObject& text, Value k) {
  return str_first_cell(
      heap, d, text, k, [](const DictEntry& e) { return e.value; }, [] { return kUndef; },
      [&] { return dict_subscr_str_rest(heap, d, text, k); }, [&] { return dict_subscr_long_str(heap, d, text, k); });
}

VmResult Vm::getitem(Value c, Value k) {
  if (c.is_ref()) {
    const HeapObject& o = heap.get(c);
    const ObjectKind kind = o.kind();
    // An ASCII str at a small int index in range: its interned character.
    if (kind == ObjectKind::Str && k.is_small_int() && o.str().ascii) {
      std::string_view text = o.str().view();
      int64_t i = k.as_small_int();
      if (i < 0) i += int64_t(text.size());
      if (i >= 0 && uint64_t(i) < text.size()) {
        Value ch = interned.one_byte(uint8_t(text[size_t(i)]));
        return VmResult::ok(ch.is_undef() ? intern(text.substr(size_t(i), 1)) : ch);
      }
    }
    if (is_seq(kind)) return seq_getitem(*this, c, k, kind);
    switch (kind) {
      case ObjectKind::Range: return range_getitem(*this, c, k);
      case ObjectKind::Dict: {
        DictFound f = dict_lookup(c, k);
        if (f.kind == DictFound::Error) return err(f.value);
        if (f.kind == DictFound::Absent) return err(new_key_error(k));
        return VmResult::ok(f.value);
      }
      case ObjectKind::Type: return class_getitem(*this, c, k);
      case ObjectKind::JsObject: return JsObject::getitem(*this, c, k);
      default:
        if (is_special_kind(kind)) {
          Value m = lookup_special(c, names.getitem);
          if (!m.is_undef()) {
            const Value args[2] = {c, k};
            return call(m, args, {});
          }
        }
        break;
    }
  }
  return err(type_error(*this, fmt::format("'{}' object is not subscriptable", type_name(c))));
}

VmResult Vm::setitem(Value c, Value k, Value v) {
  if (c.is_ref()) {
    const ObjectKind kind = heap.get(c).kind();
    switch (kind) {
      case ObjectKind::JsObject: {
        VmResult r = JsObject::setitem(*this, c, k, v);
        return r.is_err() ? r : VmResult::ok(kNone);
      }
      case ObjectKind::List: {
        if (heap.is_kind(k, ObjectKind::Slice)) return list_setslice(*this, c, k, v);
        std::expected<int64_t, Value> i = normalize_index(k, *builtin_len(c), c);
        if (!i) return err(i.error());
        std::vector<Value>& items = heap.get_mut(c).list_items();
        if (size_t(*i) >= items.size()) return err(index_error(*this, c));
        items[size_t(*i)] = v;
        return VmResult::ok(Value::none());
      }
      case ObjectKind::Dict: return dict_set_item(c, k, v);
      case ObjectKind::ByteArray: {
        std::expected<int64_t, Value> i = normalize_index(k, *builtin_len(c), c);
        if (!i) return err(i.error());
        std::expected<int64_t, Value> b = expect_int(v, "byte");
        if (!b) return err(b.error());
        if (*b < 0 || *b > 255)
          return err(new_error(ExceptionClass::value_error, "bytes must be in range(0, 256)"));
        std::vector<uint8_t>& bytes = heap.get_mut(c).bytes();
        if (size_t(*i) >= bytes.size()) return err(index_error(*this, c));
        bytes[size_t(*i)] = uint8_t(*b);
        return VmResult::ok(Value::none());
      }
      default:
        if (is_special_kind(kind)) {
          Value m = lookup_special(c, names.setitem);
          if (!m.is_undef()) {
            const Value args[3] = {c, k, v};
            VmResult r = call(m, args, {});
            if (r.is_err()) return r;
            return VmResult::ok(Value::none());
          }
        }
        break;
    }
  }
  return err(type_error(*this, fmt::format("'{}' object does not support item assignment", type_name(c))));
}

VmResult Vm::delitem(Value c, Value k) {
  if (c.is_ref()) {
    const ObjectKind kind = heap.get(c).kind();
    switch (kind) {
      case ObjectKind::List: {
        if (heap.is_kind(k, ObjectKind::Slice)) return list_delslice(*this, c, k);
        std::expected<int64_t, Value> i = normalize_index(k, *builtin_len(c), c);
        if (!i) return err(i.error());
        std::vector<Value>& items = heap.get_mut(c).list_items();
        if (size_t(*i) >= items.size()) return err(index_error(*this, c));
        items.erase(items.begin() + *i);
        return VmResult::ok(Value::none());
      }
      case ObjectKind::Dict: {
        DictFound f = dict_remove(c, k);
        if (f.kind == DictFound::Error) return err(f.value);
        if (f.kind == DictFound::Absent) return err(new_key_error(k));
        return VmResult::ok(Value::none());
      }
      case ObjectKind::Instance: {
        Value m = lookup_special(c, names.delitem);
        if (m.is_undef()) break;
        const Value args[2] = {c, k};
        VmResult r = call(m, args, {});
        if (r.is_err()) return r;
        return VmResult::ok(Value::none());
      }
      default: break;
    }
  }
  return err(type_error(*this, fmt::format("'{}' object doesn't support item deletion", type_name(c))));
}

namespace {

// Whether c is one of the bytes of hay; short texts (digits, letters,
// separators) by a loop rather than a call.
bool has_byte(std::string_view hay, char c) {
  if (hay.size() > 16) return hay.find(c) != std::string_view::npos;
  for (char h : hay)
    if (h == c) return true;
  return false;
}

// Membership in the table of dict, set or frozenset o (c's slot), for the
// keys dict_find looks up by built-in hash and equality; the rest as
// contains_full. Apart from Vm::contains so that its str case keeps a
// small frame.
[[gnu::noinline]] VmResult contains_in_table(Vm& vm, const HeapObject& o, Value c, Value x) {
  if (uint64_t pos; find_plain_key_remembered(vm.heap, o.dict(), x, pos)) return bool_result(pos != PyDict::kAbsent);
  return contains_full(vm, c, x);
}

}  // namespace

// Membership in a str, dict or set for the keys that need no script code
// to hash or compare, ahead of the rest, which needs a larger frame.
VmResult Vm::contains(Value c, Value x) {
  if (c.is_ref()) {
    const HeapObject& o = heap.get(c);
    switch (o.kind()) {
      case ObjectKind::Str:
        if (const StrObject* needle = heap.str_of(x); needle && needle->byte_len() == 1)
          return bool_result(has_byte(o.str().view(), needle->data()[0]));
        break;
      case ObjectKind::Dict:
      case ObjectKind::Set:
      case ObjectKind::FrozenSet: return contains_in_table(*this, o, c, x);
      default: break;
    }
  }
  return contains_full(*this, c, x);
}

namespace {

// A generator's yields, appended in place to the scratch list of
// collect_iterable below, up to the length limit (that item then comes
// back the usual way, and the loop raises).
bool append_yielded(Vm& vm, void* list, Value item) {
  const Value l = *static_cast<const Value*>(list);
  if (vm.heap.get(l).items().size() >= kMaxSequenceItems) return false;
  vm.list_append(l, item);
  return true;
}

}  // namespace

Value ascii_chars_list(Vm& vm, const StrObject& s, bool sorted) {
  const std::string_view text = s.view();
  const size_t n = text.size();
  // Interned first: the list's fill may not allocate a slot. The heap's
  // slots never move, so s stays valid meanwhile.
  for (const char c : text)
    if (vm.interned.one_byte(uint8_t(c)).is_undef()) [[unlikely]] (void)vm.new_str(std::string_view(&c, 1));
  const InternTable& one = vm.interned;
  if (!sorted || n < 2) {
    return vm.heap.alloc_list(n, [&](std::vector<Value>& to) __attribute__((always_inline)) {
      for (const char c : text) to.push_back(one.one_byte(uint8_t(c)));
    });
  }
  // Equal characters are one object, so the order among them cannot show.
  constexpr size_t kInsertionMost = 32;
  if (n <= kInsertionMost) {
    uint8_t b[kInsertionMost];
    for (size_t i = 0; i < n; ++i) {
      const uint8_t c = uint8_t(text[i]);
      size_t j = i;
      for (; j > 0 && b[j - 1] > c; --j) b[j] = b[j - 1];
      b[j] = c;
    }
    return vm.heap.alloc_list(n, [&](std::vector<Value>& to) __attribute__((always_inline)) {
      for (size_t i = 0; i < n; ++i) to.push_back(one.one_byte(b[i]));
    });
  }
  size_t counts[128] = {};
  for (const char c : text) ++counts[uint8_t(c)];
  return vm.heap.alloc_list(n, [&](std::vector<Value>& to) {
    for (size_t c = 0; c < 128; ++c) to.insert(to.end(), counts[c], one.one_byte(uint8_t(c)));
  });
}

VmResult Vm::collect_iterable(Value v) {
  if (v.is_ref()) {
    const HeapObject& o = heap.get(v);
    switch (o.kind()) {
      case ObjectKind::List:
      case ObjectKind::Tuple: return VmResult::ok(new_list(o.items()));
      case ObjectKind::Dict:
      case ObjectKind::Set:
      case ObjectKind::FrozenSet: return VmResult::ok(new_list(dict_keys_vec(o.dict().entries())));
      case ObjectKind::Str: {
        // The characters as iterating gives them (one-byte ones are the
        // interned strs), with no iterator in between; alloc never collects.
        const StrObject& s = o.str();
        if (s.chars > kMaxSequenceItems) break;
        if (s.ascii) return VmResult::ok(ascii_chars_list(*this, s, false));
        const std::string_view text = s.view();
        std::vector<Value> chars;
        chars.reserve(s.chars);
        for (size_t at = 0; at < text.size();) {
          const auto lead = static_cast<unsigned char>(text[at]);
          const size_t len = std::min<size_t>(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4,
                                              text.size() - at);
          const Value one = len == 1 ? interned.one_byte(lead) : Value::undef();
          chars.push_back(one.is_undef() ? new_str(text.substr(at, len)) : one);
          at += len;
        }
        return VmResult::ok(new_list(std::move(chars)));
      }
      case ObjectKind::Iterator: {
        // reversed() over a list or tuple: what its steps would give, in
        // one reversed copy (a length below the cursor gives nothing).
        IteratorObject& it = heap.get_mut(v).iter();
        if (it.cursor != IterCursor::Sequence) break;
        const HeapObject& seq = heap.get(it.obj);
        if (!seq.is(ObjectKind::List) && !seq.is(ObjectKind::Tuple)) break;
        const std::span<const Value> items = seq.items_now();
        const int64_t from = it.pos < 0 ? int64_t(items.size()) : it.pos;
        if (from > 0) it.pos = 0;
        if (from <= 0 || uint64_t(from) > items.size()) return VmResult::ok(heap.alloc_list_of(nullptr, 0));
        const Value* last = items.data() + from;
        return VmResult::ok(heap.alloc_list(size_t(from), [last, from](std::vector<Value>& to) {
          to.assign(std::make_reverse_iterator(last), std::make_reverse_iterator(last - from));
        }));
      }
      case ObjectKind::Range: {
        // Known to be too long before the first item, as CPython knows it.
        const RangeObject& r = o.range();
        const unsigned __int128 n = range_length(r.start, r.stop, r.step);
        if (n > kMaxSequenceItems) return err(sequence_too_large(*this));
        // Small ints from end to end (a range is monotonic): its items as
        // its cursor would give them, with no cursor and no step calls.
        const int64_t start = r.start, step = r.step;
        if (n == 0 || !Value::fits_small(start) ||
            !Value::fits_small(static_cast<int64_t>(start + static_cast<__int128>(step) * int64_t(n - 1))))
          break;
        return VmResult::ok(heap.alloc_list(size_t(n), [start, step, n](std::vector<Value>& to) {
          for (size_t i = 0; i < size_t(n); ++i) to.push_back(Value::small_int(int32_t(start + int64_t(i) * step)));
        }));
      }
      default: break;
    }
  }
  VmResult it = iter(v);
  if (it.is_err()) return it;
  // The items live in a rooted list, so a collection during the iteration
  // keeps them.
  size_t mark = temp_roots.size();
  temp_roots.push_back(it.value);
  Value scratch = new_list({});
  temp_roots.push_back(scratch);
  VmResult out = VmResult::ok(scratch);
  const bool gen = heap.is_kind(it.value, ObjectKind::Generator);
  for (Value item;;) {
    IterStep s = gen ? generator_next_into(it.value, item, append_yielded, &scratch) : iter_next(it.value, item);
    if (s == IterStep::Done) break;
    if (s == IterStep::Raised) {
      out = err(item);
      break;
    }
    // An iterator that never ends fails at the runtime's length limit
    // instead of taking all memory.
    if (heap.get(scratch).items().size() >= kMaxSequenceItems) [[unlikely]] {
      out = err(sequence_too_large(*this));
      break;
    }
    list_append(scratch, item);
  }
  temp_roots.resize(mark);
  return out;
}

// The (key, value) pairs of a mapping that is not a dict: keys() collected,
// then one subscript per key. The keys and the values fetched so far stay
// rooted, since __getitem__ may run code that collects.
std::expected<std::vector<std::pair<Value, Value>>, Value> mapping_items_protocol(Vm& vm, Value m) {
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  VmResult keys = vm.getattr(m, vm.names.keys);
  if (keys.is_err())
    return std::unexpected(vm.new_error(ExceptionClass::type_error,
                                        fmt::format("'{}' object is not a mapping", vm.type_name(m))));
  roots.push(keys.value);
  VmResult called = vm.call(keys.value, {}, {});
  if (called.is_err()) return std::unexpected(called.value);
  roots.push(called.value);
  VmResult list = vm.collect_iterable(called.value);
  if (list.is_err()) return std::unexpected(list.value);
  roots.push(list.value);
  Value values = vm.new_list({});
  roots.push(values);
  std::vector<std::pair<Value, Value>> out;
  for (size_t i = 0; i < vm.heap.get(list.value).items().size(); ++i) {
    Value key = vm.heap.get(list.value).items()[i];
    VmResult v = vm.getitem(m, key);
    if (v.is_err()) return std::unexpected(v.value);
    vm.list_append(values, v.value);
    out.emplace_back(key, v.value);
  }
  return out;
}

}  // namespace tessaran
