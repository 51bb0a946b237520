// Rich comparison, structural equality of built-in values, truth and the
// class of a value.
//
// Container comparisons recurse through their items; every level counts
// against the recursion limit (on native_depth, shared with nested runs of
// the loop) so that self-containing or very deep data raises RecursionError
// instead of exhausting the native stack. Items are re-read by index on each
// step: a user __eq__ or __lt__ may mutate either container.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "vm/js_host.h"
#include "vm/plain_eq.h"
#include "vm/reactive_node.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

const char* const kCompareSymbols[6] = {"<", "<=", "==", "!=", ">", ">="};

enum CmpOp : uint32_t { Lt = 0, Le = 1, Eq = 2, Ne = 3, Gt = 4, Ge = 5 };

bool apply_order(uint32_t op, int order) {
  switch (op) {
    case Lt: return order < 0;
    case Le: return order <= 0;
    case Eq: return order == 0;
    case Ne: return order != 0;
    case Gt: return order > 0;
    default: return order >= 0;
  }
}

bool is_user_object(const Heap& heap, Value v) {
  if (!v.is_ref()) return false;
  ObjectKind k = heap.get(v).kind();
  return k == ObjectKind::Instance || k == ObjectKind::Exception || k == ObjectKind::ReactiveNode;
}

bool is_integer(const Vm& vm, Value v) {
  return v.is_small_int() || v.is_bool() || vm.heap.is_kind(v, ObjectKind::Int);
}

double to_double(const Vm& vm, Value v) {
  if (v.is_double()) return v.as_double();
  return double(*vm.as_i64(v));
}

// -1, 0 or 1 for two byte strings in lexicographic order.
int byte_order(const void* a, size_t na, const void* b, size_t nb) {
  size_t n = std::min(na, nb);
  int c = n ? std::memcmp(a, b, n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return na < nb ? -1 : na > nb ? 1 : 0;
}

// Counts one level of structural recursion against the recursion limit.
class DepthGuard {
 public:
  explicit DepthGuard(Vm& vm) : vm_(vm), ok_(!vm.at_native_limit()) {
    if (ok_) vm_.enter_native();
  }
  ~DepthGuard() {
    if (ok_) vm_.leave_native();
  }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  bool ok() const { return ok_; }

 private:
  Vm& vm_;
  bool ok_;
};

Value recursion_error(Vm& vm) { return vm.recursion_error(); }

Value not_supported(Vm& vm, uint32_t op, Value a, Value b) {
  return vm.new_exception_owned(
      vm.exc_class(ExceptionClass::type_error),
      fmt::format("'{}' not supported between instances of '{}' and '{}'", kCompareSymbols[op % 6],
                  vm.type_name(a), vm.type_name(b)));
}

Value forward_name(Vm& vm, uint32_t op) {
  switch (op) {
    case Lt: return vm.names.lt;
    case Le: return vm.names.le;
    case Eq: return vm.names.eq;
    case Ne: return vm.names.ne;
    case Gt: return vm.names.gt;
    default: return vm.names.ge;
  }
}

uint32_t reflected_op(uint32_t op) {
  switch (op) {
    case Lt: return Gt;
    case Le: return Ge;
    case Gt: return Lt;
    case Ge: return Le;
    default: return op;
  }
}

// The special method `name` of a user object a, called with b. Handled is
// false when a is no user object, has no such method, or it answered
// NotImplemented.
struct Dunder {
  bool handled = false;
  VmResult result = VmResult::ok(Value::undef());
};

Dunder call_compare_dunder(Vm& vm, Value a, Value name, Value b) {
  Vm::DunderResult r = vm.call_binary_dunder(a, name, b);
  Dunder d;
  if (r.kind == Vm::DunderResult::NotHandled) return d;
  d.handled = true;
  d.result = r.kind == Vm::DunderResult::Raised ? VmResult::err(r.value) : VmResult::ok(r.value);
  return d;
}

// Roots for one level of a structural walk: both containers, and a few
// reusable slots for the items under comparison (a user method may drop
// them from a container while it runs).
class WalkRoots {
 public:
  WalkRoots(Vm& vm, Value a, Value b) : roots_(vm.temp_roots), vec_(vm.temp_roots) {
    roots_.push(a);
    roots_.push(b);
    at_ = vec_.size();
    for (int k = 0; k < 3; ++k) roots_.push(Value::undef());
  }
  void hold(Value x, Value y, Value z = Value::undef()) {
    vec_[at_] = x;
    vec_[at_ + 1] = y;
    vec_[at_ + 2] = z;
  }

 private:
  TempRoots roots_;
  std::vector<Value>& vec_;
  size_t at_;
};

// How two items order when neither can run script code (small ints,
// doubles and strs), as the full protocol would answer. Unknown for any
// other pair, a NaN included (it is neither equal, less nor greater).
enum class ItemOrder : int8_t { Less = -1, Equal = 0, Greater = 1, Unknown = 2 };

// Nested tuples and lists of plain items are ordered here too, a few levels
// deep (the walk below counts deeper ones against the recursion limit).
constexpr int kPlainNesting = 4;

ItemOrder plain_item_order(const Heap& heap, Value x, Value y, int nesting = 0);

ItemOrder plain_items_order(const Heap& heap, std::span<const Value> p,
                            std::span<const Value> q, int nesting) {
  size_t n = std::min(p.size(), q.size());
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == q[i]) continue;
    if (p[i].is_small_int() && q[i].is_small_int())  // different words: unequal
      return p[i].as_small_int() < q[i].as_small_int() ? ItemOrder::Less : ItemOrder::Greater;
    ItemOrder o = plain_item_order(heap, p[i], q[i], nesting);
    if (o != ItemOrder::Equal) return o;
  }
  return p.size() < q.size()   ? ItemOrder::Less
         : p.size() > q.size() ? ItemOrder::Greater
                               : ItemOrder::Equal;
}

