// Arithmetic and bitwise operators: binary, augmented and unary.
//
// Integers are signed 64-bit; every result that leaves 64 bits raises
// OverflowError (all integer steps go through __builtin_*_overflow, never
// through plain signed arithmetic). Float results are boxed with
// Value::number, so a NaN is always the canonical one. Only user objects
// (instances, exceptions, reactive nodes) are asked for special methods by
// the binary operators.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "vm/ops.h"
#include "vm/plain_eq.h"
#include "vm/sequence.h"
#include "vm/string_format.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

// The operator symbols, cut from one text by offset and length.
constexpr std::string_view kSymbolText = "+-*///%**<<>>&|^@";
constexpr uint8_t kSymbolAt[13][2] = {{0, 1}, {1, 1},  {2, 1},  {3, 1},  {4, 2},  {6, 1}, {7, 2},
                                      {9, 2}, {11, 2}, {13, 1}, {14, 1}, {15, 1}, {16, 1}};

std::string_view symbol(uint32_t op) {
  return op < 13 ? kSymbolText.substr(kSymbolAt[op][0], kSymbolAt[op][1]) : "?";
}

constexpr const char* kIntOverflow = "integer result too large for this runtime (64 bits)";

// Repetition results beyond these sizes are refused before allocating: str
// keeps a 32-bit character count, and item vectors this long could not be
// walked by the collector in reasonable time anyway.
constexpr uint64_t kMaxRepeatBytes = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMaxRepeatItems = kMaxSequenceItems;

bool is_user_object(const Heap& heap, Value v) {
  if (!v.is_ref()) return false;
  ObjectKind k = heap.get(v).kind();
  return k == ObjectKind::Instance || k == ObjectKind::Exception || k == ObjectKind::ReactiveNode;
}

bool is_setlike(ObjectKind k) { return k == ObjectKind::Set || k == ObjectKind::FrozenSet; }

// Floor division of two 64-bit integers; y != 0 and not (INT64_MIN, -1).
int64_t floor_div(int64_t x, int64_t y) {
  int64_t q = x / y;
  if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
  return q;
}

// x ** y for y >= 0 by repeated squaring; the base is squared only while
// exponent bits remain, so no product the result does not need is formed.
bool int_pow(int64_t x, int64_t y, int64_t& out) {
  int64_t result = 1, base = x;
  while (y > 0) {
    if (y & 1)
      if (__builtin_mul_overflow(result, base, &result)) return false;
    y >>= 1;
    if (y > 0)
      if (__builtin_mul_overflow(base, base, &base)) return false;
  }
  out = result;
  return true;
}

double to_double(const Vm& vm, Value v) {
  if (v.is_double()) return v.as_double();
  return double(*vm.as_i64(v));
}

}  // namespace

