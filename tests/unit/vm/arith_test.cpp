// Arithmetic, bitwise and unary operators called directly on values: integer
// overflow edges, floats, mixing, sequences, sets and dicts, special methods
// and the error texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include "builder.h"
#include "vm/ops.h"

namespace tessaran {
namespace {

using Op = BinaryOpIndex;
using Exc = ExceptionClass;

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr const char* kOverflow = "integer result too large for this runtime (64 bits)";

// An operand or an expected value, built in the Vm under test.
struct V {
  enum Kind { Int, Float, Bool, Str, None } kind;
  int64_t i = 0;
  double f = 0;
  std::string s;
};
V I(int64_t i) { return {V::Int, i, 0, {}}; }
V F(double f) { return {V::Float, 0, f, {}}; }
V B(bool b) { return {V::Bool, b, 0, {}}; }
V S(std::string s) { return {V::Str, 0, 0, std::move(s)}; }
V N() { return {V::None, 0, 0, {}}; }

Value make(Vm& vm, const V& v) {
  switch (v.kind) {
    case V::Int: return vm.new_int(v.i);
    case V::Float: return Value::number(v.f);
    case V::Bool: return Value::boolean(v.i != 0);
    case V::Str: return vm.new_str(v.s);
    case V::None: return kNone;
  }
  return kUndef;
}

struct Raises {
  Exc cls;
  std::string message;
};
using Expect = std::variant<V, Raises>;

std::string describe(const V& v) {
  switch (v.kind) {
    case V::Int: return std::to_string(v.i);
    case V::Float: return "float " + std::to_string(v.f);
    case V::Bool: return v.i ? "True" : "False";
    case V::Str: return "'" + v.s + "'";
    case V::None: return "None";
  }
  return "?";
}

// Checks one result: the value with its exact type (an int is never a bool or
// a float; floats compare by bits, so -0.0 and the canonical NaN count), or
// the exception class and message.
void check(Vm& vm, const VmResult& r, const Expect& want, const std::string& what) {
  if (const Raises* e = std::get_if<Raises>(&want)) {
    ASSERT_TRUE(r.is_err()) << what << ": expected an exception";
    ASSERT_TRUE(vm.is_exception(r.value)) << what;
    EXPECT_EQ(vm.exception_object(r.value).cls, vm.exception_class(e->cls)) << what;
    EXPECT_EQ(vm.exception_str(r.value), e->message) << what;
    return;
  }
  ASSERT_TRUE(r.is_ok()) << what << ": raised " << vm.exception_str(r.value);
  const V& v = std::get<V>(want);
  switch (v.kind) {
    case V::Int:
      ASSERT_FALSE(r.value.is_bool() || r.value.is_double()) << what;
      ASSERT_TRUE(vm.as_i64(r.value)) << what;
      EXPECT_EQ(*vm.as_i64(r.value), v.i) << what;
      EXPECT_EQ(r.value.is_small_int(), Value::fits_small(v.i)) << what << ": boxing";
      break;
    case V::Float:
      ASSERT_TRUE(r.value.is_double()) << what;
      EXPECT_EQ(r.value.bits(), Value::number(v.f).bits()) << what << ": got " << r.value.as_double();
      break;
    case V::Bool:
      ASSERT_TRUE(r.value.is_bool()) << what;
      EXPECT_EQ(r.value.as_bool(), v.i != 0) << what;
      break;
    case V::Str:
      ASSERT_TRUE(vm.heap.as_str(r.value)) << what;
      EXPECT_EQ(*vm.heap.as_str(r.value), v.s) << what;
      break;
    case V::None: EXPECT_TRUE(r.value.is_none()) << what; break;
  }
}

struct BinCase {
  Op op;
  V left, right;
  Expect want;
};

std::string describe(const BinCase& c) {
  return describe(c.left) + " op" + std::to_string(int(c.op)) + " " + describe(c.right);
}

void run_binary(const std::vector<BinCase>& cases) {
  auto vm = test::make_vm();
  for (const BinCase& c : cases) {
    Value a = make(*vm, c.left), b = make(*vm, c.right);
    check(*vm, vm->binary_op(uint32_t(c.op), a, b), c.want, describe(c));
  }
}

TEST(ArithInt, OverflowEdges) {
  run_binary({
      {Op::Add, I(kMax), I(1), Raises{Exc::overflow_error, kOverflow}},
      {Op::Add, I(kMax), I(0), I(kMax)},
      {Op::Add, I(kMin), I(-1), Raises{Exc::overflow_error, kOverflow}},
      {Op::Add, I(INT32_MAX), I(1), I(int64_t(INT32_MAX) + 1)},
      {Op::Subtract, I(kMin), I(1), Raises{Exc::overflow_error, kOverflow}},
      {Op::Subtract, I(-kMax), I(1), I(kMin)},
      {Op::Subtract, I(0), I(kMin), Raises{Exc::overflow_error, kOverflow}},
      {Op::Multiply, I(int64_t(1) << 32), I(int64_t(1) << 31), Raises{Exc::overflow_error, kOverflow}},
      {Op::Multiply, I(int64_t(1) << 32), I(-(int64_t(1) << 31)), I(kMin)},
      {Op::Multiply, I(kMin), I(-1), Raises{Exc::overflow_error, kOverflow}},
      {Op::FloorDivide, I(kMin), I(-1), Raises{Exc::overflow_error, kOverflow}},
      {Op::Modulo, I(kMin), I(-1), I(0)},
      {Op::FloorDivide, I(kMin), I(1), I(kMin)},
      {Op::Modulo, I(kMin), I(kMax), I(kMax - 1)},
  });
}

TEST(ArithInt, DivisionAndModuloSigns) {
  run_binary({
      {Op::FloorDivide, I(7), I(-2), I(-4)},
      {Op::FloorDivide, I(-7), I(2), I(-4)},
      {Op::FloorDivide, I(-7), I(-2), I(3)},
      {Op::FloorDivide, I(6), I(-2), I(-3)},
      {Op::Modulo, I(7), I(-2), I(-1)},
      {Op::Modulo, I(-7), I(2), I(1)},
      {Op::Modulo, I(-7), I(-2), I(-1)},
      {Op::Modulo, I(-6), I(3), I(0)},
      {Op::TrueDivide, I(1), I(4), F(0.25)},
      {Op::TrueDivide, I(-7), I(2), F(-3.5)},
      {Op::TrueDivide, B(true), I(2), F(0.5)},
      {Op::TrueDivide, I(1), I(0), Raises{Exc::zero_division_error, "division by zero"}},
      {Op::FloorDivide, I(1), I(0), Raises{Exc::zero_division_error, "integer division or modulo by zero"}},
      {Op::Modulo, I(1), B(false), Raises{Exc::zero_division_error, "integer modulo by zero"}},
  });
}

TEST(ArithInt, Power) {
  run_binary({
      {Op::Power, I(0), I(0), I(1)},
      {Op::Power, I(5), I(0), I(1)},
      {Op::Power, I(2), I(62), I(int64_t(1) << 62)},
      {Op::Power, I(2), I(63), Raises{Exc::overflow_error, kOverflow}},
      {Op::Power, I(-2), I(63), I(kMin)},
      {Op::Power, I(3), I(39), I(4052555153018976267)},
      {Op::Power, I(3), I(40), Raises{Exc::overflow_error, kOverflow}},
      // Only the products the result needs: squaring 2**32 again would
      // overflow, but 2**32 is the last factor.
      {Op::Power, I(-1), I(kMax), I(-1)},
      {Op::Power, I(1), I(kMax), I(1)},
      {Op::Power, I(0), I(kMax), I(0)},
      {Op::Power, I(2), I(-1), F(0.5)},
      {Op::Power, I(-2), I(-2), F(0.25)},
      {Op::Power, I(0), I(-1), Raises{Exc::zero_division_error, "0.0 cannot be raised to a negative power"}},
      {Op::Power, B(true), B(true), I(1)},
  });
}

TEST(ArithInt, Shifts) {
  run_binary({
      {Op::LeftShift, I(1), I(62), I(int64_t(1) << 62)},
      {Op::LeftShift, I(1), I(63), Raises{Exc::overflow_error, kOverflow}},
      {Op::LeftShift, I(-1), I(63), Raises{Exc::overflow_error, kOverflow}},
      {Op::LeftShift, I(3), I(62), Raises{Exc::overflow_error, kOverflow}},
      {Op::LeftShift, I(-1), I(62), I(-(int64_t(1) << 62))},
      {Op::LeftShift, I(0), I(100), I(0)},
      {Op::LeftShift, I(5), I(kMax), Raises{Exc::overflow_error, kOverflow}},
      {Op::LeftShift, I(1), I(-1), Raises{Exc::value_error, "negative shift count"}},
      {Op::LeftShift, I(0), I(-1), Raises{Exc::value_error, "negative shift count"}},
      {Op::RightShift, I(-1), I(100), I(-1)},
      {Op::RightShift, I(kMax), I(63), I(0)},
      {Op::RightShift, I(kMin), I(63), I(-1)},
      {Op::RightShift, I(kMin), I(62), I(-2)},
      {Op::RightShift, I(-7), I(1), I(-4)},
      {Op::RightShift, I(1), I(kMin), Raises{Exc::value_error, "negative shift count"}},
  });
}

TEST(ArithInt, BitwiseBoolsAndMatmul) {
  run_binary({
      {Op::And, I(-1), I(kMin), I(kMin)},
      {Op::Or, I(12), I(3), I(15)},
      {Op::Xor, I(-1), I(5), I(-6)},
      {Op::Add, B(true), B(true), I(2)},
      {Op::Multiply, B(true), I(kMax), I(kMax)},
      {Op::And, B(true), B(true), I(1)},
      {Op::MatrixMultiply, I(1), I(2), Raises{Exc::type_error, "unsupported operand type(s) for @: 'int' and 'int'"}},
      {Op::MatrixMultiply, B(true), I(2), Raises{Exc::type_error, "unsupported operand type(s) for @: 'int' and 'int'"}},
  });
}

TEST(ArithFloat, ArithmeticAndMixing) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  run_binary({
      {Op::Modulo, F(-7.0), F(2.0), F(1.0)},
      // A zero remainder takes the divisor's sign.
      {Op::Modulo, F(-4.0), F(2.0), F(0.0)},
      {Op::Modulo, F(4.0), F(-2.0), F(-0.0)},
      {Op::Modulo, F(7.0), F(-2.0), F(-1.0)},
      {Op::FloorDivide, F(7.0), F(0.5), F(14.0)},
      // The floor of the exact quotient, not of the rounded one.
      {Op::FloorDivide, F(2.0), F(0.1), F(19.0)},
      {Op::FloorDivide, F(1.0), F(0.1), F(9.0)},
      {Op::FloorDivide, F(-0.0), F(3.0), F(-0.0)},
      {Op::FloorDivide, F(-1.0), F(inf), F(-1.0)},
      {Op::Modulo, F(-1.0), F(inf), F(inf)},
      {Op::FloorDivide, F(-7.0), I(2), F(-4.0)},
      {Op::FloorDivide, F(1.0), I(0), Raises{Exc::zero_division_error, "float floor division by zero"}},
      {Op::TrueDivide, F(1.0), F(-0.0), Raises{Exc::zero_division_error, "float division by zero"}},
      {Op::TrueDivide, I(1), F(0.0), Raises{Exc::zero_division_error, "float division by zero"}},
      {Op::Modulo, F(1.0), B(false), Raises{Exc::zero_division_error, "float modulo by zero"}},
      {Op::Power, F(-8.0), F(1.0 / 3.0), F(nan)},
      {Op::Power, F(-0.0), I(-1), Raises{Exc::zero_division_error, "0.0 cannot be raised to a negative power"}},
      {Op::Power, F(2.0), I(-1), F(0.5)},
      {Op::Multiply, F(1e308), I(10), F(inf)},
      {Op::Subtract, F(inf), F(inf), F(nan)},
      {Op::Add, I(kMax), F(0.0), F(9223372036854775808.0)},
      {Op::Add, B(true), F(0.5), F(1.5)},
      {Op::LeftShift, F(1.0), I(1), Raises{Exc::type_error, "unsupported operand type(s) for <<: 'float' and 'float'"}},
      {Op::And, F(1.5), I(1), Raises{Exc::type_error, "unsupported operand type(s) for &: 'float' and 'float'"}},
      {Op::MatrixMultiply, I(1), F(2.0), Raises{Exc::type_error, "unsupported operand type(s) for @: 'float' and 'float'"}},
  });
}

TEST(ArithFloat, EveryNaNResultIsCanonical) {
  auto vm = test::make_vm();
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN with the sign bit set, as x86 produces for inf - inf.
  VmResult r = vm->binary_op(uint32_t(Op::Subtract), Value::number(inf), Value::number(inf));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value.bits(), Value::kCanonicalNaN);
  r = vm->binary_op(uint32_t(Op::Multiply), Value::number(0.0), Value::number(inf));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value.bits(), Value::kCanonicalNaN);
  r = vm->unary_op(uint32_t(UnaryOpIndex::Negate), Value::number(std::nan("")));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value.bits(), Value::kCanonicalNaN);
}