ItemOrder plain_item_order(const Heap& heap, Value x, Value y, int nesting) {
  if (x.is_small_int() && y.is_small_int()) {
    int32_t p = x.as_small_int(), q = y.as_small_int();
    return p == q ? ItemOrder::Equal : p < q ? ItemOrder::Less : ItemOrder::Greater;
  }
  if ((x.is_double() || x.is_small_int()) && (y.is_double() || y.is_small_int())) {
    double p = x.is_double() ? x.as_double() : double(x.as_small_int());
    double q = y.is_double() ? y.as_double() : double(y.as_small_int());
    if (p != p || q != q) return ItemOrder::Unknown;  // a NaN neither orders nor equals
    return p == q ? ItemOrder::Equal : p < q ? ItemOrder::Less : ItemOrder::Greater;
  }
  if (x.is_ref() && y.is_ref()) {
    const HeapObject& ox = heap.get(x);
    const HeapObject& oy = heap.get(y);
    if (ox.is(ObjectKind::Str) && oy.is(ObjectKind::Str)) {
      std::string_view p = ox.str().view(), q = oy.str().view();
      if (p == q) return ItemOrder::Equal;
      return byte_order(p.data(), p.size(), q.data(), q.size()) < 0 ? ItemOrder::Less
                                                                    : ItemOrder::Greater;
    }
    if (nesting < kPlainNesting && ox.kind() == oy.kind() &&
        (ox.is(ObjectKind::Tuple) || ox.is(ObjectKind::List)))
      return plain_items_order(heap, ox.items(), oy.items(), nesting + 1);
  }
  return ItemOrder::Unknown;
}

// How two lists or two tuples order when no item pair up to the first
// unequal one can run script code: as sequence_compare would decide, but
// without a frame that can call out. Unknown leaves them to it.
ItemOrder plain_sequence_order(const Heap& heap, std::span<const Value> p,
                                std::span<const Value> q) {
  size_t n = std::min(p.size(), q.size());
  for (size_t i = 0; i < n; ++i) {
    Value x = p[i], y = q[i];
    if (x == y) continue;
    if (x.is_small_int() && y.is_small_int())  // different words: unequal
      return x.as_small_int() < y.as_small_int() ? ItemOrder::Less : ItemOrder::Greater;
    ItemOrder o = plain_item_order(heap, x, y);
    if (o != ItemOrder::Equal) return o;
  }
  return p.size() < q.size()   ? ItemOrder::Less
         : p.size() > q.size() ? ItemOrder::Greater
                               : ItemOrder::Equal;
}

