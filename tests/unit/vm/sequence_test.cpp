// Subscripts, slices, item assignment and deletion, and `in` on the built-in
// containers, called directly. Expectations are CPython 3.11's unless a
// comment says where this runtime's messages differ.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "builder.h"
#include "vm/engine.h"

namespace tessaran {
namespace {

// The two ends of int64 are used throughout to reach clamping and arithmetic that would overflow
// if done in 64 bits.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// An omitted slice part. Written as a typed constant so it can stand beside integers in the
// tables; opt() turns it into None.
constexpr std::optional<int64_t> kNo = std::nullopt;

// Every check goes through text: show() renders a value, error() an exception, and get() picks
// between them for a subscript. gtest builds a new fixture object for each test, so each one
// starts with its own VM.
struct SequenceTest : ::testing::Test {
  std::unique_ptr<Vm> vm = test::make_vm();

  Value opt(std::optional<int64_t> v) { return v ? vm->new_int(*v) : Value::none(); }
  Value slice(std::optional<int64_t> a, std::optional<int64_t> b, std::optional<int64_t> c) {
    return vm->new_slice(opt(a), opt(b), opt(c));
  }
  // ObjectKind::List gives a list; any other kind gives a tuple, so callers pass just these two.
  Value ints(ObjectKind kind, std::vector<int64_t> xs) {
    std::vector<Value> items;
    for (int64_t x : xs) items.push_back(vm->new_int(x));
    return kind == ObjectKind::List ? vm->new_list(items) : vm->new_tuple(items);
  }
  Value bytes(ObjectKind kind, std::string_view b) {
    return vm->heap.alloc(HeapObject::make_bytes(std::vector<uint8_t>(b.begin(), b.end()), kind));
  }
  Value str(std::string_view t) { return vm->new_str(t); }

