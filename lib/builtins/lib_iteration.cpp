// Builtins for numbers, ordering and iteration: sorted, sum, min, max, abs,
// round, enumerate, zip, map, filter, any, all, iter, next, reversed, chr,
// ord, divmod, pow, hex, oct and bin.
//
// Integers are 64-bit: a result that does not fit raises the runtime's
// overflow error, never wraps. Every fresh value is a temporary root while
// script code (keys, comparisons, __add__, iteration) may run.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "lib/builtins/lib_iteration.h"
#include "lib/builtins/lib_list.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "vm/iter_step.h"
#include "vm/ops.h"
#include "vm/repeat_call.h"
#include "vm/sequence.h"
#include "vm/unicode.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

constexpr const char* kIntOverflow = "integer result too large for this runtime (64 bits)";

VmResult err(Value e) { return VmResult::err(e); }

// A temporary root whose value can be replaced as a loop advances.
class RootSlot {
 public:
  RootSlot(Vm& vm, TempRoots& roots, Value v) : vm_(vm), index_(vm.temp_roots.size()) { roots.push(v); }
  void set(Value v) { vm_.temp_roots[index_] = v; }

 private:
  Vm& vm_;
  size_t index_;
};

Value new_iterator(Vm& vm, IteratorObject it) { return vm.heap.alloc(HeapObject::make_iterator(std::move(it))); }

// Keyword key: absent and None both mean no key function.
Value key_kwarg(Vm& vm, std::span<const KwArg> kwargs) { return find_kwarg(vm, kwargs, "key").value_or(kNone); }

std::expected<bool, Value> truth_of(Vm& vm, Value v) {
  VmResult t = vm.truth(v);
  if (t.is_err()) return std::unexpected(t.value);
  return t.value.is_true();
}

// compare(op, a, b) tested by truth, the comparison's result rooted meanwhile.
std::expected<bool, Value> compare_true(Vm& vm, CompareOpIndex op, Value a, Value b) {
  VmResult r = vm.compare(uint32_t(op), a, b);
  if (r.is_err()) return std::unexpected(r.value);
  if (r.value.is_bool()) return r.value.is_true();
  TempRoots roots(vm.temp_roots);
  roots.push(r.value);
  return truth_of(vm, r.value);
}

// x < y for two small ints or doubles (a small int converts exactly, a NaN
// is never less nor greater); none for other pairs, which may run script code.
std::optional<bool> plain_less(Value x, Value y) {
  if (x.is_small_int() && y.is_small_int()) return x.as_small_int() < y.as_small_int();
  if ((x.is_double() || x.is_small_int()) && (y.is_double() || y.is_small_int()))
    return (x.is_double() ? x.as_double() : double(x.as_small_int())) <
           (y.is_double() ? y.as_double() : double(y.as_small_int()));
  return std::nullopt;
}

// min or max of n plain numbers without a key, as the general loop would
// choose (the first of equal ones); undef as soon as a pair is not plain.
// `at` reads item i afresh: nothing here runs script code.
template <typename At>
Value plain_min_max(size_t n, At at, bool is_max) {
  Value best = at(0);
  for (size_t i = 1; i < n; ++i) {
    Value x = at(i);
    std::optional<bool> better = is_max ? plain_less(best, x) : plain_less(x, best);
    if (!better) return Value::undef();
    if (*better) best = x;
  }
  return best;
}

// min or max of 2 to 4 positional arguments without keywords: the general
// loop's comparisons (first of equal items wins) on a copy on the native
// stack, as the arguments' span may move while __lt__ runs.
[[gnu::noinline]] VmResult min_max_few(Vm& vm, std::span<const Value> args, bool is_max) {
  std::array<Value, 4> items;
  std::copy(args.begin(), args.end(), items.begin());
  TempRoots roots(vm.temp_roots);
  roots.push(items.begin(), items.begin() + args.size());
  CompareOpIndex op = is_max ? CompareOpIndex::Greater : CompareOpIndex::Less;
  size_t best = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    auto better = compare_true(vm, op, items[i], items[best]);
    if (!better) return err(better.error());
    if (*better) best = i;
  }
  return VmResult::ok(items[best]);
}