TEST(ArithSeq, ConcatAndRepeat) {
  const std::string unsupported = "unsupported operand type(s) for ";
  run_binary({
      {Op::Add, S("ab"), S("cd"), S("abcd")},
      {Op::Multiply, S("ab"), I(3), S("ababab")},
      {Op::Multiply, I(2), S("xy"), S("xyxy")},
      {Op::Multiply, S("ab"), I(-2), S("")},
      {Op::Multiply, S("ab"), B(true), S("ab")},
      {Op::Add, S("a"), I(1), Raises{Exc::type_error, unsupported + "+: 'str' and 'int'"}},
      {Op::Multiply, S("a"), F(2.0), Raises{Exc::type_error, unsupported + "*: 'str' and 'float'"}},
      {Op::Subtract, S("a"), S("b"), Raises{Exc::type_error, unsupported + "-: 'str' and 'str'"}},
      {Op::Add, N(), N(), Raises{Exc::type_error, unsupported + "+: 'NoneType' and 'NoneType'"}},
  });
}

TEST(ArithSeq, ShortStrResultsAreInterned) {
  auto vm = test::make_vm();
  Value empty = vm->new_str("");
  Value a = vm->new_str("a");
  VmResult r = vm->binary_op(uint32_t(Op::Multiply), empty, vm->new_int(5));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value, vm->intern(""));
  r = vm->binary_op(uint32_t(Op::Multiply), a, vm->new_int(1));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value, vm->intern("a"));
  r = vm->binary_op(uint32_t(Op::Add), empty, a);
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value, vm->intern("a"));
}