// The item walk of sequence_compare from item `start`, where the plain
// prefix ended: items that may run script code are compared under roots.
[[gnu::noinline]] VmResult sequence_walk(Vm& vm, uint32_t op, Value a, Value b, size_t start) {
  DepthGuard depth(vm);
  if (!depth.ok()) return VmResult::err(recursion_error(vm));
  WalkRoots roots(vm, a, b);
  for (size_t i = start;; ++i) {
    // Lengths are read again each step: an item's __eq__ may resize either.
    const auto& ia = vm.heap.get(a).items();
    const auto& ib = vm.heap.get(b).items();
    if (i >= ia.size() || i >= ib.size()) {
      size_t na = ia.size(), nb = ib.size();
      return VmResult::ok(Value::boolean(apply_order(op, na < nb ? -1 : na > nb ? 1 : 0)));
    }
    Value x = ia[i], y = ib[i];
    if (x == y) continue;
    roots.hold(x, y);
    VmResult eq = vm.eq_bool(x, y);
    if (eq.is_err()) return eq;
    if (eq.value.as_bool()) continue;
    return vm.compare(op, x, y);
  }
}

// a op b for two lists or two tuples (same kind), op an ordering: the
// lengths decide when every item pair is equal, else the comparison of the
// first unequal pair does, with op itself (as a user __gt__ expects).
// Leading items that need no script code are ordered here, without roots or
// a recursion level.
VmResult sequence_compare(Vm& vm, uint32_t op, const HeapObject& oa, const HeapObject& ob, Value a,
                          Value b) {
  const auto& ia = oa.items();
  const auto& ib = ob.items();
  size_t n = std::min(ia.size(), ib.size());
  for (size_t i = 0; i < n; ++i) {
    Value x = ia[i], y = ib[i];
    if (x == y) continue;
    if (x.is_small_int() && y.is_small_int())  // different words: unequal
      return VmResult::ok(Value::boolean(apply_order(op, x.as_small_int() < y.as_small_int() ? -1 : 1)));
    ItemOrder o = plain_item_order(vm.heap, x, y);
    if (o == ItemOrder::Unknown) return sequence_walk(vm, op, a, b, i);
    if (o != ItemOrder::Equal) return VmResult::ok(Value::boolean(apply_order(op, int(o))));
  }
  int order = ia.size() < ib.size() ? -1 : ia.size() > ib.size() ? 1 : 0;
  return VmResult::ok(Value::boolean(apply_order(op, order)));
}

// Pairwise equality of two lists or two tuples (same kind).
std::expected<bool, Value> sequence_equal(Vm& vm, Value a, Value b) {
  if (vm.heap.get(a).items().size() != vm.heap.get(b).items().size()) return false;
  size_t start = 0;
  {
    const auto& ia = vm.heap.get(a).items();
    const auto& ib = vm.heap.get(b).items();
    for (; start < ia.size(); ++start) {
      PlainEq e = plain_item_equal(vm.heap, ia[start], ib[start]);
      if (e == PlainEq::Unknown) break;
      if (e == PlainEq::NotEqual) return false;
    }
    if (start == ia.size()) return true;
  }
  DepthGuard depth(vm);
  if (!depth.ok()) return std::unexpected(recursion_error(vm));
  WalkRoots roots(vm, a, b);
  for (size_t i = start;; ++i) {
    const auto& ia = vm.heap.get(a).items();
    const auto& ib = vm.heap.get(b).items();
    // A mutation by an item's __eq__ may change the lengths; unequal now
    // means not equal, and running past either end is never done.
    if (ia.size() != ib.size()) return false;
    if (i >= ia.size()) return true;
    Value x = ia[i], y = ib[i];
    if (x == y) continue;
    roots.hold(x, y);
    VmResult eq = vm.eq_bool(x, y);
    if (eq.is_err()) return std::unexpected(eq.value);
    if (!eq.value.as_bool()) return false;
  }
}