namespace {

VmResult int_arith(Vm& vm, uint32_t op, int64_t x, int64_t y) {
  auto overflow = [&] { return VmResult::err(vm.new_error(ExceptionClass::overflow_error, kIntOverflow)); };
  auto zero_div = [&](const char* m) { return VmResult::err(vm.new_error(ExceptionClass::zero_division_error, m)); };
  int64_t z = 0;
  switch (static_cast<BinaryOpIndex>(op)) {
    case BinaryOpIndex::Add:
      if (__builtin_add_overflow(x, y, &z)) return overflow();
      break;
    case BinaryOpIndex::Subtract:
      if (__builtin_sub_overflow(x, y, &z)) return overflow();
      break;
    case BinaryOpIndex::Multiply:
      if (__builtin_mul_overflow(x, y, &z)) return overflow();
      break;
    case BinaryOpIndex::TrueDivide:
      if (y == 0) return zero_div("division by zero");
      return VmResult::ok(Value::number(double(x) / double(y)));
    case BinaryOpIndex::FloorDivide:
      if (y == 0) return zero_div("integer division or modulo by zero");
      if (x == INT64_MIN && y == -1) return overflow();
      z = floor_div(x, y);
      break;
    case BinaryOpIndex::Modulo:
      if (y == 0) return zero_div("integer modulo by zero");
      if (y == -1) {
        z = 0;  // also INT64_MIN % -1, whose quotient does not fit
      } else {
        z = x % y;
        if (z != 0 && ((z < 0) != (y < 0))) z += y;
      }
      break;
    case BinaryOpIndex::Power:
      if (y < 0) {
        if (x == 0) return zero_div("0.0 cannot be raised to a negative power");
        return VmResult::ok(Value::number(std::pow(double(x), double(y))));
      }
      if (!int_pow(x, y, z)) return overflow();
      break;
    case BinaryOpIndex::LeftShift:
      if (y < 0) return VmResult::err(vm.new_error(ExceptionClass::value_error, "negative shift count"));
      if (x == 0) return VmResult::ok(Value::small_int(0));
      if (y >= 63) return overflow();
      z = int64_t(uint64_t(x) << y);
      if ((z >> y) != x) return overflow();
      break;
    case BinaryOpIndex::RightShift:
      if (y < 0) return VmResult::err(vm.new_error(ExceptionClass::value_error, "negative shift count"));
      z = y >= 63 ? (x < 0 ? -1 : 0) : x >> y;
      break;
    case BinaryOpIndex::And: z = x & y; break;
    case BinaryOpIndex::Or: z = x | y; break;
    case BinaryOpIndex::Xor: z = x ^ y; break;
    case BinaryOpIndex::MatrixMultiply:
    default:
      return VmResult::err(vm.new_error(ExceptionClass::type_error,
                                        "unsupported operand type(s) for @: 'int' and 'int'"));
  }
  return VmResult::ok(vm.int_result(z));
}

// Floor quotient and remainder of x by y (y not zero), so that q * y + r
// is x within rounding and q is the floor of the exact quotient: the
// remainder comes exactly from fmod and the quotient from x - r, which is a
// multiple of y. floor(x / y) would round first and can land one too high
// (2.0 // 0.1 is 19, not 20). A zero remainder takes y's sign.
std::pair<double, double> float_div_mod(double x, double y) {
  double mod = std::fmod(x, y);
  double div = (x - mod) / y;
  if (mod != 0.0) {
    if ((y < 0) != (mod < 0)) {
      mod += y;
      div -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, y);
  }
  double q;
  if (div != 0.0) {
    // div is within rounding of a whole number: snap to it.
    q = std::floor(div);
    if (div - q > 0.5) q += 1.0;
  } else {
    q = std::copysign(0.0, x / y);
  }
  return {q, mod};
}

VmResult float_arith(Vm& vm, uint32_t op, double x, double y) {
  auto zero_div = [&](const char* m) { return VmResult::err(vm.new_error(ExceptionClass::zero_division_error, m)); };
  switch (static_cast<BinaryOpIndex>(op)) {
    case BinaryOpIndex::Add: return VmResult::ok(Value::number(x + y));
    case BinaryOpIndex::Subtract: return VmResult::ok(Value::number(x - y));
    case BinaryOpIndex::Multiply: return VmResult::ok(Value::number(x * y));
    case BinaryOpIndex::TrueDivide:
      if (y == 0.0) return zero_div("float division by zero");
      return VmResult::ok(Value::number(x / y));
    case BinaryOpIndex::FloorDivide:
      if (y == 0.0) return zero_div("float floor division by zero");
      return VmResult::ok(Value::number(float_div_mod(x, y).first));
    case BinaryOpIndex::Modulo:
      if (y == 0.0) return zero_div("float modulo by zero");
      return VmResult::ok(Value::number(float_div_mod(x, y).second));
    case BinaryOpIndex::Power:
      if (x == 0.0 && y < 0.0) return zero_div("0.0 cannot be raised to a negative power");
      return VmResult::ok(Value::number(std::pow(x, y)));
    default:
      return VmResult::err(vm.new_error(
          ExceptionClass::type_error,
          fmt::format("unsupported operand type(s) for {}: 'float' and 'float'", symbol(op))));
  }
}

Value too_large(Vm& vm) { return sequence_too_large(vm); }

// The members of one side of a type union (int | None, as annotations write
// it): a class, None (as NoneType), or a tuple of classes an earlier | made.
bool union_members(Vm& vm, Value v, std::vector<Value>& out) {
  if (v.is_none()) {
    out.push_back(vm.type_of(v));
    return true;
  }
  if (!v.is_ref()) return false;
  const HeapObject& o = vm.heap.get(v);
  if (o.is(ObjectKind::Type)) {
    out.push_back(v);
    return true;
  }
  if (!o.is(ObjectKind::Tuple) || o.items().empty()) return false;
  for (Value m : o.items())
    if (!vm.heap.is_kind(m, ObjectKind::Type)) return false;
  out.insert(out.end(), o.items().begin(), o.items().end());
  return true;
}

// a | b of types: the tuple of their distinct members in order, which
// isinstance and issubclass take as CPython takes its union.
std::optional<Value> type_union(Vm& vm, Value a, Value b) {
  if (a.is_none() && b.is_none()) return std::nullopt;
  std::vector<Value> members;
  if (!union_members(vm, a, members) || !union_members(vm, b, members)) return std::nullopt;
  std::vector<Value> distinct;
  for (Value m : members)
    if (std::find(distinct.begin(), distinct.end(), m) == distinct.end()) distinct.push_back(m);
  return vm.new_tuple(std::move(distinct));
}

Value unhashable(Vm& vm, Value container, Value key) {
  std::string t = vm.type_name(key);
  const char* role = vm.heap.is_kind(container, ObjectKind::Dict) ? "a dict key" : "a set element";
  return vm.new_error(ExceptionClass::type_error,
                      fmt::format("cannot use '{}' as {} (unhashable type: '{}')", t, role, t));
}

// The concatenation cases between two heap objects; none when no case applies.
std::optional<VmResult> concat(Vm& vm, uint32_t op, Value a, Value b) {
  const HeapObject& l = vm.heap.get(a);
  const HeapObject& r = vm.heap.get(b);
  ObjectKind lk = l.kind(), rk = r.kind();
  if (op == uint32_t(BinaryOpIndex::Add) && lk == rk) {
    try {
      switch (lk) {
        case ObjectKind::Str: {
          const StrObject &x = l.str(), &y = r.str();
          if (x.byte_len() + y.byte_len() <= 1)
            return VmResult::ok(vm.intern(std::string(x.view()) + std::string(y.view())));
          size_t fresh = 0;
          Value joined = vm.heap.alloc_str([&](StrObject& s) { s.assign_concat(x, y, &fresh); });
          vm.heap.charge_bytes(fresh);
          return VmResult::ok(joined);
        }
        case ObjectKind::List: {
          // Allocation never moves an item array that is not its own.
          const std::span<const Value> x = l.items_now(), y = r.items_now();
          return VmResult::ok(vm.heap.alloc_list(x.size() + y.size(), [&](std::vector<Value>& to) {
            append_items(to, x.data(), x.size());
            append_items(to, y.data(), y.size());
          }));
        }
        case ObjectKind::Tuple: {
          const std::span<const Value> x = l.items_now(), y = r.items_now();
          if (x.size() + y.size() <= TupleObject::kInline) {
            // A short result is made in its slot, its items held inline.
            Value joined[TupleObject::kInline];
            std::copy(x.begin(), x.end(), joined);
            std::copy(y.begin(), y.end(), joined + x.size());
            return VmResult::ok(vm.new_tuple_of(joined, x.size() + y.size()));
          }
          std::vector<Value> items;
          items.reserve(l.items().size() + r.items().size());
          items.insert(items.end(), l.items().begin(), l.items().end());
          items.insert(items.end(), r.items().begin(), r.items().end());
          return VmResult::ok(lk == ObjectKind::List ? vm.new_list(std::move(items))
                                                     : vm.new_tuple(std::move(items)));
        }
        case ObjectKind::Bytes: {
          std::vector<uint8_t> bytes;
          bytes.reserve(l.bytes().size() + r.bytes().size());
          bytes.insert(bytes.end(), l.bytes().begin(), l.bytes().end());
          bytes.insert(bytes.end(), r.bytes().begin(), r.bytes().end());
          return VmResult::ok(vm.heap.alloc(HeapObject::make_bytes(std::move(bytes))));
        }
        default: break;
      }
    } catch (const std::bad_alloc&) {
      return VmResult::err(vm.memory_error());
    }
  }
  if (op == uint32_t(BinaryOpIndex::Or) && lk == ObjectKind::Dict && rk == ObjectKind::Dict) {
    PyDict d = l.dict().clone();
    for (const DictEntry& e : r.dict().entries()) {
      if (e.key.is_undef()) continue;
      d.insert_hashed(vm.heap, e.hash, e.key, e.value);
    }
    return VmResult::ok(vm.new_dict(std::move(d)));
  }
  if (is_setlike(lk) && is_setlike(rk) &&
      (op == uint32_t(BinaryOpIndex::Subtract) || op == uint32_t(BinaryOpIndex::And) ||
       op == uint32_t(BinaryOpIndex::Or) || op == uint32_t(BinaryOpIndex::Xor)))
    return vm.set_op(op, a, b);
  return std::nullopt;
}

}  // namespace