TEST(ArithSeq, ListsTuplesBytes) {
  auto vm = test::make_vm();
  Value one = vm->new_list({Value::small_int(7)});
  VmResult r = vm->binary_op(uint32_t(Op::Multiply), vm->new_int(3), one);
  ASSERT_TRUE(r.is_ok());
  ASSERT_TRUE(vm->heap.is_kind(r.value, ObjectKind::List));
  EXPECT_EQ(vm->heap.get(r.value).items().size(), 3u);
  EXPECT_NE(r.value, one);
  r = vm->binary_op(uint32_t(Op::Multiply), one, vm->new_int(-2));
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(vm->heap.get(r.value).items().empty());

  Value t1 = vm->new_tuple({Value::small_int(1)}), t2 = vm->new_tuple({Value::small_int(2), kNone});
  r = vm->binary_op(uint32_t(Op::Add), t1, t2);
  ASSERT_TRUE(r.is_ok());
  ASSERT_TRUE(vm->heap.is_kind(r.value, ObjectKind::Tuple));
  EXPECT_EQ(vm->heap.get(r.value).items(), (std::vector<Value>{Value::small_int(1), Value::small_int(2), kNone}));

  r = vm->binary_op(uint32_t(Op::Add), one, t1);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "unsupported operand type(s) for +: 'list' and 'tuple'");

  Value b1 = vm->heap.alloc(HeapObject::make_bytes({'a', 'b'}));
  Value b2 = vm->heap.alloc(HeapObject::make_bytes({'c'}));
  r = vm->binary_op(uint32_t(Op::Add), b1, b2);
  ASSERT_TRUE(r.is_ok());
  ASSERT_TRUE(vm->heap.is_kind(r.value, ObjectKind::Bytes));
  EXPECT_EQ(vm->heap.get(r.value).bytes(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  r = vm->binary_op(uint32_t(Op::Multiply), b2, vm->new_int(3));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(vm->heap.get(r.value).bytes(), (std::vector<uint8_t>{'c', 'c', 'c'}));

  Value ba = vm->heap.alloc(HeapObject::make_bytes({'x'}, ObjectKind::ByteArray));
  r = vm->binary_op(uint32_t(Op::Multiply), ba, vm->new_int(2));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "unsupported operand type(s) for *: 'bytearray' and 'int'");
  r = vm->binary_op(uint32_t(Op::Add), ba, ba);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "unsupported operand type(s) for +: 'bytearray' and 'bytearray'");
  r = vm->binary_op(uint32_t(Op::Add), b1, ba);
  ASSERT_TRUE(r.is_err());
}