VmResult min_max(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs, bool is_max) {
  std::string_view name = is_max ? "max" : "min";
  if (kwargs.empty()) {
    Value quick = Value::undef();
    if (args.size() >= 2) {
      quick = plain_min_max(args.size(), [&](size_t i) { return args[i]; }, is_max);
    } else if (args.size() == 1 && (vm.heap.is_kind(args[0], ObjectKind::List) ||
                                    vm.heap.is_kind(args[0], ObjectKind::Tuple))) {
      const SeqItems items = vm.heap.get(args[0]).items();
      if (!items.empty()) quick = plain_min_max(items.size(), [&](size_t i) { return items[i]; }, is_max);
    }
    if (!quick.is_undef()) return VmResult::ok(quick);
    if (args.size() >= 2 && args.size() <= 4) return min_max_few(vm, args, is_max);
  }
  TempRoots roots(vm.temp_roots);
  std::vector<Value> items;
  if (args.size() == 1) {
    VmResult got = vm.collect_iterable(args[0]);
    if (got.is_err()) return got;
    roots.push(got.value);
    // The collected list is new and seen by nobody else: its items move.
    items = std::move(vm.heap.get_mut(got.value).list_items());
  } else {
    items.assign(args.begin(), args.end());
  }
  roots.push(items.begin(), items.end());
  Value key = key_kwarg(vm, kwargs);
  if (items.empty()) {
    if (std::optional<Value> d = find_kwarg(vm, kwargs, "default")) return VmResult::ok(*d);
    return err(vm.new_error(ExceptionClass::value_error, fmt::format("{}() iterable argument is empty", name)));
  }
  if (key.is_none()) {
    Value quick = plain_min_max(items.size(), [&](size_t i) { return items[i]; }, is_max);
    if (!quick.is_undef()) return VmResult::ok(quick);
  }
  RepeatCall call_key(vm, key);
  auto key_of = [&](Value item) -> VmResult {
    if (key.is_none()) return VmResult::ok(item);
    return call_key(item);
  };
  CompareOpIndex op = is_max ? CompareOpIndex::Greater : CompareOpIndex::Less;
  Value best = items[0];
  VmResult k = key_of(best);
  if (k.is_err()) return k;
  Value best_key = k.value;
  RootSlot best_root(vm, roots, best_key);
  RootSlot item_root(vm, roots, kNone);
  for (size_t i = 1; i < items.size(); ++i) {
    VmResult ik = key_of(items[i]);
    if (ik.is_err()) return ik;
    item_root.set(ik.value);
    auto better = compare_true(vm, op, ik.value, best_key);
    if (!better) return err(better.error());
    if (*better) {
      best = items[i];
      best_key = ik.value;
      best_root.set(best_key);
    }
  }
  return VmResult::ok(best);
}

// 10 ** e by repeated squaring; none when it does not fit in 64 bits.
std::optional<int64_t> power_of_ten(int64_t e) {
  int64_t result = 1, base = 10;
  while (e > 0) {
    if (e & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return std::nullopt;
    }
    e >>= 1;
    if (e > 0 && __builtin_mul_overflow(base, base, &base)) return std::nullopt;
  }
  return result;
}

VmResult round_int(Vm& vm, int64_t x, std::optional<int64_t> ndigits) {
  if (!ndigits || *ndigits >= 0) return VmResult::ok(vm.new_int(x));
  std::optional<int64_t> d = power_of_ten(-*ndigits);
  // Past 10 ** 18 the quotient of any 64-bit integer rounds to 0 or +-1,
  // and +-1 times such a power leaves the runtime's range.
  if (!d) {
    double q = std::nearbyint(double(x) / std::pow(10.0, -double(*ndigits)));
    if (q == 0) return VmResult::ok(Value::small_int(0));
    return err(vm.new_error(ExceptionClass::overflow_error, kIntOverflow));
  }
  double q = std::nearbyint(double(x) / double(*d));
  int64_t result;
  // q is at most 2**63 / 10 in magnitude, so the conversion is exact.
  if (__builtin_mul_overflow(int64_t(q), *d, &result))
    return err(vm.new_error(ExceptionClass::overflow_error, kIntOverflow));
  return VmResult::ok(vm.new_int(result));
}