namespace {

// a + b of two strs whose texts fit in a str's slot, made there with no
// call; a longer one, or one of at most a byte (interned), is concat's.
VmResult add_strs(Vm& vm, Value a, Value b) {
  const StrObject &x = vm.heap.get(a).str(), &y = vm.heap.get(b).str();
  const uint64_t n = x.byte_len() + y.byte_len();
  if (n - 2 <= StrObject::kInlineBytes - 2) [[likely]]
    return VmResult::ok(vm.heap.alloc_str([&](StrObject& s) __attribute__((always_inline)) {
      s.assign_concat_short(x, y);
    }));
  return *concat(vm, uint32_t(BinaryOpIndex::Add), a, b);
}

}  // namespace

VmResult Vm::binary_op(uint32_t op, Value a, Value b) {
  // strs, lists and tuples first: the loop has done the small numbers.
  if (a.is_ref()) {
    const HeapObject& l = heap.get(a);
    if (l.is(ObjectKind::Str)) {
      if (op == uint32_t(BinaryOpIndex::Modulo)) return string_mod(*this, a, b);
      if (op == uint32_t(BinaryOpIndex::Add) && heap.is_kind(b, ObjectKind::Str)) return add_strs(*this, a, b);
    }
    if (b.is_ref() && !l.is(ObjectKind::Int) && !heap.get(b).is(ObjectKind::Int)) {
      // Neither side is a number: no arithmetic and no repetition applies.
      if (std::optional<VmResult> r = concat(*this, op, a, b)) return *r;
      return special_binary_op(op, a, b);
    }
  }
  std::optional<int64_t> x = as_i64(a), y = as_i64(b);
  if (x && y) return int_arith(*this, op, *x, *y);
  if ((x || a.is_double()) && (y || b.is_double()))
    return float_arith(*this, op, to_double(*this, a), to_double(*this, b));
  if (op == uint32_t(BinaryOpIndex::Modulo) && heap.is_kind(a, ObjectKind::Str))
    return string_mod(*this, a, b);
  if (a.is_ref() && b.is_ref())
    if (std::optional<VmResult> r = concat(*this, op, a, b)) return *r;
  if (op == uint32_t(BinaryOpIndex::Multiply)) {
    if (y && a.is_ref())
      if (std::optional<VmResult> r = repeat_seq(a, *y)) return *r;
    if (x && b.is_ref())
      if (std::optional<VmResult> r = repeat_seq(b, *x)) return *r;
  }
  return special_binary_op(op, a, b);
}