  // A comparable rendering: the kind, then the elements.
  std::string show(Value v) {
    // Ints are settled before heap.get below, because a small int is held in the Value itself and
    // has no heap object to look up. They come out as bare digits, without a kind prefix.
    if (v.is_small_int() || vm->heap.is_kind(v, ObjectKind::Int)) return std::to_string(*vm->as_i64(v));
    const HeapObject& o = vm->heap.get(v);
    // The kind is part of the text, so a comparison also catches a result of the wrong type, such
    // as a list where a tuple was sliced.
    std::string out = std::string(kind_name(o.kind())) + ":";
    switch (o.kind()) {
      case ObjectKind::Str: return out + std::string(o.str().view());
      case ObjectKind::List:
      case ObjectKind::Tuple:
        // Each element is followed by a comma, the last one too: [1, 2] gives "list:1,2," and an
        // empty list gives "list:".
        for (Value x : o.items()) out += show(x) + ",";
        return out;
      case ObjectKind::Bytes:
      case ObjectKind::ByteArray: return out + std::string(o.bytes().begin(), o.bytes().end());
      case ObjectKind::Range:
        return out + std::to_string(o.range().start) + "," + std::to_string(o.range().stop) + "," +
               std::to_string(o.range().step);
      default: return out + "?";
    }
  }
  std::string error(const VmResult& r) {
    // An unexpected success gets its own wording, so it can't equal an expected error and the
    // failure output shows the value.
    if (r.is_ok()) return "no error: " + show(r.value);
    return vm->class_name(vm->type_of(r.value)) + ": " + vm->exception_str(r.value);
  }
  // Values and exceptions share one string form, which lets a single table column hold either, for
  // example "3" or "IndexError: list index out of range".
  std::string get(Value c, Value k) {
    VmResult r = vm->getitem(c, k);
    return r.is_ok() ? show(r.value) : error(r);
  }
};

// --- slices of every sign, on every sequence kind ------------------------------

struct SliceCase {
  std::optional<int64_t> start, stop, step;
  std::vector<int> positions;  // list(range(5))[start:stop:step]
};

// Negative bounds have the length, 5, added and are then clamped. In {-1, -6, -2} the start
// becomes 4 and the stop -1, just before the front, so 4, 2 and 0 are taken. In {5, none, -1} the
// start is clamped to 4, while in {-6, none, -1} it lies before the front and nothing is left.
// With steps of kMax or kMin the walk must end after one position without adding the step in 64
// bits.
const SliceCase kSlices[] = {
    {kNo, kNo, kNo, {0, 1, 2, 3, 4}},
    {kNo, kNo, -1, {4, 3, 2, 1, 0}},
    {1, kNo, 2, {1, 3}},
    {-100, 100, kNo, {0, 1, 2, 3, 4}},
    {100, -100, -1, {4, 3, 2, 1, 0}},
    {-2, kNo, kNo, {3, 4}},
    {kNo, -2, kNo, {0, 1, 2}},
    {3, 1, kNo, {}},
    {3, 1, -1, {3, 2}},
    {-1, -6, -2, {4, 2, 0}},
    {kMax, kMin, -1, {4, 3, 2, 1, 0}},
    {kMin, kMax, kNo, {0, 1, 2, 3, 4}},
    {0, 5, kMax, {0}},
    {4, kNo, kMin, {4}},
    {kNo, kNo, -3, {4, 1}},
    {1, 4, 3, {1}},
    {-3, -1, kNo, {2, 3}},
    {2, 2, kNo, {}},
    {5, kNo, -1, {4, 3, 2, 1, 0}},
    {-6, kNo, -1, {}},
    {kMin, kMin, kNo, {}},
    {kMax, kMax, -2, {}},
};

// One table of positions serves all the kinds: the expected elements are worked out from
// c.positions, never from a second slicing routine.
TEST_F(SequenceTest, SlicesOfEverySequenceKind) {
  // Five elements each; the str cases cover 1- to 4-byte characters.
  const std::vector<std::string> chars_mixed = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9D\x84\x9E", "z"};
  const std::vector<std::string> chars_ascii = {"a", "b", "c", "d", "e"};
  for (const SliceCase& c : kSlices) {
    SCOPED_TRACE(testing::Message() << "slice " << (c.start ? std::to_string(*c.start) : "None") << ":"
                                    << (c.stop ? std::to_string(*c.stop) : "None") << ":"
                                    << (c.step ? std::to_string(*c.step) : "None"));
    std::vector<int64_t> picked;
    std::string picked_bytes, picked_mixed, picked_ascii;
    for (int p : c.positions) {
      // Position p stands for the number 10 + p, the byte 'a' + p and character p of each text.
      // Positions 1 and 3 give 11 and 13, "bd", and the two- and four-byte characters.
      picked.push_back(10 + p);
      picked_bytes.push_back(char('a' + p));
      picked_mixed += chars_mixed[size_t(p)];
      picked_ascii += chars_ascii[size_t(p)];
    }
    for (ObjectKind k : {ObjectKind::List, ObjectKind::Tuple})
      EXPECT_EQ(get(ints(k, {10, 11, 12, 13, 14}), slice(c.start, c.stop, c.step)), show(ints(k, picked)));
    for (ObjectKind k : {ObjectKind::Bytes, ObjectKind::ByteArray})
      EXPECT_EQ(get(bytes(k, "abcde"), slice(c.start, c.stop, c.step)), show(bytes(k, picked_bytes)));
    // The literal is the five entries of chars_mixed joined together. A slice cut by bytes instead
    // of characters would split one of them.
    EXPECT_EQ(get(str("a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9Ez"), slice(c.start, c.stop, c.step)),
              "str:" + picked_mixed);
    EXPECT_EQ(get(str("abcde"), slice(c.start, c.stop, c.step)), "str:" + picked_ascii);
    // A sliced range is a range with the same elements.
    VmResult r = vm->getitem(vm->new_range(10, 15, 1), slice(c.start, c.stop, c.step));
    ASSERT_TRUE(r.is_ok());
    // Copied out, so that no reference into the heap is held across the vm->len call below.
    const RangeObject ro = vm->heap.get(r.value).range();
    std::vector<int64_t> got;
    // len() gives its answer as an int Value, so it has to be converted before it can bound the
    // loop.
    const int64_t n = *vm->as_i64(vm->len(r.value).value);
    // The product and sum are formed in 128 bits, since a sliced range may carry a step as large
    // as kMax; the element itself fits 64 bits again.
    for (int64_t i = 0; i < n; ++i) got.push_back(int64_t(__int128(ro.start) + __int128(i) * ro.step));
    EXPECT_EQ(got, picked);
  }
}

TEST_F(SequenceTest, RangeSlicesAndIndexes) {
  Value r = vm->new_range(0, 20, 2);
  // Positions map to start + index * step: 0 + 1 * 2 = 2 and 0 + 4 * 2 = 8, which holds 2, 4 and
  // 6.
  EXPECT_EQ(get(r, slice(1, 4, kNo)), "range:2,8,2");
  EXPECT_EQ(get(r, vm->new_int(-1)), "18");
  // The elements are 10, 7, 4, 1. Reversed, they start at 1 with step 3, and the stop is one step
  // beyond 10, that is 13.
  EXPECT_EQ(get(vm->new_range(10, 0, -3), slice(kNo, kNo, -1)), "range:1,13,3");
  // A range spanning all of 64 bits: indexes still reach both ends.
  Value big = vm->new_range(kMin, kMax, 1);
  // This range has 2**64 - 1 elements, more than int64 can count, so a negative index must be
  // resolved in wider arithmetic. The last element is kMax - 1 because the stop is excluded.
  EXPECT_EQ(get(big, vm->new_int(-1)), std::to_string(kMax - 1));
  // kMin + kMax is -1.
  EXPECT_EQ(get(big, vm->new_int(kMax)), "-1");
  // The index times the step, 2 * kMax, overflows 64 bits, yet the element kMin + 2 * kMax = kMax
  // - 1 fits.
  EXPECT_EQ(get(vm->new_range(kMin, kMax, kMax), vm->new_int(2)), std::to_string(kMax - 1));
  EXPECT_EQ(get(vm->new_range(0, 3, 1), vm->new_int(3)), "IndexError: range object index out of range");
}

TEST_F(SequenceTest, Lengths) {
  // From kMax down by kMin the elements are kMax and -1, hence 2; here the step can't be negated
  // in 64 bits. From kMin up by kMax they are kMin, -1 and kMax - 1, hence 3. A step pointing away
  // from the stop gives 0.
  struct Case { int64_t start, stop, step; int64_t len; };
  const Case cases[] = {
      {10, 0, -3, 4}, {0, 10, -1, 0}, {0, 10, 3, 4}, {5, 5, 1, 0}, {kMin, kMax, kMax, 3},
      {kMax, kMin, kMin, 2}, {0, kMax, 1, kMax}, {kMax - 1, kMax, kMax, 1},
  };
  for (const Case& c : cases) {
    VmResult r = vm->len(vm->new_range(c.start, c.stop, c.step));
    ASSERT_TRUE(r.is_ok()) << error(r);
    // as_i64 returns an optional, so a length that isn't an int64 fails the comparison as well.
    EXPECT_EQ(vm->as_i64(r.value), c.len) << c.start << " " << c.stop << " " << c.step;
  }
  // The count, 2**64 - 1, must be reported as an error and not wrapped to a negative length.
  EXPECT_EQ(error(vm->len(vm->new_range(kMin, kMax, 1))),
            "OverflowError: Python int too large to convert to C ssize_t");
  // Three characters in six bytes: len counts characters.
  EXPECT_EQ(vm->as_i64(vm->len(str("a\xC3\xA9\xE2\x82\xAC")).value), 3);
  EXPECT_EQ(error(vm->len(vm->new_int(5))), "TypeError: object of type 'int' has no len()");
}

// --- indexing ----------------------------------------------------------------

TEST_F(SequenceTest, IndexesAndTheirErrors) {
  struct Case { Value c; Value k; std::string want; };
  Value list3 = ints(ObjectKind::List, {1, 2, 3});
  // A bool works as the integer it equals, so True picks element 1. A negative index gets the
  // length added once: -4 + 3 is still negative and so out of range, as is kMin + 3. Subscripting
  // bytes gives a number, 98 for 'b', where subscripting a str gives a str.
  const Case cases[] = {
      {list3, vm->new_int(-1), "3"},
      {list3, Value::boolean(true), "2"},
      {list3, vm->new_int(3), "IndexError: list index out of range"},
      {list3, vm->new_int(-4), "IndexError: list index out of range"},
      {list3, vm->new_int(kMin), "IndexError: list index out of range"},
      {list3, Value::number(1.5), "TypeError: list indices must be integers or slices, not float"},
      {ints(ObjectKind::Tuple, {1, 2}), vm->new_int(2), "IndexError: tuple index out of range"},
      {ints(ObjectKind::Tuple, {1, 2}), str("a"), "TypeError: tuple indices must be integers or slices, not str"},
      {str("abc"), vm->new_int(3), "IndexError: string index out of range"},
      // CPython: "string indices must be integers, not 'NoneType'".
      {str("abc"), Value::none(), "TypeError: str indices must be integers or slices, not NoneType"},
      {bytes(ObjectKind::Bytes, "ab"), vm->new_int(-1), "98"},
      {bytes(ObjectKind::Bytes, "ab"), vm->new_int(2), "IndexError: index out of range"},
      // CPython: "bytearray index out of range".
      {bytes(ObjectKind::ByteArray, "ab"), vm->new_int(-3), "IndexError: index out of range"},
      {vm->new_range(0, 3, 1), Value::number(1.0),
       "TypeError: range indices must be integers or slices, not float"},
      {list3, slice(kNo, kNo, 0), "ValueError: slice step cannot be zero"},
      // CPython: "slice indices must be integers or None or have an __index__ method".
      {list3, vm->new_slice(str("a"), Value::none(), Value::none()),
       "TypeError: slice start must be an integer, not str"},
      {list3, vm->new_slice(Value::none(), str("a"), Value::none()),
       "TypeError: slice stop must be an integer, not str"},
      {list3, vm->new_slice(Value::none(), Value::none(), Value::number(2.0)),
       "TypeError: slice step must be an integer, not float"},
      {vm->new_int(5), vm->new_int(0), "TypeError: 'int' object is not subscriptable"},
      {Value::none(), vm->new_int(0), "TypeError: 'NoneType' object is not subscriptable"},
      {vm->new_dict_value(), vm->new_int(5), "KeyError: 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(get(c.c, c.k), c.want) << show(c.c);
}

TEST_F(SequenceTest, NonAsciiTextIndexedByCharacter) {
  // Long enough to use the offset table; every character index is checked
  // from both ends.
  std::vector<std::string> chars;
  std::string text;
  for (int i = 0; i < 300; ++i) {
    // Widths of 1, 2 and 4 bytes repeat, so three characters take 7 bytes and the byte offset
    // can't be had by multiplying the index: character 3 starts at byte 7, and the whole text has
    // 700 bytes.
    chars.push_back(i % 3 == 0 ? "x" : i % 3 == 1 ? "\xC3\xA9" : "\xF0\x9F\x98\x80");
    text += chars.back();
  }
  Value s = str(text);
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(get(s, vm->new_int(i)), "str:" + chars[size_t(i)]);
    // The same character counted from the end; i = 0 becomes -300, the lowest index allowed.
    EXPECT_EQ(get(s, vm->new_int(i - 300)), "str:" + chars[size_t(i)]);
  }
  std::string mid;
  // The slice starts on a two-byte character and stops before a four-byte one, so both ends must
  // be found at true character boundaries.
  for (int i = 100; i < 203; ++i) mid += chars[size_t(i)];
  EXPECT_EQ(get(s, slice(100, 203, kNo)), "str:" + mid);
  EXPECT_EQ(get(s, vm->new_int(300)), "IndexError: string index out of range");
}

TEST_F(SequenceTest, OneByteResultsAreInterned) {
  // Compares the Values themselves, not their text: the result must be the string that intern()
  // hands out. The lines below ask the same of a plain slice, of the empty string, and of a
  // stepped slice whose step of 5 leaves just position 0.
  EXPECT_EQ(vm->getitem(str("abc"), vm->new_int(1)).value, vm->intern("b"));
  EXPECT_EQ(vm->getitem(str("abc"), slice(2, kNo, kNo)).value, vm->intern("c"));
  EXPECT_EQ(vm->getitem(str("abc"), slice(1, 1, kNo)).value, vm->intern(""));
  EXPECT_EQ(vm->getitem(str("abc"), slice(kNo, kNo, 5)).value, vm->intern("a"));
}

TEST_F(SequenceTest, ClassSubscriptWithoutClassGetitemIsTheClass) {
  // The class has no __class_getitem__, and the subscript then gives back the class unchanged.
  // CPython raises TypeError for such a class.
  Value cls = vm->new_class("C", {});
  VmResult r = vm->getitem(cls, vm->new_int(1));
  ASSERT_TRUE(r.is_ok()) << error(r);
  EXPECT_EQ(r.value, cls);
}

// --- assignment and deletion ---------------------------------------------------

TEST_F(SequenceTest, SliceAssignment) {
  struct Case {
    std::vector<int64_t> list;
    std::optional<int64_t> start, stop, step;
    std::vector<int64_t> items;
    std::string want;
  };
  // Without a step the slice may be replaced by a different number of items, and a stop before the
  // start counts as an empty slice at the start: 2:0 inserts 7 at position 2. With a step other
  // than 1 the counts must match, and items go in walking order: for step -1 the 7, 8, 9 land at
  // positions 2, 1, 0, giving 9, 8, 7. Step -2 over three elements covers positions 2 and 0, hence
  // size 2.
  const Case cases[] = {
      {{1, 2, 3}, 1, 2, kNo, {8, 9}, "list:1,8,9,3,"},
      {{1, 2, 3}, kNo, kNo, kNo, {}, "list:"},
      {{1, 2, 3}, 2, 0, kNo, {7}, "list:1,2,7,3,"},
      {{1, 2, 3}, 100, kMax, kNo, {4}, "list:1,2,3,4,"},
      {{1, 2, 3, 4, 5, 6}, kNo, kNo, 2, {7, 8, 9}, "list:7,2,8,4,9,6,"},
      {{1, 2, 3}, kNo, kNo, -1, {7, 8, 9}, "list:9,8,7,"},
      {{1, 2, 3, 4, 5, 6}, kNo, kNo, 2, {7, 8},
       "ValueError: attempt to assign sequence of size 2 to extended slice of size 3"},
      {{1, 2, 3}, kNo, kNo, -2, {1, 2, 3, 4},
       "ValueError: attempt to assign sequence of size 4 to extended slice of size 2"},
      {{1, 2, 3}, kNo, kNo, 0, {1}, "ValueError: slice step cannot be zero"},
  };
  for (const Case& c : cases) {
    // A new list per case, since a successful assignment changes it.
    Value l = ints(ObjectKind::List, c.list);
    VmResult r = vm->setitem(l, slice(c.start, c.stop, c.step), ints(ObjectKind::Tuple, c.items));
    if (r.is_err()) {
      EXPECT_EQ(error(r), c.want);
      EXPECT_EQ(show(l), show(ints(ObjectKind::List, c.list))) << "a failed assignment changes nothing";
    } else {
      EXPECT_EQ(show(l), c.want);
    }
  }
  // A list assigned to a slice of itself is copied first.
  Value l = ints(ObjectKind::List, {1, 2});
  // The slice 1:1 is empty, so the old contents 1, 2 are inserted between 1 and 2. Reading from
  // the list while inserting would pick up elements already moved.
  ASSERT_TRUE(vm->setitem(l, slice(1, 1, kNo), l).is_ok());
  EXPECT_EQ(show(l), "list:1,1,2,2,");
}

TEST_F(SequenceTest, ItemAssignmentAndDeletionErrors) {
  // An empty v means deletion, a present one assignment.
  struct Case { Value c; Value k; std::optional<Value> v; std::string want; };
  // list3 and ba are shared by several cases, which works because each of these operations must
  // fail and leave its container as it was.
  Value list3 = ints(ObjectKind::List, {1, 2, 3});
  Value ba = bytes(ObjectKind::ByteArray, "ab");
  const Case cases[] = {
      // CPython says "list assignment index out of range" for both.
      {list3, vm->new_int(3), vm->new_int(0), "IndexError: list index out of range"},
      {list3, vm->new_int(-4), std::nullopt, "IndexError: list index out of range"},
      {ints(ObjectKind::Tuple, {1}), vm->new_int(0), vm->new_int(1),
       "TypeError: 'tuple' object does not support item assignment"},
      {str("x"), vm->new_int(0), str("y"), "TypeError: 'str' object does not support item assignment"},
      {bytes(ObjectKind::Bytes, "x"), vm->new_int(0), vm->new_int(1),
       "TypeError: 'bytes' object does not support item assignment"},
      {vm->new_range(0, 3, 1), vm->new_int(0), vm->new_int(1),
       "TypeError: 'range' object does not support item assignment"},
      // CPython: "byte must be in range(0, 256)".
      {ba, vm->new_int(0), vm->new_int(256), "ValueError: bytes must be in range(0, 256)"},
      {ba, vm->new_int(0), vm->new_int(-1), "ValueError: bytes must be in range(0, 256)"},
      // CPython: "'str' object cannot be interpreted as an integer".
      {ba, vm->new_int(0), str("c"), "TypeError: byte must be an integer, not str"},
      {ba, vm->new_int(2), vm->new_int(1), "IndexError: index out of range"},
      {ints(ObjectKind::Tuple, {1}), vm->new_int(0), std::nullopt,
       "TypeError: 'tuple' object doesn't support item deletion"},
      {str("x"), vm->new_int(0), std::nullopt, "TypeError: 'str' object doesn't support item deletion"},
      // CPython deletes bytearray items; here bytearrays refuse deletion.
      {ba, vm->new_int(0), std::nullopt, "TypeError: 'bytearray' object doesn't support item deletion"},
      {vm->new_dict_value(), str("k"), std::nullopt, "KeyError: 'k'"},
      // The dict's own key message; CPython 3.11 says "unhashable type: 'list'".
      {vm->new_dict_value(), vm->new_list({}), vm->new_int(1),
       "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
  };
  for (const Case& c : cases) {
    std::string before = show(c.c);
    VmResult r = c.v ? vm->setitem(c.c, c.k, *c.v) : vm->delitem(c.c, c.k);
    // A call that wrongly succeeds gives "no error: ..." here and so can't match the expected
    // text.
    EXPECT_EQ(error(r), c.want) << before;
    EXPECT_EQ(show(c.c), before) << "a failed operation changes nothing";
  }
}

TEST_F(SequenceTest, ItemAssignmentAndDeletionSucceed) {
  Value l = ints(ObjectKind::List, {1, 2, 3});
  // -1 addresses the 3, making the list 1, 2, 9; deleting index 0 then leaves 2, 9.
  ASSERT_TRUE(vm->setitem(l, vm->new_int(-1), vm->new_int(9)).is_ok());
  ASSERT_TRUE(vm->delitem(l, vm->new_int(0)).is_ok());
  EXPECT_EQ(show(l), "list:2,9,");
  Value ba = bytes(ObjectKind::ByteArray, "ab");
  // -2 is the lowest valid index for two bytes and reaches the first one.
  ASSERT_TRUE(vm->setitem(ba, vm->new_int(-2), vm->new_int('z')).is_ok());
  EXPECT_EQ(show(ba), "bytearray:zb");
  Value d = vm->new_dict_value();
  ASSERT_TRUE(vm->setitem(d, str("k"), vm->new_int(1)).is_ok());
  EXPECT_EQ(get(d, str("k")), "1");
  ASSERT_TRUE(vm->delitem(d, str("k")).is_ok());
  EXPECT_EQ(get(d, str("k")), "KeyError: 'k'");
}

TEST_F(SequenceTest, SliceDeletion) {
  struct Case { std::optional<int64_t> start, stop, step; std::string want; };
  // del list(range(6))[start:stop:step]
  const Case cases[] = {
      {kNo, kNo, 2, "list:1,3,5,"},  {kNo, kNo, -2, "list:0,2,4,"}, {1, 4, kNo, "list:0,4,5,"},
      {4, 1, kNo, "list:0,1,2,3,4,5,"}, {kNo, kNo, kNo, "list:"},    {-1, kNo, -4, "list:0,2,3,4,"},
      {kMin, kMax, kMax, "list:1,2,3,4,5,"},
  };
  for (const Case& c : cases) {
    Value l = ints(ObjectKind::List, {0, 1, 2, 3, 4, 5});
    ASSERT_TRUE(vm->delitem(l, slice(c.start, c.stop, c.step)).is_ok());
    EXPECT_EQ(show(l), c.want);
  }
}

// --- containers changed by script code in the middle of an operation -----------

// Stands in for an __index__ that empties a container and answers 1; the
// storage is released so that a stale read would touch freed memory.
Value g_victim;
VmResult emptying_index(Vm& vm, Value) {
  HeapObject& o = vm.heap.get_mut(g_victim);
  // Swapping with an empty temporary frees the buffer when the temporary is destroyed; clear()
  // would keep the memory allocated and hide a stale read. What isn't a bytearray is taken to be a
  // list.
  if (o.is(ObjectKind::ByteArray)) std::vector<uint8_t>().swap(o.bytes());
  else std::vector<Value>().swap(o.list_items());
  return VmResult::ok(Value::small_int(1));
}

TEST_F(SequenceTest, ContainerEmptiedWhileTheIndexIsComputed) {
  // From here on, index conversion of the instance idx runs emptying_index, which can reach the
  // container just through g_victim.
  vm->hooks.call_index = emptying_index;
  Value idx = vm->new_instance(vm->new_class("I", {}));
  // Sets the victim and returns the same list, so the container being subscripted is the one that
  // gets emptied. Each check needs a new one because the previous call left its list empty.
  auto fresh = [&] { return g_victim = ints(ObjectKind::List, {0, 1, 2, 3, 4, 5}); };
  Value none = Value::none();

  // The hook answers 1, valid for the six elements there were before. The error proves that the
  // bounds check uses the length read after the conversion.
  EXPECT_EQ(get(fresh(), idx), "IndexError: list index out of range");
  EXPECT_EQ(error(vm->setitem(fresh(), idx, vm->new_int(9))), "IndexError: list index out of range");
  EXPECT_EQ(error(vm->delitem(fresh(), idx)), "IndexError: list index out of range");
  // For slices the bounds are clamped to the new length, so the result is an empty list and no
  // error, in both directions.
  EXPECT_EQ(get(fresh(), vm->new_slice(idx, none, none)), "list:");
  EXPECT_EQ(get(fresh(), vm->new_slice(none, idx, vm->new_int(-1))), "list:");

  Value l = fresh();
  // The slice :1 now meets an empty list, so there is nothing to replace and 7, 8 are simply
  // inserted.
  ASSERT_TRUE(vm->setitem(l, vm->new_slice(none, idx, none), ints(ObjectKind::Tuple, {7, 8})).is_ok());
  EXPECT_EQ(show(l), "list:7,8,");
  l = fresh();
  // Resolved as 0:1:2 (one position), then the list is empty: no positions.
  EXPECT_EQ(error(vm->setitem(l, vm->new_slice(none, idx, vm->new_int(2)), ints(ObjectKind::Tuple, {7}))),
            "ValueError: attempt to assign sequence of size 1 to extended slice of size 0");
  EXPECT_EQ(show(l), "list:");
  l = fresh();
  // Deleting :1 from the emptied list is a success that removes nothing.
  ASSERT_TRUE(vm->delitem(l, vm->new_slice(none, idx, none)).is_ok());
  EXPECT_EQ(show(l), "list:");

  g_victim = bytes(ObjectKind::ByteArray, "abc");
  // Here the assigned value, not the index, empties the container: 2 was in range for three bytes,
  // so the index must be checked again, or first checked, after the value has been converted.
  EXPECT_EQ(error(vm->setitem(g_victim, vm->new_int(2), idx)), "IndexError: index out of range");
  g_victim = bytes(ObjectKind::ByteArray, "abc");
  EXPECT_EQ(get(g_victim, idx), "IndexError: index out of range");
}

// --- membership ----------------------------------------------------------------

TEST_F(SequenceTest, Membership) {
  struct Case { Value c; Value x; std::string want; };
  Value d = vm->new_dict_value();
  ASSERT_TRUE(vm->setitem(d, str("k"), vm->new_int(1)).is_ok());
  // In a str or in bytes a whole run is searched for, so "ac" is not in "abc" and an empty needle
  // is found even in an empty text; bytes also accept a single number. A str looked for in bytes
  // answers false here, where CPython raises TypeError. For a range the distance from the start
  // must be a multiple of the step: 4 is in range(10, 0, -3) because 4 - 10 = -6, and -1 is in the
  // last range because kMin + kMax = -1.
  const Case cases[] = {
      {str("abc"), str(""), "true"},
      {str(""), str(""), "true"},
      {str("a\xC3\xA9z"), str("\xC3\xA9"), "true"},
      {str("abc"), str("ac"), "false"},
      {str("abc"), vm->new_int(1), "TypeError: 'in <string>' requires string as left operand, not int"},
      // Equal but not the same object: decided by ==.
      {vm->new_list({str("ab"), str("cd")}), str("cd"), "true"},
      {vm->new_list({str("ab"), str("cd")}), str("ce"), "false"},
      {ints(ObjectKind::Tuple, {1, 3}), vm->new_int(2), "false"},
      {d, str("k"), "true"},
      {d, str("j"), "false"},
      // The dict's own key message; CPython 3.11 says "unhashable type: 'list'".
      {d, vm->new_list({}), "TypeError: cannot use 'list' as a dict key (unhashable type: 'list')"},
      {bytes(ObjectKind::Bytes, "ab"), vm->new_int('b'), "true"},
      {bytes(ObjectKind::Bytes, "ab"), bytes(ObjectKind::Bytes, ""), "true"},
      {bytes(ObjectKind::ByteArray, "abc"), bytes(ObjectKind::Bytes, "bc"), "true"},
      {bytes(ObjectKind::Bytes, "abc"), bytes(ObjectKind::Bytes, "ac"), "false"},
      {bytes(ObjectKind::Bytes, "ab"), str("a"), "false"},
      // CPython: "byte must be in range(0, 256)".
      {bytes(ObjectKind::Bytes, "ab"), vm->new_int(256), "ValueError: bytes must be in range(0, 256)"},
      {bytes(ObjectKind::ByteArray, "ab"), vm->new_int(-1), "ValueError: bytes must be in range(0, 256)"},
      {vm->new_range(0, 3, 1), Value::boolean(true), "true"},
      // CPython compares floats by value: 1.0 in range(3) is True there.
      {vm->new_range(0, 3, 1), Value::number(1.0), "false"},
      {vm->new_range(10, 0, -3), vm->new_int(4), "true"},
      {vm->new_range(10, 0, -3), vm->new_int(0), "false"},
      // kMax - 1 - kMin is 2**64 - 2, a multiple of 7.
      {vm->new_range(kMin, kMax, 7), vm->new_int(kMax - 1), "true"},
      {vm->new_range(kMin, kMax, 7), vm->new_int(kMax - 2), "false"},
      {vm->new_range(kMin, kMax, kMax), vm->new_int(-1), "true"},
      // CPython: "argument of type 'int' is not iterable".
      {vm->new_int(5), vm->new_int(1), "TypeError: 'int' object is not iterable"},
  };
  for (const Case& c : cases) {
    VmResult r = vm->contains(c.c, c.x);
    // Errors, true and false all become text, so the want column can hold any of the three.
    // as_bool is reached just for successful results.
    std::string got = r.is_err() ? error(r) : r.value.as_bool() ? "true" : "false";
    EXPECT_EQ(got, c.want) << show(c.c) << " " << show(c.x);
  }
}

}  // namespace
}  // namespace tessaran