// x rounded half to even at ndigits decimals of its exact binary value, as
// the text path below gives it, when that needs no text: ndigits at most 22
// (10 ** ndigits is an exact double) and the rounded digits q below 2 ** 53,
// so q / 10 ** ndigits, one correctly rounded division of exact doubles, is
// the double nearest the decimal. False leaves x to the text path.
bool round_float_quick(double x, int ndigits, double& out) {
  constexpr int kMaxDigits = 22;
  static constexpr auto kPowers = [] {
    std::array<unsigned __int128, kMaxDigits + 1> p{};
    p[0] = 1;
    for (int i = 1; i <= kMaxDigits; ++i) p[size_t(i)] = p[size_t(i) - 1] * 10;
    return p;
  }();
  static constexpr auto kDoublePowers = [] {
    std::array<double, kMaxDigits + 1> p{};
    p[0] = 1;
    for (int i = 1; i <= kMaxDigits; ++i) p[size_t(i)] = p[size_t(i) - 1] * 10;
    return p;
  }();
  if (ndigits > kMaxDigits) return false;
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int biased = int((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t(1) << 52) - 1);
  // |x| = m / 2 ** shift.
  int shift = 1074;
  if (biased != 0) {
    m |= uint64_t(1) << 52;
    shift = 1075 - biased;
  }
  if (shift <= 0 || m == 0) {  // an integer (or a zero) already
    out = x;
    return true;
  }
  uint64_t q = 0;
  // m * 10 ** 22 < 2 ** 127: past that shift the scaled value is below half a unit.
  if (shift < 128) {
    const unsigned __int128 scaled = m * kPowers[size_t(ndigits)];
    unsigned __int128 whole = scaled >> shift;
    const unsigned __int128 rest = scaled - (whole << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (whole & 1))) ++whole;
    if (whole > (static_cast<unsigned __int128>(1) << 53)) return false;
    q = uint64_t(whole);
  }
  const double r = double(q) / kDoublePowers[size_t(ndigits)];
  out = bits >> 63 ? -r : r;
  return true;
}

VmResult round_float(Vm& vm, double x, std::optional<int64_t> ndigits) {
  if (!ndigits) {
    if (std::isnan(x) || std::isinf(x))
      return err(vm.new_error(ExceptionClass::value_error, "cannot convert float NaN or infinity to integer"));
    double r = std::nearbyint(x);
    if (r >= 9223372036854775808.0) return VmResult::ok(vm.new_int(INT64_MAX));
    if (r < -9223372036854775808.0) return VmResult::ok(vm.new_int(INT64_MIN));
    return VmResult::ok(vm.new_int(int64_t(r)));
  }
  if (*ndigits < 0) {
    double f = std::pow(10.0, -double(*ndigits));
    // A power past the double range would make 0 * inf: every finite value
    // rounds to a zero of its own sign.
    if (std::isinf(f) && std::isfinite(x)) return VmResult::ok(Value::number(std::copysign(0.0, x)));
    return VmResult::ok(Value::number(std::nearbyint(x / f) * f));
  }
  // A double's exact expansion has fewer than 1100 decimals, so more digits
  // cannot change it.
  if (*ndigits > 1100 || !std::isfinite(x)) return VmResult::ok(Value::number(x));
  int prec = int(*ndigits);
  if (double quick; round_float_quick(x, prec, quick)) return VmResult::ok(Value::number(quick));
  // Fixed notation of the exact binary value, rounded half to even.
  int len = std::snprintf(nullptr, 0, "%.*f", prec, x);
  std::string text(size_t(len) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%.*f", prec, x);
  return VmResult::ok(Value::number(std::strtod(text.c_str(), nullptr)));
}

VmResult int_radix_text(Vm& vm, std::string_view name, std::span<const Value> args, std::string_view prefix,
                        unsigned shift) {
  if (auto e = check_exact_args(vm, name, args, 1)) return err(*e);
  auto v = vm.expect_int(args[0], "argument");
  if (!v) return err(v.error());
  // The magnitude as unsigned, so the most negative integer prints too.
  uint64_t mag = *v < 0 ? uint64_t(0) - uint64_t(*v) : uint64_t(*v);
  std::string digits;
  uint64_t mask = (uint64_t(1) << shift) - 1;
  do {
    digits.push_back("0123456789abcdef"[mag & mask]);
    mag >>= shift;
  } while (mag);
  std::string text = *v < 0 ? "-" : "";
  text += prefix;
  text.append(digits.rbegin(), digits.rend());
  return VmResult::ok(vm.new_str_owned(std::move(text)));
}

// The number of items of range(start, stop, step), exactly.
__int128 range_length(const RangeObject& r) {
  __int128 start = r.start, stop = r.stop, step = r.step;
  if (step > 0 && start < stop) return (stop - start - 1) / step + 1;
  if (step < 0 && start > stop) return (start - stop - 1) / (-step) + 1;
  return 0;
}

int64_t clamp64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return int64_t(v);
}