// The special-method protocol: forward, then reflected where one exists.
VmResult Vm::special_binary_op(uint32_t op, Value a, Value b) {
  static constexpr Value StaticNames::*kForward[13] = {
      &StaticNames::add,      &StaticNames::sub,    &StaticNames::mul,    &StaticNames::truediv,
      &StaticNames::floordiv, &StaticNames::mod,    &StaticNames::pow,    &StaticNames::lshift,
      &StaticNames::rshift,   &StaticNames::and_,   &StaticNames::or_,    &StaticNames::xor_,
      &StaticNames::matmul};
  static constexpr Value StaticNames::*kReflected[13] = {
      &StaticNames::radd,      &StaticNames::rsub, &StaticNames::rmul, &StaticNames::rtruediv,
      &StaticNames::rfloordiv, &StaticNames::rmod, &StaticNames::rpow, nullptr,
      nullptr,                 &StaticNames::rand, &StaticNames::ror,  &StaticNames::rxor,
      nullptr};
  if (op < 13) {
    DunderResult d = call_binary_dunder(a, names.*kForward[op], b);
    if (d.kind == DunderResult::NotHandled && kReflected[op])
      d = call_binary_dunder(b, names.*kReflected[op], a);
    if (d.kind == DunderResult::Raised) return VmResult::err(d.value);
    if (d.kind == DunderResult::Handled) return VmResult::ok(d.value);
  }
  if (op == uint32_t(BinaryOpIndex::Or))
    if (std::optional<Value> u = type_union(*this, a, b)) return VmResult::ok(*u);
  return VmResult::err(new_error(ExceptionClass::type_error,
                                 fmt::format("unsupported operand type(s) for {}: '{}' and '{}'",
                                             symbol(op), type_name(a), type_name(b))));
}