// Repetition counts far beyond memory give an error, never a crash or a
// silent wrap of the size computation.
TEST(ArithSeq, HugeRepetitionIsRefused) {
  auto vm = test::make_vm();
  struct Case {
    Value seq;
    int64_t count;
  } cases[] = {
      {vm->new_str("a"), int64_t(1) << 40},
      {vm->new_str("ab"), kMax},
      {vm->new_list({kNone}), int64_t(1) << 62},
      {vm->new_tuple({kNone, kNone}), kMax},
      {vm->heap.alloc(HeapObject::make_bytes({'z'})), int64_t(1) << 40},
  };
  for (const Case& c : cases) {
    VmResult r = vm->binary_op(uint32_t(Op::Multiply), c.seq, vm->new_int(c.count));
    ASSERT_TRUE(r.is_err()) << c.count;
    ASSERT_TRUE(vm->is_exception(r.value));
  }
  // An empty sequence times a huge count is simply empty.
  VmResult r = vm->binary_op(uint32_t(Op::Multiply), vm->new_list({}), vm->new_int(kMax));
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(vm->heap.get(r.value).items().empty());
  // A negative count is an empty result.
  r = vm->binary_op(uint32_t(Op::Multiply), vm->new_list({kNone}), vm->new_int(-1));
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(vm->heap.get(r.value).items().empty());
}