// All items, last first, behind a list iterator.
VmResult reversed_copy(Vm& vm, Value v) {
  VmResult got = vm.collect_iterable(v);
  if (got.is_err()) return got;
  std::vector<Value>& items = vm.heap.get_mut(got.value).list_items();
  std::reverse(items.begin(), items.end());
  return vm.iter(got.value);
}

}  // namespace

VmResult b_sorted(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (auto e = check_exact_args(vm, "sorted", args, 1)) return err(*e);
  // An ASCII str's characters sort by their bytes, with no list to reorder.
  if (kwargs.empty())
    if (const StrObject* s = vm.heap.str_of(args[0]); s && s->ascii && s->chars <= kMaxSequenceItems)
      return VmResult::ok(ascii_chars_list(vm, *s, true));
  VmResult got = vm.collect_iterable(args[0]);
  if (got.is_err()) return got;
  TempRoots roots(vm.temp_roots);
  roots.push(got.value);
  Value key = key_kwarg(vm, kwargs);
  bool reverse = false;
  if (std::optional<Value> r = find_kwarg(vm, kwargs, "reverse")) {
    auto t = truth_of(vm, *r);
    if (!t) return err(t.error());
    reverse = *t;
  }
  VmResult s = sort_list(vm, got.value, key, reverse);
  if (s.is_err()) return s;
  return VmResult::ok(got.value);
}

namespace {

// sum's integer run over a list or tuple cursor: adds the small ints ahead
// of the cursor straight from the items (no script code runs meanwhile) and
// leaves the cursor on the first item it cannot add.
void add_small_int_run(Vm& vm, Value itv, int64_t& run) {
  HeapObject& o = vm.heap.get_mut(itv);
  if (!o.is(ObjectKind::Iterator)) return;
  IteratorObject& c = o.iter();
  if ((c.cursor != IterCursor::List && c.cursor != IterCursor::Tuple) || c.pos < 0) return;
  const SeqItems items = vm.heap.get(c.obj).items();
  size_t p = size_t(c.pos);
  int64_t acc = run;
  for (; p < items.size(); ++p) {
    Value v = items[p];
    int64_t z;
    if (!v.is_small_int() || __builtin_add_overflow(acc, int64_t(v.as_small_int()), &z)) break;
    acc = z;
  }
  run = acc;
  c.pos = int64_t(p);
}

// sum's running state, shared with the sink that adds a generator's items
// as they are yielded: ints onto an integer run, floats onto a float.
struct SumState {
  int64_t run = 0;
  bool in_run = false;
  Value acc;
};

bool add_yielded(Vm& vm, void* state, Value item) {
  SumState& st = *static_cast<SumState*>(state);
  if (st.in_run) {
    // The loop's own test: any int of 64 bits (a bool too) stays in the run.
    std::optional<int64_t> b = vm.as_i64(item);
    int64_t z;
    if (!b || __builtin_add_overflow(st.run, *b, &z)) return false;
    st.run = z;
    return true;
  }
  if (!st.acc.is_double() || !item.is_double()) return false;
  st.acc = Value::number(st.acc.as_double() + item.as_double());
  return true;
}

}  // namespace