Vm::DunderResult Vm::call_binary_dunder(Value receiver, Value name, Value other) {
  if (!is_user_object(heap, receiver)) return {};
  Value method = lookup_special(receiver, name);
  if (method.is_undef()) return {};
  TempRoots roots(temp_roots);
  roots.push(receiver);
  roots.push(other);
  roots.push(method);
  const Value args[2] = {receiver, other};
  VmResult r = call(method, args, {});
  if (r.is_err()) return {DunderResult::Raised, r.value};
  if (heap.is_kind(r.value, ObjectKind::NotImplemented)) return {};
  return {DunderResult::Handled, r.value};
}

VmResult Vm::call_unary_dunder(Value x, Value name, std::string_view sym) {
  Value method = lookup_special(x, name);
  if (method.is_undef())
    return VmResult::err(new_error(
        ExceptionClass::type_error,
        fmt::format("bad operand type for unary {}: '{}'", sym, type_name(x))));
  TempRoots roots(temp_roots);
  roots.push(x);
  roots.push(method);
  const Value args[1] = {x};
  return call(method, args, {});
}

std::optional<VmResult> Vm::repeat_seq(Value seq, int64_t count) {
  if (!seq.is_ref()) return std::nullopt;
  const HeapObject& o = heap.get(seq);
  ObjectKind k = o.kind();
  if (k != ObjectKind::Str && k != ObjectKind::List && k != ObjectKind::Tuple && k != ObjectKind::Bytes)
    return std::nullopt;
  uint64_t n = count > 0 ? uint64_t(count) : 0;
  uint64_t unit = k == ObjectKind::Str     ? o.str().byte_len()
                  : k == ObjectKind::Bytes ? o.bytes().size()
                                           : o.items().size();
  uint64_t total = 0;
  uint64_t limit = (k == ObjectKind::Str || k == ObjectKind::Bytes) ? kMaxRepeatBytes : kMaxRepeatItems;
  if (__builtin_mul_overflow(unit, n, &total) || total > limit) return VmResult::err(too_large(*this));
  if (unit == 0) n = 0;
  const uint64_t bytes = (k == ObjectKind::Str || k == ObjectKind::Bytes) ? total : total * sizeof(Value);
  if (!budget_allows(bytes)) return VmResult::err(memory_error());
  try {
    switch (k) {
      case ObjectKind::Str: {
        const StrObject& unit_str = o.str();
        if (total <= 1) return VmResult::ok(new_str(n ? unit_str.view() : std::string_view()));
        heap.charge_bytes(total);
        return VmResult::ok(heap.alloc_str([&](StrObject& s) {
          s.assign_pieces(total, [&](char* dst) { fill_repeated(dst, unit_str.view(), total); },
                          unit_str.ascii, uint64_t(unit_str.chars) * n);
        }));
      }
      case ObjectKind::Bytes: {
        std::vector<uint8_t> bytes;
        bytes.reserve(total);
        for (uint64_t i = 0; i < n; ++i) bytes.insert(bytes.end(), o.bytes().begin(), o.bytes().end());
        return VmResult::ok(heap.alloc(HeapObject::make_bytes(std::move(bytes))));
      }
      case ObjectKind::List: {
        // Made at its final size in one array: [x] * n is how lists are
        // preallocated. The source's array stays put while the new one fills.
        const Value* src = o.items_now().data();
        const size_t u = size_t(unit), reps = size_t(n);
        return VmResult::ok(heap.alloc_list(size_t(total), [src, u, reps](std::vector<Value>& to) {
          if (u == 1) {
            to.assign(reps, src[0]);
            return;
          }
          for (size_t i = 0; i < reps; ++i) to.insert(to.end(), src, src + u);
        }));
      }
      default: {
        std::vector<Value> items;
        items.reserve(total);
        for (uint64_t i = 0; i < n; ++i) items.insert(items.end(), o.items().begin(), o.items().end());
        return VmResult::ok(k == ObjectKind::List ? new_list(std::move(items)) : new_tuple(std::move(items)));
      }
    }
  } catch (const std::bad_alloc&) {
    return VmResult::err(memory_error());
  }
}