struct UnCase {
  UnaryOpIndex op;
  V x;
  Expect want;
};

TEST(ArithUnary, Table) {
  using U = UnaryOpIndex;
  auto vm = test::make_vm();
  const std::vector<UnCase> cases = {
      {U::Negate, B(true), I(-1)},
      {U::Negate, I(kMax), I(-kMax)},
      {U::Negate, I(kMin), Raises{Exc::overflow_error, "integer result too large"}},
      {U::Negate, I(INT32_MIN), I(-int64_t(INT32_MIN))},
      {U::Negate, F(0.0), F(-0.0)},
      {U::Negate, F(-1.5), F(1.5)},
      {U::Plus, B(true), I(1)},
      {U::Plus, B(false), I(0)},
      {U::Plus, F(-0.0), F(-0.0)},
      {U::Plus, I(kMin), I(kMin)},
      {U::Invert, B(true), I(-2)},
      {U::Invert, I(kMin), I(kMax)},
      {U::Invert, I(0), I(-1)},
      {U::Not, I(0), B(true)},
      {U::Not, S("x"), B(false)},
      {U::Negate, N(), Raises{Exc::type_error, "bad operand type for unary -: 'NoneType'"}},
      {U::Invert, F(1.5), Raises{Exc::type_error, "bad operand type for unary ~: 'float'"}},
      {U::Plus, S("a"), Raises{Exc::type_error, "bad operand type for unary +: 'str'"}},
  };
  for (const UnCase& c : cases) {
    Value x = make(*vm, c.x);
    check(*vm, vm->unary_op(uint32_t(c.op), x), c.want, "unary" + std::to_string(int(c.op)) + " " + describe(c.x));
  }
}

// Sets and dicts.
std::vector<int64_t> int_keys(Vm& vm, Value container) {
  std::vector<int64_t> out;
  for (const DictEntry& e : vm.heap.get(container).dict().entries())
    if (!e.key.is_undef()) out.push_back(*vm.as_i64(e.key));
  return out;
}

