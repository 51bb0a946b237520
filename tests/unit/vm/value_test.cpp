// The value word: tags, int32 bounds, canonical NaN, debug text.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_host.h"

namespace tessaran {
namespace {

// Checks the 64-bit word that holds a Value: how numbers, bools, None, references and undef are
// encoded, told apart and printed. Doubles are stored as their own bits, and the other kinds use
// bit patterns that IEEE 754 gives to NaNs, with a tag in the top 16 bits and the payload below.
// The later tests need a Vm, since integers outside int32 live on its heap and failed conversions
// make exception objects there.
TEST(ValueWord, TagEncodings) {
  struct Case {
    Value v;
    // The payload of a small int is its 32-bit pattern without sign extension: -1 fills the low 32
    // bits with ones and leaves bits 32 to 47 zero.
    uint64_t bits;
  } cases[] = {
      {Value::small_int(0), 0x7FF9000000000000ull},
      {Value::small_int(-1), 0x7FF90000FFFFFFFFull},
      {kFalse, 0x7FFA000000000000ull},
      {kTrue, 0x7FFA000000000001ull},
      {kNone, 0x7FFB000000000000ull},
      {Value::ref(7), 0x7FFC000000000007ull},
      {kUndef, 0x7FFD000000000000ull},
      {Value::number(std::nan("")), 0x7FF8000000000000ull},
  };
  for (const Case& c : cases) EXPECT_EQ(c.v.bits(), c.bits);
}

TEST(ValueWord, Classification) {
  // At most one flag is true in each row. 0x7FF7FFFFFFFFFFFF is the last word below the canonical
  // NaN and still a double, 0xFFF9000000000005 reads as a small int once the sign bit is dropped,
  // and the tags 0x7FFE and 0x7FFF belong to no kind, so every test must say no.
  struct Case {
    Value v;
    bool dbl, small, boolean, none, ref, undef;
  } cases[] = {
      {Value::number(1.5), true, false, false, false, false, false},
      {Value::number(-0.0), true, false, false, false, false, false},
      {Value::number(INFINITY), true, false, false, false, false, false},
      {Value::number(-INFINITY), true, false, false, false, false, false},
      {Value::number(NAN), true, false, false, false, false, false},
      {Value::small_int(INT32_MIN), false, true, false, false, false, false},
      {kTrue, false, false, true, false, false, false},
      {kNone, false, false, false, true, false, false},
      {Value::ref(1), false, false, false, false, true, false},
      {kUndef, false, false, false, false, false, true},
      // Words next to the tagged space, and tagged words with the sign bit
      // set (the tag tests ignore it).
      {Value::number(std::numeric_limits<double>::max()), true, false, false, false, false, false},
      {Value::number(-std::numeric_limits<double>::max()), true, false, false, false, false, false},
      {Value::from_bits(0x7FF7FFFFFFFFFFFFull), true, false, false, false, false, false},
      {Value::from_bits(0xFFF8000000000000ull), true, false, false, false, false, false},
      {Value::from_bits(0xFFF9000000000005ull), false, true, false, false, false, false},
      {Value::from_bits(0xFFFA000000000001ull), false, false, true, false, false, false},
      {Value::from_bits(0xFFFC000000000007ull), false, false, false, false, true, false},
      {Value::from_bits(0x7FFE000000000000ull), false, false, false, false, false, false},
      {Value::from_bits(0x7FFF000000000003ull), false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_text(c.v));
    EXPECT_EQ(c.v.is_double(), c.dbl);
    EXPECT_EQ(c.v.is_small_int(), c.small);
    EXPECT_EQ(c.v.is_bool(), c.boolean);
    EXPECT_EQ(c.v.is_none(), c.none);
    EXPECT_EQ(c.v.is_ref(), c.ref);
    EXPECT_EQ(c.v.is_undef(), c.undef);
  }
}

// A NaN kept with its own bits could pass for another kind: 0x7FF9000000000001 is the word of
// small int 1, and 0xFFFC000000000000 would test as a reference. Value::number therefore has to
// fold every NaN into one word outside the tags.
TEST(ValueWord, EveryNaNIsCanonical) {
  const double nans[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::signaling_NaN(), std::bit_cast<double>(0x7FF9000000000001ull),
                         std::bit_cast<double>(0xFFFC000000000000ull), INFINITY - INFINITY};
  for (double d : nans) EXPECT_EQ(Value::number(d).bits(), 0x7FF8000000000000ull);
}

// The two zeros are equal as doubles but differ as words, so Value equality tells them apart.
TEST(ValueWord, NegativeZeroKeepsItsSign) {
  Value z = Value::number(-0.0);
  EXPECT_TRUE(z.is_double());
  EXPECT_EQ(z.bits(), 0x8000000000000000ull);
  EXPECT_NE(z, Value::number(0.0));
}

// The small form covers exactly the int32 range: 2147483647 stays in the word, and 2147483648
// becomes a heap Int. as_i64 must give back the same number from either form, up to both ends of
// int64.
TEST(ValueWord, NewIntBounds) {
  auto vm = testing::make_vm();
  struct Case {
    int64_t i;
    bool small;
  } cases[] = {
      {0, true},
      {2147483647, true},
      {-2147483648ll, true},
      {2147483648ll, false},
      {-2147483649ll, false},
      {INT64_MAX, false},
      {INT64_MIN, false},
  };
  for (const Case& c : cases) {
    Value v = vm->new_int(c.i);
    EXPECT_EQ(v.is_small_int(), c.small) << c.i;
    EXPECT_EQ(vm->heap.is_kind(v, ObjectKind::Int), !c.small) << c.i;
    EXPECT_EQ(vm->as_i64(v), c.i);
    EXPECT_TRUE(vm->is_number(v));
  }
  // Boxed ints are not interned: equal integers need not share a word.
  EXPECT_NE(vm->new_int(1ll << 40), vm->new_int(1ll << 40));
}

// A bool counts as the integer 1 or 0, but a float is refused even when it is whole, like 3.0. A
// str of digits is not a number.
TEST(ValueWord, AsI64AndIsNumber) {
  auto vm = testing::make_vm();
  EXPECT_EQ(vm->as_i64(kTrue), 1);
  EXPECT_EQ(vm->as_i64(kFalse), 0);
  EXPECT_EQ(vm->as_i64(Value::number(3.0)), std::nullopt);
  EXPECT_EQ(vm->as_i64(kNone), std::nullopt);
  EXPECT_TRUE(vm->is_number(Value::number(3.0)));
  EXPECT_TRUE(vm->is_number(kFalse));
  EXPECT_FALSE(vm->is_number(kNone));
  EXPECT_FALSE(vm->is_number(vm->new_str("12")));
}

// Floats print without an exponent however large or small they are, and 1.0 prints as 1, so the
// word in front is what tells a float from an int.
TEST(ValueWord, DebugText) {
  struct Case {
    Value v;
    const char* text;
  } cases[] = {
      {kTrue, "true"},
      {kFalse, "false"},
      {kNone, "None"},
      {kUndef, "<undef>"},
      {Value::number(1.5), "float(1.5)"},
      {Value::number(1.0), "float(1)"},
      {Value::number(1e22), "float(10000000000000000000000)"},
      {Value::number(0.001), "float(0.001)"},
      {Value::number(-2.5e-7), "float(-0.00000025)"},
      {Value::small_int(-42), "int(-42)"},
      {Value::ref(12), "obj#12"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_text(c.v), c.text);
}

// The second argument names the value in the error message. The error is an exception object ready
// to be raised, not a text.
TEST(ValueWord, ExpectIntAndStr) {
  auto vm = testing::make_vm();
  EXPECT_EQ(vm->expect_int(kTrue, "n"), 1);
  EXPECT_EQ(vm->expect_int(vm->new_int(1ll << 33), "n"), 1ll << 33);
  auto bad = vm->expect_int(Value::number(3.0), "n");
  ASSERT_FALSE(bad);
  EXPECT_EQ(testing::message_of(*vm, bad.error()), "n must be an integer, not float");
  EXPECT_EQ(vm->expect_str(vm->new_str("abc"), "s"), "abc");
  auto bad_str = vm->expect_str(kNone, "s");
  ASSERT_FALSE(bad_str);
  EXPECT_EQ(testing::message_of(*vm, bad_str.error()), "s must be str, not NoneType");
}

}  // namespace
}  // namespace tessaran