std::expected<bool, Value> dict_equal(Vm& vm, Value a, Value b) {
  if (vm.heap.get(a).dict().len() != vm.heap.get(b).dict().len()) return false;
  DepthGuard depth(vm);
  if (!depth.ok()) return std::unexpected(recursion_error(vm));
  WalkRoots roots(vm, a, b);
  for (size_t i = 0;; ++i) {
    const PyDict& da = vm.heap.get(a).dict();
    if (i >= da.entries().size()) return true;
    const DictEntry& e = da.entries()[i];
    if (e.key.is_undef()) continue;
    Value key = e.key, value = e.value;
    // The other dict is searched with the full protocol: keys with their
    // own __eq__ (or tuples of them) match equal keys, not only themselves.
    DictFound found = vm.dict_lookup(b, key);
    if (found.kind == DictFound::Error) return std::unexpected(found.value);
    if (found.kind == DictFound::Absent) return false;
    std::optional<Value> w = found.value;
    // Values no script code can take part in are compared here, in place.
    PlainEq plain = plain_item_equal(vm.heap, value, *w);
    if (plain == PlainEq::Equal) continue;
    if (plain == PlainEq::NotEqual) return false;
    roots.hold(key, value, *w);
    VmResult eq = vm.eq_bool(value, *w);
    if (eq.is_err()) return std::unexpected(eq.value);
    if (!eq.value.as_bool()) return false;
  }
}

bool is_set_kind(const Heap& heap, Value v) {
  return heap.is_kind(v, ObjectKind::Set) || heap.is_kind(v, ObjectKind::FrozenSet);
}

// Every member of a is in b (full hashing protocol).
std::expected<bool, Value> members_within(Vm& vm, Value a, Value b) {
  WalkRoots roots(vm, a, b);
  for (size_t i = 0;; ++i) {
    const PyDict& da = vm.heap.get(a).dict();
    if (i >= da.entries().size()) return true;
    Value key = da.entries()[i].key;
    if (key.is_undef()) continue;
    roots.hold(key, Value::undef());
    DictFound f = vm.dict_find(b, key);
    if (f.kind == DictFound::Error) return std::unexpected(f.value);
    if (f.kind == DictFound::Absent) return false;
  }
}

std::expected<bool, Value> set_order(Vm& vm, uint32_t op, Value a, Value b) {
  size_t na = vm.heap.get(a).dict().len(), nb = vm.heap.get(b).dict().len();
  switch (op) {
    case Lt: if (na >= nb) return false; return members_within(vm, a, b);
    case Le: if (na > nb) return false; return members_within(vm, a, b);
    case Gt: if (nb >= na) return false; return members_within(vm, b, a);
    default: if (nb > na) return false; return members_within(vm, b, a);
  }
}

int comparison_category(ObjectKind k) {
  switch (k) {
    case ObjectKind::Str: return 1;
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: return 2;
    default: return 0;  // two lists or two tuples are ordered before this
  }
}