Value int_set(Vm& vm, std::vector<int64_t> items, ObjectKind kind = ObjectKind::Set) {
  PyDict d;
  for (int64_t i : items) d.set(vm.heap, vm.new_int(i), kNone);
  return vm.heap.alloc(HeapObject::make_dict(std::move(d), kind));
}

TEST(ArithSet, AlgebraKeepsOrderAndKind) {
  auto vm = test::make_vm();
  struct Case {
    Op op;
    std::vector<int64_t> left, right;
    ObjectKind lk, rk;
    std::vector<int64_t> want;
  } cases[] = {
      {Op::Xor, {1, 2}, {2, 3}, ObjectKind::Set, ObjectKind::FrozenSet, {1, 3}},
      {Op::Or, {1}, {2}, ObjectKind::FrozenSet, ObjectKind::Set, {1, 2}},
      {Op::Or, {3, 1}, {1, 2, 3, 4}, ObjectKind::Set, ObjectKind::Set, {3, 1, 2, 4}},
      {Op::And, {3, 2, 1}, {1, 3}, ObjectKind::Set, ObjectKind::Set, {3, 1}},
      {Op::Subtract, {3, 2, 1}, {2}, ObjectKind::FrozenSet, ObjectKind::FrozenSet, {3, 1}},
  };
  for (const Case& c : cases) {
    VmResult r = vm->binary_op(uint32_t(c.op), int_set(*vm, c.left, c.lk), int_set(*vm, c.right, c.rk));
    ASSERT_TRUE(r.is_ok()) << int(c.op);
    EXPECT_TRUE(vm->heap.is_kind(r.value, c.lk)) << int(c.op);
    EXPECT_EQ(int_keys(*vm, r.value), c.want) << int(c.op);
  }
  VmResult r = vm->binary_op(uint32_t(Op::Add), int_set(*vm, {1}), int_set(*vm, {2}));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "unsupported operand type(s) for +: 'set' and 'set'");
  r = vm->set_op(uint32_t(Op::Or), vm->new_list({}), int_set(*vm, {2}));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "set operation on a non-set");
}

TEST(ArithSet, InplaceChangesTheSameSetOnly) {
  auto vm = test::make_vm();
  Value s = int_set(*vm, {1});
  VmResult r = vm->inplace_op(uint32_t(Op::Or), s, vm->new_list({Value::small_int(2)}));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value, s);
  EXPECT_EQ(int_keys(*vm, s), (std::vector<int64_t>{1, 2}));

  // A frozenset is rebound, never changed.
  Value f = int_set(*vm, {}, ObjectKind::FrozenSet);
  r = vm->inplace_op(uint32_t(Op::Or), f, int_set(*vm, {1}));
  ASSERT_TRUE(r.is_ok());
  EXPECT_NE(r.value, f);
  EXPECT_TRUE(int_keys(*vm, f).empty());
  EXPECT_TRUE(vm->heap.is_kind(r.value, ObjectKind::FrozenSet));

  // An unhashable member leaves the set as it was.
  r = vm->inplace_op(uint32_t(Op::Subtract), s, vm->new_list({vm->new_list({})}));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "cannot use 'list' as a set element (unhashable type: 'list')");
  EXPECT_EQ(int_keys(*vm, s), (std::vector<int64_t>{1, 2}));
}

TEST(ArithDict, MergeOperators) {
  auto vm = test::make_vm();
  auto dict = [&](std::vector<std::pair<int64_t, int64_t>> kv) {
    PyDict d;
    for (auto [k, v] : kv) d.set(vm->heap, vm->new_int(k), vm->new_int(v));
    return vm->new_dict(std::move(d));
  };
  Value a = dict({{1, 1}});
  VmResult r = vm->binary_op(uint32_t(Op::Or), a, dict({{1, 2}, {3, 4}}));
  ASSERT_TRUE(r.is_ok());
  EXPECT_NE(r.value, a);
  EXPECT_EQ(int_keys(*vm, r.value), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(*vm->as_i64(*vm->dict_get(r.value, Value::small_int(1))), 2);
  EXPECT_EQ(*vm->as_i64(*vm->dict_get(a, Value::small_int(1))), 1);

  r = vm->inplace_op(uint32_t(Op::Or), a, dict({{5, 6}}));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value, a);
  EXPECT_EQ(int_keys(*vm, a), (std::vector<int64_t>{1, 5}));

  r = vm->inplace_op(uint32_t(Op::Or), a, Value::small_int(1));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "'int' object is not a mapping");
}