VmResult b_sum(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (auto e = check_arg_range(vm, "sum", args, 1, 2)) return err(*e);
  VmResult it = vm.iter(args[0]);
  if (it.is_err()) return it;
  TempRoots roots(vm.temp_roots);
  roots.push(it.value);
  SumState st;
  Value& acc = st.acc;
  acc = Value::small_int(0);
  if (args.size() == 2) acc = args[1];
  else if (std::optional<Value> s = find_kwarg(vm, kwargs, "start")) acc = *s;
  RootSlot acc_root(vm, roots, acc);
  RootSlot item_root(vm, roots, kNone);
  // Integer runs add in 64 bits and box once: no boxed int per item. The
  // running sum lives in `run` while `in_run`; acc is stale meanwhile.
  int64_t& run = st.run;
  bool& in_run = st.in_run;
  // A small int start (the usual 0) opens the run at once, so a generator's
  // first item is taken by the sink too instead of suspending it.
  if (acc.is_small_int()) {
    run = acc.as_small_int();
    in_run = true;
  }
  // A generator resumes straight, without iter_next's dispatch per item,
  // and adds what it can without suspending.
  const bool gen = vm.heap.is_kind(it.value, ObjectKind::Generator);
  for (Value item;;) {
    IterStep s;
    if (gen) {
      s = vm.generator_next_into(it.value, item, add_yielded, &st);
    } else {
      if (in_run) add_small_int_run(vm, it.value, run);
      s = vm.iter_next(it.value, item);
    }
    if (s == IterStep::Done) break;
    if (s == IterStep::Raised) return err(item);
    if (!in_run) {
      if (std::optional<int64_t> a = vm.as_i64(acc); a && !acc.is_bool()) {
        run = *a;
        in_run = true;
      }
    }
    if (in_run && item.is_small_int()) {
      int64_t z;
      if (!__builtin_add_overflow(run, int64_t(item.as_small_int()), &z)) {
        run = z;
        continue;
      }
    }
    if (in_run) {
      std::optional<int64_t> b = vm.as_i64(item);
      int64_t z;
      if (b && !__builtin_add_overflow(run, *b, &z)) {
        run = z;
        continue;
      }
      // Leaves the run; the general add below raises the overflow.
      acc = vm.new_int(run);
      acc_root.set(acc);
      in_run = false;
    }
    if (acc.is_double() && item.is_double()) {
      acc = Value::number(acc.as_double() + item.as_double());
      continue;
    }
    item_root.set(item);
    VmResult r = vm.binary_op(uint32_t(BinaryOpIndex::Add), acc, item);
    if (r.is_err()) return r;
    acc = r.value;
    acc_root.set(acc);
  }
  if (in_run) acc = vm.new_int(run);
  return VmResult::ok(acc);
}

VmResult b_min(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  return min_max(vm, args, kwargs, false);
}

VmResult b_max(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  return min_max(vm, args, kwargs, true);
}

VmResult b_abs(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  // A small int, the usual argument, with no checks or conversions.
  if (args.size() == 1 && args[0].is_small_int()) [[likely]] {
    const int64_t i = args[0].as_small_int();
    const int64_t a = i < 0 ? -i : i;
    return VmResult::ok(Value::fits_small(a) ? Value::small_int(int32_t(a)) : vm.new_int(a));
  }
  if (auto e = check_exact_args(vm, "abs", args, 1)) return err(*e);
  Value v = args[0];
  if (v.is_double()) return VmResult::ok(Value::number(std::fabs(v.as_double())));
  if (std::optional<int64_t> i = vm.as_i64(v)) {
    if (*i == INT64_MIN) return err(vm.new_error(ExceptionClass::overflow_error, "integer result too large"));
    return VmResult::ok(vm.new_int(*i < 0 ? -*i : *i));
  }
  // A class of its own (timedelta, a user number type) answers through
  // __abs__, as CPython's abs() does.
  if (vm.heap.is_kind(v, ObjectKind::Instance)) {
    Value m = vm.lookup_special(v, vm.intern("__abs__"));
    if (!m.is_undef()) return vm.call(m, std::span(&v, 1), {});
  }
  return err(vm.new_error(ExceptionClass::type_error,
                          fmt::format("bad operand type for abs(): '{}'", vm.type_name(v))));
}

