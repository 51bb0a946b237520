// Reprs and the plain string form on values built in C++. Expected texts are
// CPython 3.11's unless a comment says why they differ.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "value_fixture.h"
#include "vm/repr.h"

namespace tessaran {
namespace {

// Turns every outcome into text, so that a value's repr and a raised exception can be compared
// with the same EXPECT_EQ. The VM and the short value builders used in the tables come from
// ValueFixture.
class ReprTest : public test::ValueFixture {
 protected:
  // Gives the text on success, otherwise "raised: ", the exception's class and its first argument,
  // for example "raised: ValueError: boom". An exception without arguments leaves the part after
  // the last colon empty.
  static std::string shown(Vm& vm, const std::expected<std::string, Value>& r) {
    if (r) return *r;
    const auto& args = vm.exception_object(r.error()).args;
    return "raised: " + vm.class_name(vm.type_of(r.error())) + ": " +
           (args.empty() ? "" : test::str_of(vm, args[0]));
  }
  std::string repr(Value v) { return shown(*vm, vm->repr(v, 0)); }
  std::string str(Value v) { return shown(*vm, vm->to_str(v)); }
};

TEST_F(ReprTest, Floats) {
  // The cases sit on both sides of each change of format: 1e15 is written out and 1e16 gets an
  // exponent, 0.0001 is written out and 0.00001 becomes 1e-05 with a two-digit exponent. The
  // digits are the fewest that read back as the same double. 5e-324 and 1.7976931348623157e308 are
  // the smallest and largest positive doubles, and 9007199254740994 is 2**53 + 2.
  struct Case {
    double d;
    const char* want;
  } cases[] = {
      {1.0, "1.0"}, {-0.0, "-0.0"}, {0.1, "0.1"}, {1e16, "1e+16"},
      {1e15, "1000000000000000.0"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
      {1.5e300, "1.5e+300"}, {std::nan(""), "nan"}, {-INFINITY, "-inf"}, {123.456, "123.456"},
      {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
      {9007199254740994.0, "9007199254740994.0"}, {1.0 / 3, "0.3333333333333333"},
  };
  for (const Case& c : cases) EXPECT_EQ(repr(Value::number(c.d)), c.want);
}

TEST_F(ReprTest, StrsAndBytes) {
  using namespace std::string_literals;
  // Single quotes are used unless the text holds a single quote and no double one; with both, the
  // single quote is escaped. Literals containing \x00 need the s suffix, because a plain char
  // pointer would end at the zero byte. In a str a printable non-ASCII character stays as it is,
  // while in bytes each value from 0x7f up is written as \x and two digits.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {s("it's"), "\"it's\""},
      {s("say \"hi\""), "'say \"hi\"'"},
      {s("both ' \""), "'both \\' \"'"},
      {s("\x00\x7f\xc3\xa9"s), "'\\x00\\x7f\xc3\xa9'"},
      {s("a\r\n\t\\b"), "'a\\r\\n\\t\\\\b'"},
      {s("\x1b"), "'\\x1b'"},
      {bytes("\x00'"s), "b\"\\x00'\""},
      {bytes("\x7f\x80\xff"), "b'\\x7f\\x80\\xff'"},
      {bytes("a\"b"), "b'a\"b'"},
      {bytes("\t\n\r\\"), "b'\\t\\n\\r\\\\'"},
      {bytes("a", ObjectKind::ByteArray), "bytearray(b'a')"},
  };
  for (const Case& c : cases) EXPECT_EQ(repr(c.v), c.want);
  // The three characters show the three escape widths: below 0x100 two digits, below 0x10000 four,
  // above that eight. The quotes come from string_repr, as ascii_escape adds none.
  EXPECT_EQ(ascii_escape(string_repr("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80")),
            "'\\xe9\\u20ac\\U0001f600'");
  EXPECT_EQ(str(s("it's")), "it's");
}

TEST_F(ReprTest, ContainersAndOtherKinds) {
  // Several forms depend on the size or a default: a one-element tuple keeps its comma, an empty
  // set is "set()" because "{}" is the empty dict, a range leaves out a step of 1, and an
  // exception with a single argument has no trailing comma.
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {tuple({i(1)}), "(1,)"},
      {tuple({}), "()"},
      {tuple({i(1), kTrue}), "(1, True)"},
      {list({}), "[]"},
      {list({kNone, Value::number(2.5), s("x")}), "[None, 2.5, 'x']"},
      {set({}), "set()"},
      {set({}, ObjectKind::FrozenSet), "frozenset()"},
      {set({i(1)}, ObjectKind::FrozenSet), "frozenset({1})"},
      {set({i(3), i(1)}), "{3, 1}"},  // insertion order; CPython prints {1, 3} by hash order
      {dict({}), "{}"},
      {dict({{i(1), s("a")}, {tuple({i(2)}), list({kNone})}}), "{1: 'a', (2,): [None]}"},
      {vm->new_range(0, 5, 1), "range(0, 5)"},
      {vm->new_range(0, 5, 2), "range(0, 5, 2)"},
      {vm->new_slice(i(1), kNone, kNone), "slice(1, None, None)"},
      {i(int64_t{1} << 40), "1099511627776"},
      {i(-(int64_t{1} << 40)), "-1099511627776"},
      {vm->heap.alloc(HeapObject::make_singleton(ObjectKind::Ellipsis)), "Ellipsis"},
      {vm->type(BuiltinType::int_), "<class 'int'>"},
      {vm->exc_class(ExceptionClass::value_error), "<class 'ValueError'>"},
      {vm->new_exception(vm->exc_class(ExceptionClass::value_error), "k"), "ValueError('k')"},
      {vm->new_exception_args(vm->exc_class(ExceptionClass::value_error), {}), "ValueError()"},
  };
  for (const Case& c : cases) EXPECT_EQ(repr(c.v), c.want);
}

// The slot index read back from "...0x<hex>>", checking the digits are
// lowercase hex without leading zeros.
uint32_t slot_in(const std::string& text) {
  // The last "0x" is taken, so the same characters earlier in the text, say in a class name, don't
  // matter.
  size_t at = text.rfind("0x");
  if (at == std::string::npos) return 0;
  // Drops the two characters of "0x" and the closing ">". For "<P object at 0x1f>" the size is 18
  // and at is 13, so 18 - 13 - 3 = 2 digits, "1f", are kept.
  std::string digits = text.substr(at + 2, text.size() - at - 3);
  // 0 stands for malformed text, so the comparison with the real index fails. A single "0" is
  // accepted as a number; "01" is not.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return 0;
  for (char ch : digits)
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) return 0;
  return uint32_t(std::stoul(digits, nullptr, 16));
}

TEST_F(ReprTest, IdentityIsTheSlotIndexInLowercaseHex) {
  Value c = vm->new_class("C", {vm->type(BuiltinType::object)});
  // The "m." prefix in the reprs below comes from this __module__ entry; class P further down has
  // none set and is shown by its bare name.
  vm->heap.get_mut(c).cls()->dict.set(vm->heap, vm->names.module_, vm->new_str("m"));
  // Enough slots that the index has letters in hex.
  for (int k = 0; k < 300; ++k) vm->new_list({});
  Value obj = vm->new_instance(c);
  std::string text = repr(obj);
  EXPECT_EQ(repr(c), "<class 'm.C'>");
  // rfind with position 0 can match only at the start, which makes this a starts-with test.
  EXPECT_EQ(text.rfind("<m.C object at 0x", 0), 0u) << text;
  EXPECT_EQ(slot_in(text), obj.as_ref()) << text;
  Value plain = vm->new_instance(vm->new_class("P", {vm->type(BuiltinType::object)}));
  EXPECT_EQ(repr(plain).rfind("<P object at 0x", 0), 0u);
  Value cell = vm->new_cell(kNone);
  EXPECT_EQ(slot_in(repr(cell)), cell.as_ref());
  // Without a __str__ of its own, an instance's str is its repr.
  EXPECT_EQ(str(obj), text);
}

// Level 21 renders as "...": a self-containing list shows 21 brackets on
// each side (CPython detects the cycle and prints "[[...]]").
TEST_F(ReprTest, SelfContainingAndDeepContainersAreCutAtLevel21) {
  Value l = list({});
  vm->list_append(l, l);
  // Levels 0 to 20 each print a pair of brackets, 21 in all, and the list at level 21 is replaced
  // by the dots.
  std::string want = std::string(21, '[') + "..." + std::string(21, ']');
  EXPECT_EQ(repr(l), want);

  Value d = dict({});
  EXPECT_TRUE(vm->dict_set_item(d, i(1), d).is_ok());
  std::string dwant;
  // The key at level 21 is cut as well as the value.
  for (int k = 0; k < 20; ++k) dwant += "{1: ";
  // The loop wrote levels 0 to 19. This is the dict at level 20, whose key and value are both at
  // level 21, so even the plain 1 is cut. The 20 closing braces added next belong to the outer
  // levels.
  dwant += "{...: ...}";
  dwant += std::string(20, '}');
  EXPECT_EQ(repr(d), dwant);

  // 100,000 levels: the same cut, no native-stack growth (CPython raises
  // RecursionError here).
  Value deep = list({});
  for (int k = 0; k < 100000; ++k) deep = list({deep});
  EXPECT_EQ(repr(deep), want);

  // Thirty nested lists without a cycle: the cut goes by depth alone, so the text equals that of
  // the self-containing list.
  Value thirty = list({});
  for (int k = 0; k < 29; ++k) thirty = list({thirty});
  EXPECT_EQ(repr(thirty), want);
}

TEST_F(ReprTest, UserReprAndStr) {
  NativeFn text_repr = [](Vm& vm, std::span<const Value>, std::span<const KwArg>) {
    return VmResult::ok(vm.new_str("R!"));
  };
  // Returns an int where a str is required, to check the result type of both __repr__ and __str__.
  NativeFn three = [](Vm&, std::span<const Value>, std::span<const KwArg>) {
    return VmResult::ok(Value::small_int(3));
  };
  NativeFn boom = [](Vm& vm, std::span<const Value>, std::span<const KwArg>) {
    return VmResult::err(vm.new_error(ExceptionClass::value_error, "boom"));
  };
  Value only_repr = vm->new_instance(cls_with("R", {{vm->names.repr, text_repr}}));
  Value bad_repr = vm->new_instance(cls_with("B", {{vm->names.repr, three}}));
  Value bad_str = vm->new_instance(cls_with("S", {{vm->names.str, three}}));
  Value raises = vm->new_instance(cls_with("X", {{vm->names.repr, boom}}));
  EXPECT_EQ(repr(only_repr), "R!");
  EXPECT_EQ(str(only_repr), "R!");
  // Inside a list the user's text is inserted unquoted, as R! and not 'R!'.
  EXPECT_EQ(repr(list({i(1), only_repr})), "[1, R!]");
  EXPECT_EQ(repr(bad_repr), "raised: TypeError: __repr__ returned non-string");
  EXPECT_EQ(str(bad_str), "raised: TypeError: __str__ returned non-string");
  // An exception from an element abandons the whole repr; the part already built for 1 is dropped
  // and the ValueError comes out unchanged.
  EXPECT_EQ(repr(list({i(1), raises, i(2)})), "raised: ValueError: boom");
}

TEST_F(ReprTest, ExceptionStr) {
  auto exc = [&](ExceptionClass c, std::vector<Value> args) {
    return vm->new_exception_args(vm->exc_class(c), std::move(args));
  };
  // KeyError shows a single argument by its repr, with quotes, where ValueError shows the plain
  // text. A subclass must do the same, so the rule has to follow inheritance and not the exact
  // class.
  Value sub_key = vm->new_class("MyKey", {vm->exc_class(ExceptionClass::key_error)});
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {exc(ExceptionClass::key_error, {s("k")}), "'k'"},
      {vm->new_exception_args(sub_key, {s("k")}), "'k'"},
      {exc(ExceptionClass::value_error, {s("k")}), "k"},
      {exc(ExceptionClass::value_error, {}), ""},
      {exc(ExceptionClass::value_error, {i(1), i(2)}), "(1, 2)"},
      {exc(ExceptionClass::value_error, {Value::number(0.5)}), "0.5"},
  };
  for (const Case& c : cases) EXPECT_EQ(str(c.v), c.want);
}

TEST_F(ReprTest, StringReprHelpers) {
  // The same two bytes as in the bytes object case above, here given straight to the helper, which
  // needs no VM.
  std::vector<uint8_t> raw = {0x00, 0x27};
  EXPECT_EQ(bytes_repr(raw, "b"), "b\"\\x00'\"");
  EXPECT_EQ(string_repr(""), "''");
  EXPECT_EQ(ascii_escape("plain"), "plain");
  EXPECT_EQ(ascii_escape("\xc3\xa9"), "\\xe9");
}

}  // namespace
}  // namespace tessaran