TEST(ArithList, InplaceExtendAndRepeat) {
  auto vm = test::make_vm();
  Value x = vm->new_list({Value::small_int(1)});
  VmResult r = vm->inplace_op(uint32_t(Op::Add), x, vm->new_tuple({Value::small_int(2), Value::small_int(3)}));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(r.value, x);
  EXPECT_EQ(vm->heap.get(x).items().size(), 3u);
  r = vm->inplace_op(uint32_t(Op::Add), x, x);  // extending by itself doubles it once
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(vm->heap.get(x).items().size(), 6u);
  r = vm->inplace_op(uint32_t(Op::Multiply), x, Value::small_int(2));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(vm->heap.get(x).items().size(), 12u);
  r = vm->inplace_op(uint32_t(Op::Multiply), x, vm->new_str("ab"));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "can't multiply sequence by non-int must be an integer, not str");
  EXPECT_EQ(vm->heap.get(x).items().size(), 12u);
  r = vm->inplace_op(uint32_t(Op::Multiply), x, vm->new_int(kMax));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->heap.get(x).items().size(), 12u);
  r = vm->inplace_op(uint32_t(Op::Multiply), x, Value::small_int(0));
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(vm->heap.get(x).items().empty());
  // Other in-place operators on a list are the binary ones.
  r = vm->inplace_op(uint32_t(Op::Subtract), x, x);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->exception_str(r.value), "unsupported operand type(s) for -: 'list' and 'list'");
  // Immutable left operands are rebound.
  Value s = vm->new_str("ab");
  r = vm->inplace_op(uint32_t(Op::Add), s, vm->new_str("c"));
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(*vm->heap.as_str(r.value), "abc");
  EXPECT_EQ(*vm->heap.as_str(s), "ab");
}

// Special methods, given to a class as native functions. Each one records
// its receiver and argument; one of them collects garbage first, which only
// leaves its operands alive when the protocol roots them.
struct Seen {
  std::string name;
  Value self, other;
};
Seen g_seen;

VmResult record(Vm& vm, std::span<const Value> args, const char* name) {
  g_seen = {name, args[0], args.size() > 1 ? args[1] : kUndef};
  return VmResult::ok(vm.new_str(name));
}
VmResult add_fn(Vm& vm, std::span<const Value> a, std::span<const KwArg>) { return record(vm, a, "add"); }
VmResult radd_fn(Vm& vm, std::span<const Value> a, std::span<const KwArg>) { return record(vm, a, "radd"); }
VmResult lshift_fn(Vm& vm, std::span<const Value> a, std::span<const KwArg>) { return record(vm, a, "lshift"); }
VmResult iadd_fn(Vm& vm, std::span<const Value> a, std::span<const KwArg>) { return record(vm, a, "iadd"); }
VmResult neg_fn(Vm& vm, std::span<const Value> a, std::span<const KwArg>) { return record(vm, a, "neg"); }
VmResult not_impl_fn(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(vm.heap.alloc(HeapObject::make_singleton(ObjectKind::NotImplemented)));
}
VmResult raise_fn(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::err(vm.new_error(ExceptionClass::value_error, "from the method"));
}
VmResult collect_then_add(Vm& vm, std::span<const Value> a, std::span<const KwArg>) {
  vm.collect_garbage();
  return record(vm, a, vm.heap.is_kind(a[1], ObjectKind::Str) ? "alive" : "freed");
}

Value user_class(Vm& vm, const char* name, std::vector<std::pair<Value, NativeFn>> methods) {
  Value cls = vm.new_class(name, {vm.type(BuiltinType::object)});
  for (auto [n, fn] : methods)
    vm.heap.get_mut(cls).cls()->dict.set(vm.heap, n, vm.new_builtin_function("m", fn));
  return cls;
}