namespace {

// A member whose equality may be its own __eq__: an instance or exception,
// or a tuple or frozenset holding one.
bool member_by_protocol(const Heap& heap, Value v) {
  if (!v.is_ref()) return false;
  ObjectKind k = heap.get(v).kind();
  if (k == ObjectKind::Instance || k == ObjectKind::Exception) return true;
  return (k == ObjectKind::Tuple || k == ObjectKind::FrozenSet) &&
         builtin_hash(heap, v).status == BuiltinHash::HoldsObjects;
}

// set_op when some member compares by its own __eq__: members are hashed,
// found and added through the full protocol, which may run script code, so
// both sides are copied out first and every set made here is rooted.
VmResult set_op_by_protocol(Vm& vm, uint32_t op, Value a, std::span<const Value> right_items) {
  TempRoots roots(vm.temp_roots);
  std::vector<Value> left;
  for (const DictEntry& e : vm.heap.get(a).dict().entries())
    if (!e.key.is_undef()) left.push_back(e.key);
  Value lset = vm.heap.alloc(HeapObject::make_dict(vm.heap.get(a).dict().clone(), ObjectKind::Set));
  roots.push(lset);
  Value rset = vm.heap.alloc(HeapObject::make_dict(PyDict{}, ObjectKind::Set));
  roots.push(rset);
  for (Value v : right_items) {
    VmResult r = vm.dict_set_item(rset, v, kNone);
    if (r.is_err()) return r;
  }
  std::vector<Value> right;
  for (const DictEntry& e : vm.heap.get(rset).dict().entries())
    if (!e.key.is_undef()) right.push_back(e.key);
  Value out = vm.heap.alloc(HeapObject::make_dict(PyDict{}, vm.heap.get(a).kind()));
  roots.push(out);
  // Adds each of `from` whose presence in `other` is `want` (any when
  // other is undef).
  auto add = [&](const std::vector<Value>& from, Value other, bool want) -> VmResult {
    for (Value v : from) {
      if (!other.is_undef()) {
        DictFound f = vm.dict_find(other, v);
        if (f.kind == DictFound::Error) return VmResult::err(f.value);
        if ((f.kind == DictFound::Found) != want) continue;
      }
      VmResult r = vm.dict_set_item(out, v, kNone);
      if (r.is_err()) return r;
    }
    return VmResult::ok(kNone);
  };
  VmResult r = VmResult::ok(kNone);
  switch (static_cast<BinaryOpIndex>(op)) {
    case BinaryOpIndex::Subtract: r = add(left, rset, false); break;
    case BinaryOpIndex::And: r = add(left, rset, true); break;
    case BinaryOpIndex::Or:
      r = add(left, kUndef, true);
      if (!r.is_err()) r = add(right, kUndef, true);
      break;
    case BinaryOpIndex::Xor:
      r = add(left, rset, false);
      if (!r.is_err()) r = add(right, lset, false);
      break;
    default: return VmResult::err(vm.new_error(ExceptionClass::type_error, "set operation on a non-set"));
  }
  if (r.is_err()) return r;
  return VmResult::ok(out);
}

}  // namespace