// Vm::compare past its quick cases: op is below 6, two strs never come
// here, and two lists or tuples only for == and != or when an item may run
// script code.
[[gnu::noinline]] VmResult compare_full(Vm& vm, uint32_t op, Value a, Value b) {
  if (a.is_ref() && b.is_ref()) {
    const HeapObject& x = vm.heap.get(a);
    const HeapObject& y = vm.heap.get(b);
    // Two tuples or two lists (heap entries, keys of sorts) straight to the
    // item walk, as the general checks below would end up doing.
    if (x.kind() == y.kind() && (x.is(ObjectKind::Tuple) || x.is(ObjectKind::List))) {
      if (op != Eq && op != Ne) return sequence_compare(vm, op, x, y, a, b);
      if (a == b) return VmResult::ok(Value::boolean(op == Eq));
      auto r = sequence_equal(vm, a, b);
      if (!r) return VmResult::err(r.error());
      return VmResult::ok(Value::boolean(*r == (op == Eq)));
    }
  }
  if (op == Eq || op == Ne) {
    auto r = vm.builtin_eq(a, b);
    if (!r) return VmResult::err(r.error());
    if (*r != Vm::EqOutcome::Undecided)
      return VmResult::ok(Value::boolean((*r == Vm::EqOutcome::Equal) == (op == Eq)));
  } else {
    if (vm.is_number(a) && vm.is_number(b)) {
      if (is_integer(vm, a) && is_integer(vm, b)) {
        int64_t x = *vm.as_i64(a), y = *vm.as_i64(b);
        return VmResult::ok(Value::boolean(apply_order(op, x < y ? -1 : x > y ? 1 : 0)));
      }
      double x = to_double(vm, a), y = to_double(vm, b);
      if (x != x || y != y) return VmResult::ok(Value::boolean(false));
      return VmResult::ok(Value::boolean(apply_order(op, x < y ? -1 : x > y ? 1 : 0)));
    }
    if (a.is_ref() && b.is_ref()) {
      ObjectKind ka = vm.heap.get(a).kind(), kb = vm.heap.get(b).kind();
      int cat = comparison_category(ka);
      if (cat != 0 && cat == comparison_category(kb)) {
        int order = 0;
        if (cat == 1) {
          std::string_view x = vm.heap.get(a).str().view(), y = vm.heap.get(b).str().view();
          order = byte_order(x.data(), x.size(), y.data(), y.size());
        } else {
          const auto& x = vm.heap.get(a).bytes();
          const auto& y = vm.heap.get(b).bytes();
          order = byte_order(x.data(), x.size(), y.data(), y.size());
        }
        return VmResult::ok(Value::boolean(apply_order(op, order)));
      }
      if (is_set_kind(vm.heap, a) && is_set_kind(vm.heap, b)) {
        auto r = set_order(vm, op, a, b);
        if (!r) return VmResult::err(r.error());
        return VmResult::ok(Value::boolean(*r));
      }
    }
    auto r = vm.builtin_eq(a, b);
    if (!r) return VmResult::err(r.error());
    if (*r != Vm::EqOutcome::Undecided) return VmResult::err(not_supported(vm, op, a, b));
  }

  Dunder d = call_compare_dunder(vm, a, forward_name(vm, op), b);
  if (!d.handled) d = call_compare_dunder(vm, b, forward_name(vm, reflected_op(op)), a);
  if (d.handled) return d.result;

  if (op == Eq) return VmResult::ok(Value::boolean(vm.is_identical(a, b)));
  if (op == Ne) {
    Dunder e = call_compare_dunder(vm, a, vm.names.eq, b);
    if (!e.handled) return VmResult::ok(Value::boolean(!vm.is_identical(a, b)));
    if (e.result.is_err()) return e.result;
    VmResult t = vm.truth(e.result.value);
    if (t.is_err()) return t;
    return VmResult::ok(Value::boolean(!t.value.as_bool()));
  }
  return VmResult::err(not_supported(vm, op, a, b));
}

// p op q for two strs, op an ordering: by their bytes. Out of line, so
// that Vm::compare needs no frame.
[[gnu::noinline]] VmResult str_order(uint32_t op, const StrObject& p, const StrObject& q) {
  if (&p == &q) return VmResult::ok(Value::boolean(op == Le || op == Ge));
  return VmResult::ok(Value::boolean(apply_order(op, byte_order(p.data(), p.byte_len(), q.data(), q.byte_len()))));
}

// a op b, op an ordering, for two lists or two tuples (their payloads x
// and y): plain items ordered in one loop, the rest by compare_full.
[[gnu::noinline]] VmResult sequence_order(Vm& vm, uint32_t op, Value a, Value b, const HeapObject& x,
                                          const HeapObject& y) {
  ItemOrder o = plain_sequence_order(vm.heap, x.items_now(), y.items_now());
  if (o != ItemOrder::Unknown) [[likely]] return VmResult::ok(Value::boolean(apply_order(op, int(o))));
  return compare_full(vm, op, a, b);
}

// sequence_order, with the usual case first and without its frame: heap
// entries and sort keys mostly differ in a small int up front. Six
// arguments, all in registers, so that both calls are jumps.
[[gnu::noinline]] VmResult sequence_order_head(Vm& vm, uint32_t op, Value a, Value b, const HeapObject& x,
                                               const HeapObject& y) {
  const std::span<const Value> p = x.items_now(), q = y.items_now();
  if (!p.empty() && !q.empty()) {
    const Value i = p[0], j = q[0];
    if (i != j && i.is_small_int() && j.is_small_int())
      return VmResult::ok(Value::boolean(apply_order(op, i.as_small_int() < j.as_small_int() ? -1 : 1)));
  }
  return sequence_order(vm, op, a, b, x, y);
}

}  // namespace