VmResult b_round(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "round", args, 1, 2)) return err(*e);
  Value x = args[0];
  std::optional<int64_t> as_int = vm.as_i64(x);
  if (!as_int && !x.is_double())
    return err(vm.new_error(ExceptionClass::type_error,
                            fmt::format("type {} doesn't define __round__ method", vm.type_name(x))));
  std::optional<int64_t> ndigits;
  if (args.size() == 2 && !args[1].is_none()) {
    auto nd = vm.expect_int(args[1], "ndigits");
    if (!nd) return err(nd.error());
    ndigits = *nd;
  }
  if (as_int) return round_int(vm, *as_int, ndigits);
  return round_float(vm, x.as_double(), ndigits);
}

VmResult b_enumerate(Vm& vm, std::span<const Value> args, std::span<const KwArg> kwargs) {
  if (auto e = check_arg_range(vm, "enumerate", args, 1, 2)) return err(*e);
  VmResult inner = vm.iter(args[0]);
  if (inner.is_err()) return inner;
  TempRoots roots(vm.temp_roots);
  roots.push(inner.value);
  int64_t start = 0;
  std::optional<Value> s = args.size() == 2 ? std::optional<Value>(args[1]) : find_kwarg(vm, kwargs, "start");
  if (s) {
    auto n = vm.expect_int(*s, "start");
    if (!n) return err(n.error());
    start = *n;
  }
  IteratorObject it;
  it.cursor = IterCursor::Enumerate;
  it.obj = inner.value;
  it.aux = kNone;
  it.pos = start;
  if (plain_cursor(vm.heap, inner.value)) it.step = kPlainSources;
  return VmResult::ok(new_iterator(vm, std::move(it)));
}

namespace {

// zip and map: Vm::iter of each argument from first, rooted as made.
std::expected<std::vector<Value>, Value> iterators_of(Vm& vm, TempRoots& roots, std::span<const Value> args) {
  std::vector<Value> iters;
  iters.reserve(args.size());
  for (Value a : args) {
    VmResult it = vm.iter(a);
    if (it.is_err()) return std::unexpected(it.value);
    roots.push(it.value);
    iters.push_back(it.value);
  }
  return iters;
}

}  // namespace

VmResult b_zip(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  TempRoots roots(vm.temp_roots);
  auto iters = iterators_of(vm, roots, args);
  if (!iters) return err(iters.error());
  IteratorObject it;
  it.cursor = IterCursor::Zip;
  it.obj = it.aux = kNone;
  if (std::all_of(iters->begin(), iters->end(), [&](Value v) { return plain_cursor(vm.heap, v); }))
    it.step = kPlainSources;
  it.iters = std::make_unique<std::vector<Value>>(std::move(*iters));
  return VmResult::ok(new_iterator(vm, std::move(it)));
}

VmResult b_map(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (args.size() < 2) return err(vm.new_error(ExceptionClass::type_error, "map() must have at least two arguments."));
  TempRoots roots(vm.temp_roots);
  auto iters = iterators_of(vm, roots, args.subspan(1));
  if (!iters) return err(iters.error());
  IteratorObject it;
  it.cursor = IterCursor::Map;
  it.obj = kNone;
  it.aux = args[0];
  it.iters = std::make_unique<std::vector<Value>>(std::move(*iters));
  return VmResult::ok(new_iterator(vm, std::move(it)));
}

VmResult b_filter(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "filter", args, 2)) return err(*e);
  VmResult inner = vm.iter(args[1]);
  if (inner.is_err()) return inner;
  IteratorObject it;
  it.cursor = IterCursor::Filter;
  it.obj = inner.value;
  it.aux = args[0];
  return VmResult::ok(new_iterator(vm, std::move(it)));
}