VmResult Vm::set_op(uint32_t op, Value a, Value b) {
  if (!a.is_ref() || !is_setlike(heap.get(a).kind()))
    return VmResult::err(new_error(ExceptionClass::type_error, "set operation on a non-set"));
  TempRoots roots(temp_roots);
  roots.push(a);
  roots.push(b);
  // The right members, each with its built-in hash.
  std::vector<std::pair<uint64_t, Value>> right;
  bool by_protocol = false;
  for (const DictEntry& e : heap.get(a).dict().entries())
    if (!e.key.is_undef() && member_by_protocol(heap, e.key)) by_protocol = true;
  if (b.is_ref() && is_setlike(heap.get(b).kind())) {
    for (const DictEntry& e : heap.get(b).dict().entries())
      if (!e.key.is_undef()) {
        right.emplace_back(e.hash, e.key);
        by_protocol = by_protocol || member_by_protocol(heap, e.key);
      }
  } else {
    VmResult items = collect_iterable(b);
    if (items.is_err()) return items;
    roots.push(items.value);
    for (Value v : heap.get(items.value).items()) {
      if (member_by_protocol(heap, v)) {
        by_protocol = true;
        continue;
      }
      std::optional<uint64_t> h = hash_value(v);
      if (!h) return VmResult::err(unhashable(*this, a, v));
      right.emplace_back(*h, v);
    }
    if (by_protocol) {
      std::vector<Value> all = heap.get(items.value).items();
      return set_op_by_protocol(*this, op, a, all);
    }
  }
  if (by_protocol) {
    std::vector<Value> all;
    for (auto [h, v] : right) all.push_back(v);
    return set_op_by_protocol(*this, op, a, all);
  }
  PyDict rset;
  for (auto [h, v] : right) rset.insert_hashed(heap, h, v, kNone);
  const PyDict& left = heap.get(a).dict();
  PyDict out;
  auto add_left = [&](bool want_in_right) {
    for (const DictEntry& e : left.entries())
      if (!e.key.is_undef() && rset.find(heap, e.hash, e.key).has_value() == want_in_right)
        out.insert_hashed(heap, e.hash, e.key, kNone);
  };
  switch (static_cast<BinaryOpIndex>(op)) {
    case BinaryOpIndex::Subtract: add_left(false); break;
    case BinaryOpIndex::And: add_left(true); break;
    case BinaryOpIndex::Or:
      for (const DictEntry& e : left.entries())
        if (!e.key.is_undef()) out.insert_hashed(heap, e.hash, e.key, kNone);
      for (auto [h, v] : right)
        if (!out.find(heap, h, v)) out.insert_hashed(heap, h, v, kNone);
      break;
    case BinaryOpIndex::Xor:
      add_left(false);
      for (auto [h, v] : right)
        if (!left.find(heap, h, v) && !out.find(heap, h, v)) out.insert_hashed(heap, h, v, kNone);
      break;
    default:
      return VmResult::err(new_error(ExceptionClass::type_error, "set operation on a non-set"));
  }
  return VmResult::ok(heap.alloc(HeapObject::make_dict(std::move(out), heap.get(a).kind())));
}