std::expected<Vm::EqOutcome, Value> Vm::builtin_eq(Value a, Value b) {
  auto decided = [](bool eq) { return eq ? EqOutcome::Equal : EqOutcome::NotEqual; };
  if (a.is_none() || b.is_none()) return decided(a == b);
  if (is_number(a) && is_number(b)) {
    if (is_integer(*this, a) && is_integer(*this, b)) return decided(*as_i64(a) == *as_i64(b));
    return decided(to_double(*this, a) == to_double(*this, b));
  }
  if (a.is_ref() != b.is_ref()) {
    Value h = a.is_ref() ? a : b;
    return heap.is_kind(h, ObjectKind::Instance) ? EqOutcome::Undecided : EqOutcome::NotEqual;
  }
  if (!a.is_ref()) return decided(a == b);

  ObjectKind ka = heap.get(a).kind(), kb = heap.get(b).kind();
  bool b_user = kb == ObjectKind::Instance || kb == ObjectKind::Exception ||
                kb == ObjectKind::ReactiveNode;
  switch (ka) {
    case ObjectKind::Dict:
    case ObjectKind::Set:
    case ObjectKind::FrozenSet:
    case ObjectKind::Range:
    case ObjectKind::Slice: {
      if (ka == ObjectKind::Dict && kb == ObjectKind::Dict) {
        auto r = dict_equal(*this, a, b);
        if (!r) return std::unexpected(r.error());
        return decided(*r);
      }
      if (ka != ObjectKind::Dict && ka != ObjectKind::Range && ka != ObjectKind::Slice &&
          is_set_kind(heap, b)) {
        if (heap.get(a).dict().len() != heap.get(b).dict().len()) return EqOutcome::NotEqual;
        auto r = members_within(*this, a, b);
        if (!r) return std::unexpected(r.error());
        return decided(*r);
      }
      if (ka == ObjectKind::Range && kb == ObjectKind::Range) {
        const RangeObject& x = heap.get(a).range();
        const RangeObject& y = heap.get(b).range();
        return decided(x.start == y.start && x.stop == y.stop && x.step == y.step);
      }
      if (ka == ObjectKind::Slice && kb == ObjectKind::Slice) {
        SliceObject x = heap.get(a).slice(), y = heap.get(b).slice();
        TempRoots roots(temp_roots);
        roots.push(a);
        roots.push(b);
        for (auto [p, q] : {std::pair{x.start, y.start}, {x.stop, y.stop}, {x.step, y.step}}) {
          VmResult r = eq_bool(p, q);
          if (r.is_err()) return std::unexpected(r.value);
          if (!r.value.as_bool()) return EqOutcome::NotEqual;
        }
        return EqOutcome::Equal;
      }
      return b_user ? EqOutcome::Undecided : EqOutcome::NotEqual;
    }
    default: break;
  }
  if (is_user_object(heap, a) || b_user) return EqOutcome::Undecided;

  bool a_seq_or_str = ka == ObjectKind::Str || ka == ObjectKind::List || ka == ObjectKind::Tuple;
  switch (kb) {
    case ObjectKind::Str: {
      if (ka != ObjectKind::Str) return EqOutcome::NotEqual;
      return decided(str_bytes_equal(heap.get(a).str(), heap.get(b).str()));
    }
    case ObjectKind::List:
    case ObjectKind::Tuple: {
      if (ka != kb) return EqOutcome::NotEqual;
      if (a == b) return EqOutcome::Equal;
      auto r = sequence_equal(*this, a, b);
      if (!r) return std::unexpected(r.error());
      return decided(*r);
    }
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: {
      if (a_seq_or_str) return EqOutcome::NotEqual;
      if (ka == ObjectKind::Bytes || ka == ObjectKind::ByteArray)
        return decided(heap.get(a).bytes() == heap.get(b).bytes());
      return decided(a == b);
    }
    default:
      if (a_seq_or_str) return EqOutcome::NotEqual;
      return decided(is_identical(a, b));
  }
}