TEST(ArithDunder, ForwardReflectedAndFallback) {
  auto vm = test::make_vm();
  Value both = user_class(*vm, "Both", {{vm->names.add, add_fn}, {vm->names.radd, radd_fn}});
  Value ronly = user_class(*vm, "ROnly", {{vm->names.radd, radd_fn}, {vm->names.lshift, lshift_fn}});
  Value notimpl = user_class(*vm, "NotImpl", {{vm->names.add, not_impl_fn}});
  Value raiser = user_class(*vm, "Raiser", {{vm->names.add, raise_fn}, {vm->names.neg, raise_fn}});
  Value plain = user_class(*vm, "Plain", {{vm->names.neg, neg_fn}, {vm->names.iadd, iadd_fn}});
  Value b = vm->new_instance(both), r = vm->new_instance(ronly), n = vm->new_instance(notimpl);
  Value x = vm->new_instance(raiser), p = vm->new_instance(plain);
  vm->temp_roots.insert(vm->temp_roots.end(), {b, r, n, x, p});

  auto text = [&](const VmResult& res) {
    if (res.is_err()) return "raised " + vm->exception_str(res.value);
    return std::string(vm->heap.as_str(res.value).value_or("?"));
  };
  // 1 + obj with only __radd__ calls it with (obj, 1).
  VmResult res = vm->binary_op(uint32_t(Op::Add), Value::small_int(1), r);
  EXPECT_EQ(text(res), "radd");
  EXPECT_EQ(g_seen.self, r);
  EXPECT_EQ(g_seen.other, Value::small_int(1));
  // The forward method wins; the same type still gets the reflected try.
  EXPECT_EQ(text(vm->binary_op(uint32_t(Op::Add), b, r)), "add");
  EXPECT_EQ(text(vm->binary_op(uint32_t(Op::Add), n, b)), "radd");
  EXPECT_EQ(text(vm->binary_op(uint32_t(Op::Add), n, n)),
            "raised unsupported operand type(s) for +: 'NotImpl' and 'NotImpl'");
  EXPECT_EQ(text(vm->binary_op(uint32_t(Op::Add), n, Value::small_int(1))),
            "raised unsupported operand type(s) for +: 'NotImpl' and 'int'");
  EXPECT_EQ(text(vm->binary_op(uint32_t(Op::Add), x, b)), "raised from the method");
  // Shifts have no reflected method.
  EXPECT_EQ(text(vm->binary_op(uint32_t(Op::LeftShift), Value::small_int(1), r)),
            "raised unsupported operand type(s) for <<: 'int' and 'ROnly'");
  EXPECT_EQ(text(vm->binary_op(uint32_t(Op::LeftShift), r, Value::small_int(1))), "lshift");
  // Built-in values are never asked, even with a user object on the other side.
  EXPECT_EQ(text(vm->binary_op(uint32_t(Op::Subtract), vm->new_str("s"), b)),
            "raised unsupported operand type(s) for -: 'str' and 'Both'");
  // In-place methods for instances, falling back to the binary operator.
  EXPECT_EQ(text(vm->inplace_op(uint32_t(Op::Add), p, Value::small_int(1))), "iadd");
  EXPECT_EQ(text(vm->inplace_op(uint32_t(Op::Add), b, Value::small_int(1))), "add");
  // Unary: the method's result is returned as it is; no method is the TypeError.
  EXPECT_EQ(text(vm->unary_op(uint32_t(UnaryOpIndex::Negate), p)), "neg");
  EXPECT_EQ(text(vm->unary_op(uint32_t(UnaryOpIndex::Negate), x)), "raised from the method");
  EXPECT_EQ(text(vm->unary_op(uint32_t(UnaryOpIndex::Invert), p)), "raised bad operand type for unary ~: 'Plain'");
}

TEST(ArithDunder, OperandsSurviveACollectionInsideTheMethod) {
  auto vm = test::make_vm();
  Value cls = user_class(*vm, "Collects", {{vm->names.add, collect_then_add}});
  Value obj = vm->new_instance(cls);
  Value other = vm->new_str("only held by the caller");
  VmResult res = vm->binary_op(uint32_t(Op::Add), obj, other);
  ASSERT_TRUE(res.is_ok());
  EXPECT_EQ(*vm->heap.as_str(res.value), "alive");
  EXPECT_TRUE(vm->heap.is_kind(obj, ObjectKind::Instance));
  EXPECT_EQ(*vm->heap.as_str(other), "only held by the caller");
}

}  // namespace
}  // namespace tessaran