namespace {

// any()/all() over a generator: the items whose truth runs no code (numbers,
// None, built-in containers and strs) and is not the one sought are passed
// over without suspending.
bool pass_yielded(Vm& vm, void* want, Value item) {
  if (item.is_ref()) {
    switch (vm.heap.get(item).kind()) {
      case ObjectKind::Int:
      case ObjectKind::Str:
      case ObjectKind::List:
      case ObjectKind::Tuple:
      case ObjectKind::Dict:
      case ObjectKind::Set:
      case ObjectKind::FrozenSet: break;
      default: return false;
    }
  }
  VmResult t = vm.truth(item);
  return !t.is_err() && t.value.is_true() != *static_cast<const bool*>(want);
}

VmResult any_all(Vm& vm, std::span<const Value> args, std::string_view name, bool want) {
  if (auto e = check_exact_args(vm, name, args, 1)) return err(*e);
  VmResult it = vm.iter(args[0]);
  if (it.is_err()) return it;
  TempRoots roots(vm.temp_roots);
  roots.push(it.value);
  RootSlot item_root(vm, roots, kNone);
  const bool gen = vm.heap.is_kind(it.value, ObjectKind::Generator);
  for (;;) {
    Value item;
    IterStep s = gen ? vm.generator_next_into(it.value, item, pass_yielded, &want) : vm.iter_next(it.value, item);
    if (s == IterStep::Raised) return err(item);
    if (s == IterStep::Done) return VmResult::ok(Value::boolean(!want));
    item_root.set(item);
    auto t = truth_of(vm, item);
    if (!t) return err(t.error());
    if (*t == want) return VmResult::ok(Value::boolean(want));
  }
}

}  // namespace

VmResult b_any(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return any_all(vm, args, "any", true);
}

VmResult b_all(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return any_all(vm, args, "all", false);
}

VmResult b_iter(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "iter", args, 1, 2)) return err(*e);
  if (args.size() == 1) return vm.iter(args[0]);
  IteratorObject it;
  it.cursor = IterCursor::Callable;
  it.obj = args[0];
  it.aux = args[1];
  return VmResult::ok(new_iterator(vm, std::move(it)));
}

VmResult b_next(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "next", args, 1, 2)) return err(*e);
  Value item;
  switch (vm.iter_next(args[0], item)) {
    case IterStep::Item: return VmResult::ok(item);
    case IterStep::Done:
      if (args.size() == 2) return VmResult::ok(args[1]);
      // A generator's return value is the StopIteration's.
      if (vm.heap.is_kind(args[0], ObjectKind::Generator) && !item.is_none())
        return err(vm.new_exception_args(vm.exc_class(ExceptionClass::stop_iteration), {item}));
      return err(vm.new_exception_args(vm.exc_class(ExceptionClass::stop_iteration), {}));
    default: return err(item);
  }
}

VmResult b_reversed(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "reversed", args, 1)) return err(*e);
  Value v = args[0];
  if (v.is_ref()) {
    const HeapObject& o = vm.heap.get(v);
    switch (o.kind()) {
      case ObjectKind::Str:
      case ObjectKind::List:
      case ObjectKind::Tuple: {
        // Reads the length at the first step, so later changes are seen.
        IteratorObject it;
        it.cursor = IterCursor::Sequence;
        it.obj = v;
        it.aux = kNone;
        it.pos = -1;
        return VmResult::ok(new_iterator(vm, std::move(it)));
      }
      case ObjectKind::Range: {
        RangeObject r = o.range();
        // -step does not fit: such a range has at most two items.
        if (r.step == INT64_MIN) return reversed_copy(vm, v);
        __int128 n = range_length(r);
        __int128 stop = __int128(r.start) - r.step;
        // A stop past the 64-bit range is clamped, which loses the last item
        // only when start is itself a 64-bit limit; short ranges are copied
        // instead, so that case is exact wherever it can be iterated at all.
        if (n > 0 && n <= 65536 && clamp64(stop) != stop) return reversed_copy(vm, v);
        IteratorObject it;
        it.cursor = IterCursor::Range;
        it.aux = kNone;
        if (n == 0) {
          it.pos = it.stop = 0;
          it.step = 1;
        } else {
          it.pos = int64_t(__int128(r.start) + __int128(r.step) * (n - 1));
          it.stop = clamp64(stop);
          it.step = -r.step;
        }
        return VmResult::ok(new_iterator(vm, std::move(it)));
      }
      case ObjectKind::Instance: {
        Value m = vm.lookup_special(v, vm.names.reversed);
        if (!m.is_undef()) return vm.call(m, std::span(&v, 1), {});
        // A sequence by __len__ and __getitem__ is walked by index, lazily:
        // collecting it would never end for a __getitem__ that never raises.
        if (!vm.lookup_special(v, vm.names.getitem).is_undef() &&
            !vm.lookup_special(v, vm.names.len).is_undef()) {
          VmResult n = vm.len(v);
          if (n.is_err()) return n;
          IteratorObject it;
          it.cursor = IterCursor::Sequence;
          it.obj = v;
          it.aux = kNone;
          it.pos = vm.as_i64(n.value).value_or(0) - 1;
          it.step = -1;
          return VmResult::ok(new_iterator(vm, std::move(it)));
        }
        break;
      }
      default: break;
    }
  }
  return reversed_copy(vm, v);
}