VmResult Vm::eq_bool(Value a, Value b) {
  if (a == b) return VmResult::ok(Value::boolean(true));
  VmResult r = compare(Eq, a, b);
  if (r.is_err()) return r;
  return truth(r.value);
}

// The usual pairs (strs, small ints) are answered here, ahead of the rest,
// which needs a larger frame. Heap pairs come first: the loop orders small
// ints and floats itself.
VmResult Vm::compare(uint32_t op, Value a, Value b) {
  if (op > Ge) [[unlikely]] op %= 6;
  if (a.is_ref() && b.is_ref()) {
    const HeapObject& x = heap.get(a);
    const HeapObject& y = heap.get(b);
    if (x.is(ObjectKind::Str) && y.is(ObjectKind::Str)) {
      if (op == Eq) return VmResult::ok(Value::boolean(a == b || str_bytes_equal(x.str(), y.str())));
      if (op == Ne) return VmResult::ok(Value::boolean(a != b && !str_bytes_equal(x.str(), y.str())));
      return str_order(op, x.str(), y.str());
    }
    if (op != Eq && op != Ne && x.kind() == y.kind() &&
        (x.is(ObjectKind::Tuple) || x.is(ObjectKind::List))) {
      // Heap entries and sort keys; a tail call, so this needs no frame.
      return sequence_order_head(*this, op, a, b, x, y);
    }
  } else if (a.is_small_int() && b.is_small_int()) {
    int32_t x = a.as_small_int(), y = b.as_small_int();
    return VmResult::ok(Value::boolean(apply_order(op, x < y ? -1 : x > y ? 1 : 0)));
  }
  // An int past 32 bits against an int (a bound such as 1 << 60): no
  // special-method look-up in the full path.
  const auto exact_int = [this](Value v, int64_t& i) {
    if (v.is_small_int()) return i = v.as_small_int(), true;
    if (!heap.is_kind(v, ObjectKind::Int)) return false;
    i = heap.get(v).big_int();
    return true;
  };
  if (int64_t x, y; exact_int(a, x) && exact_int(b, y))
    return VmResult::ok(Value::boolean(apply_order(op, x < y ? -1 : x > y ? 1 : 0)));
  return compare_full(*this, op, a, b);
}

// Heap values first: the loop takes the truth of bools, small ints and None
// itself.
VmResult Vm::truth(Value v) {
  if (!v.is_ref()) {
    if (v.is_bool()) return VmResult::ok(v);
    if (v.is_small_int()) return VmResult::ok(Value::boolean(v.as_small_int() != 0));
    // A NaN is true: only the two zeros compare equal to 0.
    if (v.is_double()) return VmResult::ok(Value::boolean(v.as_double() != 0.0));
    return VmResult::ok(Value::boolean(false));  // None, or no value
  }
  // The containers whose length gives their truth, as the loop takes it.
  if (const int c = container_truth(heap, v); c < 2) return VmResult::ok(Value::boolean(c != 0));
  const HeapObject& o = heap.get(v);
  switch (o.kind()) {
    case ObjectKind::Int: return VmResult::ok(Value::boolean(o.big_int() != 0));
    case ObjectKind::Bytes:
    case ObjectKind::ByteArray: return VmResult::ok(Value::boolean(!o.bytes().empty()));
    case ObjectKind::Range: {
      const RangeObject& r = o.range();
      bool nonempty = r.step > 0 ? r.start < r.stop : r.start > r.stop;
      return VmResult::ok(Value::boolean(nonempty));
    }
    case ObjectKind::JsObject:
      if (!js_host) return VmResult::err(no_js_host_error(*this));
      return VmResult::ok(Value::boolean(!js_host->truth || js_host->truth(*this, o.js_handle())));
    case ObjectKind::Instance:
    case ObjectKind::ReactiveNode: {
      TempRoots roots(temp_roots);
      roots.push(v);
      Value m = lookup_special(v, names.bool_);
      if (!m.is_undef()) {
        Value args[1] = {v};
        VmResult r = call(m, args, {});
        if (r.is_err()) return r;
        if (r.value.is_bool()) return r;
        return VmResult::err(new_exception(exc_class(ExceptionClass::type_error),
                                           "__bool__ should return bool"));
      }
      m = lookup_special(v, names.len);
      if (!m.is_undef()) {
        Value args[1] = {v};
        VmResult r = call(m, args, {});
        if (r.is_err()) return r;
        if (auto n = as_i64(r.value)) return VmResult::ok(Value::boolean(*n != 0));
        return VmResult::ok(Value::boolean(true));
      }
      return VmResult::ok(Value::boolean(true));
    }
    default: return VmResult::ok(Value::boolean(true));
  }
}