VmResult Vm::inplace_op(uint32_t op, Value a, Value b) {
  if (!a.is_ref()) return binary_op(op, a, b);
  ObjectKind k = heap.get(a).kind();
  if (k == ObjectKind::Str) return binary_op(op, a, b);  // strs are immutable
  if (k == ObjectKind::List && op == uint32_t(BinaryOpIndex::Add) && b.is_ref() && b != a &&
      (heap.get(b).is(ObjectKind::List) || heap.get(b).is(ObjectKind::Tuple))) {
    // Straight from the other's items: no allocation can come between.
    const SeqItems add = heap.get(b).items();
    std::vector<Value>& dst = heap.get_mut(a).list_items();
    const size_t at = dst.size();
    dst.resize(at + add.size());
    std::copy(add.begin(), add.end(), dst.begin() + at);
    return VmResult::ok(a);
  }
  TempRoots roots(temp_roots);
  roots.push(a);
  roots.push(b);
  if (k == ObjectKind::List && op == uint32_t(BinaryOpIndex::Add)) {
    VmResult items = collect_iterable(b);
    if (items.is_err()) return items;
    std::vector<Value> add = heap.get(items.value).items();
    std::vector<Value>& dst = heap.get_mut(a).list_items();
    dst.insert(dst.end(), add.begin(), add.end());
    return VmResult::ok(a);
  }
  if (k == ObjectKind::List && op == uint32_t(BinaryOpIndex::Multiply)) {
    std::expected<int64_t, Value> n = expect_int(b, "can't multiply sequence by non-int");
    if (!n) return VmResult::err(n.error());
    std::vector<Value> copy = heap.get(a).items();
    uint64_t count = *n > 0 ? uint64_t(*n) : 0, total = 0;
    if (copy.empty()) count = 0;
    if (__builtin_mul_overflow(uint64_t(copy.size()), count, &total) || total > kMaxRepeatItems)
      return VmResult::err(too_large(*this));
    if (!budget_allows(total * sizeof(Value))) return VmResult::err(memory_error());
    std::vector<Value> out;
    try {
      out.reserve(total);
    } catch (const std::bad_alloc&) {
      return VmResult::err(memory_error());
    }
    for (uint64_t i = 0; i < count; ++i) out.insert(out.end(), copy.begin(), copy.end());
    heap.get_mut(a).list_items() = std::move(out);
    return VmResult::ok(a);
  }
  if (k == ObjectKind::Dict && op == uint32_t(BinaryOpIndex::Or)) {
    std::expected<std::vector<std::pair<Value, Value>>, Value> pairs = mapping_pairs(b);
    if (!pairs) return VmResult::err(pairs.error());
    for (auto [key, value] : *pairs) {
      if (!hash_value(key)) return VmResult::err(unhashable(*this, a, key));
      dict_set(a, key, value);
    }
    return VmResult::ok(a);
  }
  if (k == ObjectKind::Set &&
      (op == uint32_t(BinaryOpIndex::Subtract) || op == uint32_t(BinaryOpIndex::And) ||
       op == uint32_t(BinaryOpIndex::Or) || op == uint32_t(BinaryOpIndex::Xor))) {
    VmResult r = set_op(op, a, b);
    if (r.is_err()) return r;
    // r is referenced nowhere else: its contents move into a's slot and its
    // own slot goes back to the free list.
    heap.replace(a.as_ref(), std::move(heap.get_mut(r.value)));
    heap.free_slot(r.value.as_ref());
    return VmResult::ok(a);
  }
  if (k == ObjectKind::Instance) {
    Value name = kUndef;
    switch (static_cast<BinaryOpIndex>(op)) {
      case BinaryOpIndex::Add: name = names.iadd; break;
      case BinaryOpIndex::Subtract: name = names.isub; break;
      case BinaryOpIndex::Multiply: name = names.imul; break;
      case BinaryOpIndex::And: name = names.iand; break;
      case BinaryOpIndex::Or: name = names.ior; break;
      default: break;
    }
    if (!name.is_undef()) {
      DunderResult d = call_binary_dunder(a, name, b);
      if (d.kind == DunderResult::Raised) return VmResult::err(d.value);
      if (d.kind == DunderResult::Handled) return VmResult::ok(d.value);
    }
  }
  return binary_op(op, a, b);
}

VmResult Vm::unary_op(uint32_t op, Value x) {
  switch (static_cast<UnaryOpIndex>(op)) {
    case UnaryOpIndex::Negate:
      if (x.is_double()) return VmResult::ok(Value::number(-x.as_double()));
      if (std::optional<int64_t> i = as_i64(x)) {
        if (*i == INT64_MIN)
          return VmResult::err(new_error(ExceptionClass::overflow_error, "integer result too large"));
        return VmResult::ok(int_result(-*i));
      }
      return call_unary_dunder(x, names.neg, "-");
    case UnaryOpIndex::Plus:
      if (x.is_bool()) return VmResult::ok(Value::small_int(x.as_bool() ? 1 : 0));
      if (x.is_double() || as_i64(x)) return VmResult::ok(x);
      return call_unary_dunder(x, names.pos, "+");
    case UnaryOpIndex::Not: {
      if (int plain = plain_truth(x); plain < 2) return VmResult::ok(Value::boolean(!plain));
      VmResult t = truth(x);
      if (t.is_err()) return t;
      return VmResult::ok(Value::boolean(!t.value.as_bool()));
    }
    case UnaryOpIndex::Invert:
      if (std::optional<int64_t> i = as_i64(x)) return VmResult::ok(int_result(~*i));
      return call_unary_dunder(x, names.invert, "~");
  }
  return VmResult::err(new_error(ExceptionClass::type_error, "bad unary operator"));
}

// A length past what this runtime can hold (not a lack of memory, which is
// MemoryError): the limit is the runtime's own, and it says so.
Value sequence_too_large(Vm& vm) {
  return vm.new_error(ExceptionClass::overflow_error, "repeated sequence too large for this runtime");
}

}  // namespace tessaran