VmResult b_chr(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "chr", args, 1)) return err(*e);
  auto c = vm.expect_int(args[0], "chr");
  if (!c) return err(c.error());
  if (*c < 0 || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF))
    return err(vm.new_error(ExceptionClass::value_error, "chr() arg not in range(0x110000)"));
  std::string text;
  unicode::append_utf8(text, char32_t(*c));
  return VmResult::ok(vm.new_str(text));
}

VmResult b_ord(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "ord", args, 1)) return err(*e);
  Value v = args[0];
  if (vm.heap.is_kind(v, ObjectKind::Str)) {
    const StrObject& s = vm.heap.get(v).str();
    if (s.chars != 1)
      return err(vm.new_error(ExceptionClass::type_error,
                              fmt::format("ord() expected a character, but string of length {} found", s.chars)));
    size_t pos = 0;
    return VmResult::ok(Value::small_int(int32_t(unicode::next_char(s.view(), pos))));
  }
  if (vm.heap.is_kind(v, ObjectKind::Bytes) && vm.heap.get(v).bytes().size() == 1)
    return VmResult::ok(Value::small_int(vm.heap.get(v).bytes()[0]));
  return err(vm.new_error(ExceptionClass::type_error, "ord() expected string of length 1"));
}

VmResult b_divmod(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_exact_args(vm, "divmod", args, 2)) return err(*e);
  VmResult q = vm.binary_op(uint32_t(BinaryOpIndex::FloorDivide), args[0], args[1]);
  if (q.is_err()) return q;
  TempRoots roots(vm.temp_roots);
  roots.push(q.value);
  VmResult r = vm.binary_op(uint32_t(BinaryOpIndex::Modulo), args[0], args[1]);
  if (r.is_err()) return r;
  return VmResult::ok(vm.new_tuple({q.value, r.value}));
}

VmResult b_pow(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (auto e = check_arg_range(vm, "pow", args, 2, 3)) return err(*e);
  if (args.size() == 2) return vm.binary_op(uint32_t(BinaryOpIndex::Power), args[0], args[1]);
  auto base = vm.expect_int(args[0], "base");
  if (!base) return err(base.error());
  auto exp = vm.expect_int(args[1], "exp");
  if (!exp) return err(exp.error());
  auto mod = vm.expect_int(args[2], "mod");
  if (!mod) return err(mod.error());
  if (*mod == 0) return err(vm.new_error(ExceptionClass::value_error, "pow() 3rd argument cannot be 0"));
  // |mod| as unsigned: 2**63 for the most negative modulus. Every residue is
  // below it, so products fit in 128 bits and results in 64.
  unsigned __int128 m = *mod < 0 ? uint64_t(0) - uint64_t(*mod) : uint64_t(*mod);
  unsigned __int128 result = 1 % m;
  if (*exp > 0) {
    __int128 b = __int128(*base) % __int128(m);
    if (b < 0) b += __int128(m);
    unsigned __int128 acc = (unsigned __int128)b;
    for (int64_t e = *exp; e > 0; e >>= 1) {
      if (e & 1) result = result * acc % m;
      acc = acc * acc % m;
    }
  }
  return VmResult::ok(vm.new_int(int64_t(result)));
}

VmResult b_hex(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return int_radix_text(vm, "hex", args, "0x", 4);
}

VmResult b_oct(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return int_radix_text(vm, "oct", args, "0o", 3);
}

VmResult b_bin(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return int_radix_text(vm, "bin", args, "0b", 1);
}

}  // namespace tessaran