Value Vm::type_of(Value v) {
  // A built-in class the library has not made yet stands as object.
  auto t = [this](BuiltinType b) {
    Value c = types[size_t(b)];
    return c.is_undef() ? types[size_t(BuiltinType::object)] : c;
  };
  // An instance first: type(x) and isinstance ask most about those.
  if (v.is_ref()) [[likely]] {
    const HeapObject& o = heap.get(v);
    if (o.is(ObjectKind::Instance)) [[likely]] return o.instance().cls;
    return type_of_other(o);
  }
  if (v.is_double()) return t(BuiltinType::float_);
  if (v.is_small_int()) return t(BuiltinType::int_);
  if (v.is_bool()) return t(BuiltinType::bool_);
  return t(BuiltinType::none_type);
}

Value Vm::type_of_other(const HeapObject& o) {
  auto t = [this](BuiltinType b) {
    Value c = types[size_t(b)];
    return c.is_undef() ? types[size_t(BuiltinType::object)] : c;
  };
  switch (o.kind()) {
    case ObjectKind::Int: return t(BuiltinType::int_);
    case ObjectKind::Str: return t(BuiltinType::str);
    case ObjectKind::Bytes: return t(BuiltinType::bytes);
    case ObjectKind::ByteArray: return t(BuiltinType::bytearray);
    case ObjectKind::List: return t(BuiltinType::list);
    case ObjectKind::Tuple: return t(BuiltinType::tuple);
    case ObjectKind::Dict: return t(BuiltinType::dict);
    case ObjectKind::Set: return t(BuiltinType::set);
    case ObjectKind::FrozenSet: return t(BuiltinType::frozenset);
    case ObjectKind::Function: return t(BuiltinType::function);
    case ObjectKind::BuiltinFunction: return t(BuiltinType::builtin_function);
    case ObjectKind::Method:
      return heap.is_kind(o.method().function, ObjectKind::BuiltinFunction)
                 ? t(BuiltinType::builtin_function)
                 : t(BuiltinType::method);
    case ObjectKind::Type: {
      Value meta = o.cls()->metaclass;
      return meta.is_none() ? t(BuiltinType::type) : meta;
    }
    case ObjectKind::Instance: return o.instance().cls;
    case ObjectKind::Module: return t(BuiltinType::module_);
    case ObjectKind::Exception: return o.exception()->cls;
    case ObjectKind::ReactiveNode: return o.node()->cls;
    case ObjectKind::Cell: return t(BuiltinType::cell);
    case ObjectKind::Range: return t(BuiltinType::range);
    case ObjectKind::Slice: return t(BuiltinType::slice);
    case ObjectKind::Property: return t(BuiltinType::property);
    case ObjectKind::StaticMethod: return t(BuiltinType::staticmethod);
    case ObjectKind::ClassMethod: return t(BuiltinType::classmethod);
    case ObjectKind::Iterator: return t(BuiltinType::iterator);
    case ObjectKind::Code: return t(BuiltinType::code);
    case ObjectKind::Super: return t(BuiltinType::super);
    case ObjectKind::JsObject: return t(BuiltinType::js_object);
    case ObjectKind::Generator: {
      const GeneratorObject& g = o.generator();
      if (g.is_async_generator) return t(BuiltinType::async_generator);
      return g.is_coroutine ? t(BuiltinType::coroutine) : t(BuiltinType::generator);
    }
    case ObjectKind::Template: return t(BuiltinType::template_);
    case ObjectKind::Interpolation: return t(BuiltinType::interpolation);
    case ObjectKind::NotImplemented: return t(BuiltinType::not_implemented_type);
    case ObjectKind::Ellipsis: return t(BuiltinType::ellipsis);
    default: return t(BuiltinType::object);
  }
}

}  // namespace tessaran
