// The str and bytes native methods called directly: what scripts cannot
// reach yet (bytearray receivers without a constructor), what needs more
// depth than a script test can afford under the stress collector (a prefix
// tuple nested 300,000 deep), and the result rules (types, interning).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/builtins/lib_natives.h"
#include "test_host.h"

namespace tessaran {
namespace {

// Runs the native functions directly through their NativeFn pointers, with the receiver as the
// first element of a plain argument vector. Each test gets a fresh Vm from the fixture, builds its
// operands on that Vm's heap, and goes through one of two paths: one expects a value and the other
// expects an exception and returns its text. Results are checked for content, for object kind, for
// identity against the receiver or the interned str, and in places for the stored hash and
// character data. The table-driven tests loop over cases and print the failing input with the
// mismatch.
struct StrBytesTest : ::testing::Test {
  std::unique_ptr<Vm> vm = testing::make_vm();

  Value str(std::string_view s) { return vm->new_str(s); }
  Value bytes(std::string_view s, ObjectKind kind = ObjectKind::Bytes) {
    // The bytes are copied from the view's range, not up to a terminator, so a std::string holding
    // NUL bytes arrives whole.
    return vm->heap.alloc(HeapObject::make_bytes(std::vector<uint8_t>(s.begin(), s.end()), kind));
  }
  Value bytearray(std::string_view s) { return bytes(s, ObjectKind::ByteArray); }
  std::string bytes_text(Value v) {
    const auto& b = vm->heap.get(v).bytes();
    return std::string(b.begin(), b.end());
  }
  std::string message(Value exc) { return testing::message_of(*vm, exc); }
  // The expectation is non-fatal: if the native fails, its message is printed and the exception
  // value is returned, so the test carries on with that value as if it were the result.
  Value call(NativeFn fn, std::vector<Value> args) {
    VmResult r = fn(*vm, args, {});
    EXPECT_FALSE(r.is_err()) << message(r.value);
    return r.value;
  }
  // A call that unexpectedly succeeds gives "<no error>" instead of reading an ordinary result as
  // an exception, so the caller's text comparison then fails too.
  std::string call_error(NativeFn fn, std::vector<Value> args) {
    VmResult r = fn(*vm, args, {});
    EXPECT_TRUE(r.is_err());
    return r.is_err() ? message(r.value) : std::string("<no error>");
  }
};

TEST_F(StrBytesTest, DeeplyNestedPrefixTuplesNeedNoNativeRecursion) {
  Value hit = vm->new_tuple({str("he")});
  Value miss = vm->new_tuple({str("zz")});
  // The two chains have different shapes. Each level of hit only wraps the next, while each level
  // of miss also holds "y", which must be tried and rejected before going deeper. "hello" ends
  // with neither "y" nor the innermost "zz", so the false answer requires visiting the whole
  // chain.
  for (int i = 0; i < 300'000; ++i) {
    hit = vm->new_tuple({hit});
    miss = vm->new_tuple({str("y"), miss});
  }
  EXPECT_TRUE(call(m_str_startswith, {str("hello"), hit}).is_true());
  EXPECT_TRUE(call(m_str_endswith, {str("hello"), miss}).is_false());
  // A bad element 300,000 levels down is still reported by name.
  Value bad = vm->new_tuple({Value::small_int(1)});
  for (int i = 0; i < 300'000; ++i) bad = vm->new_tuple({bad});
  EXPECT_EQ(call_error(m_str_startswith, {str("hello"), bad}),
            "startswith first arg must be str or a tuple of str, not int");
}

TEST_F(StrBytesTest, SplitOnASeparator) {
  struct Case {
    const char* text;
    const char* sep;
    std::vector<std::string> pieces;
  };
  // A text with n separators gives n + 1 pieces, and empty ones are kept: "a,b,,c," has four
  // commas and so five pieces, the third and the last empty. By the same rule an empty text gives
  // one empty piece, not an empty list.
  const Case cases[] = {
      {"a,b,,c,", ",", {"a", "b", "", "c", ""}},
      {"", ",", {""}},
      {",", ",", {"", ""}},
      {"abc", ",", {"abc"}},
      {"aXYbXYXY", "XY", {"a", "b", "", ""}},
      {"aXXXb", "XX", {"a", "Xb"}},
      {"\u00e9,\u00fc,", ",", {"\u00e9", "\u00fc", ""}},
      {"a\u00e9b\u00e9", "\u00e9", {"a", "b", ""}},
      {"\u4e00\u4e8c\u4e09", "\u4e8c", {"\u4e00", "\u4e09"}},
  };
  for (const Case& c : cases) {
    // No limit is passed, so both functions are held to the same pieces in the same left-to-right
    // order.
    for (NativeFn fn : {m_str_split, m_str_rsplit}) {
      Value list = call(fn, {str(c.text), str(c.sep)});
      std::vector<std::string> got;
      // The fallback text turns a piece that is not a str into a visible mismatch instead of a
      // read of an empty optional.
      for (Value v : vm->heap.get(list).items()) got.emplace_back(vm->heap.as_str(v).value_or("<not a str>"));
      EXPECT_EQ(got, c.pieces) << c.text << " on " << c.sep;
    }
  }
  EXPECT_NE(call_error(m_str_split, {str("a"), str("")}).find("empty separator"), std::string::npos);
}

TEST_F(StrBytesTest, LowerAndUpperOfAsciiAndOtherTexts) {
  struct Case {
    const char* text;
    const char* lower;
    const char* upper;
  };
  // The characters @ [ ` { sit directly before and after the ranges A-Z and a-z, so a range test
  // that is off by one would change them. The last two rows need more than a per-character
  // mapping: a sigma at the end of a word lowers to its final form, and the sharp s uppercases to
  // two letters, taking the text from 6 characters to 7.
  const Case cases[] = {
      {"Hello, World! 123 @[`{", "hello, world! 123 @[`{", "HELLO, WORLD! 123 @[`{"},
      {"AZaz", "azaz", "AZAZ"},
      {"MiXeD-Case_", "mixed-case_", "MIXED-CASE_"},
      {"Q", "q", "Q"},
      {"", "", ""},
      {"\u03a3\u0391\u03a3 x", "\u03c3\u03b1\u03c2 x", "\u03a3\u0391\u03a3 X"},
      {"stra\u00dfe", "stra\u00dfe", "STRASSE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vm->heap.as_str(call(m_str_lower, {str(c.text)})).value_or("<not a str>"), c.lower) << c.text;
    EXPECT_EQ(vm->heap.as_str(call(m_str_upper, {str(c.text)})).value_or("<not a str>"), c.upper) << c.text;
  }
  // The receiver is unchanged.
  Value s = str("Some Text Longer Than One Slot Holds");
  call(m_str_lower, {s});
  EXPECT_EQ(vm->heap.as_str(s).value_or(""), "Some Text Longer Than One Slot Holds");
}

// Every ASCII byte at every position of texts long enough for the
// word-at-a-time mapping and its tail, against the mapping of one byte.
TEST_F(StrBytesTest, AsciiLowerAndUpperOfEveryByteAtEveryPosition) {
  auto one = [](char c, bool upper) {
    if (upper) return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  };
  for (size_t n = 2; n <= 27; ++n) {
    // For a fixed position k, the 128 values of start give each ASCII byte exactly once, which is
    // what puts every byte at every position.
    for (int start = 0; start < 128; ++start) {
      std::string text, lower, upper;
      for (size_t k = 0; k < n; ++k) {
        // The step of 37 mixes character classes within one text: start 28 gives 28, then 65 'A',
        // 102 'f' and 139 % 128 = 11. Because 37 is odd, no byte repeats within 128 positions.
        // Byte 0 occurs as well, so the text has to be handled by length.
        const char c = char((start + int(k) * 37) % 128);
        text += c;
        lower += one(c, false);
        upper += one(c, true);
      }
      Value s = str(text);
      const Value lo = call(m_str_lower, {s});
      const Value up = call(m_str_upper, {s});
      // Fatal on purpose to the loop: the first mismatch ends the test instead of reporting up to
      // 26 * 128 = 3328 texts.
      ASSERT_EQ(vm->heap.as_str(lo).value_or("<not a str>"), lower) << n << " " << start;
      ASSERT_EQ(vm->heap.as_str(up).value_or("<not a str>"), upper) << n << " " << start;
      // The stored hash must belong to the mapped text; one carried over from the receiver would
      // show up here whenever the mapping changed a letter.
      EXPECT_EQ(vm->heap.get(lo).str().hash, StrObject::from_text(lower).hash);
    }
  }
}

TEST_F(StrBytesTest, ShortTextResultsAreInternedLongerOnesAreNew) {
  // Splits into "a", "bc" and "", which covers lengths one, two and zero. Comparing the Values
  // tests identity, not text: items[1] differs from the interned "bc" although both read "bc".
  Value list = call(m_str_split, {str("a,bc,"), str(",")});
  const auto& items = vm->heap.get(list).items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], vm->intern("a"));
  EXPECT_EQ(items[2], vm->intern(""));
  EXPECT_NE(items[1], vm->intern("bc"));
  EXPECT_EQ(vm->heap.as_str(items[1]), "bc");
  // A result equal to the receiver is still a new str.
  Value s = str("abc");
  Value stripped = call(m_str_strip, {s});
  EXPECT_NE(stripped, s);
  EXPECT_EQ(vm->heap.as_str(stripped), "abc");
  EXPECT_EQ(call(m_str_lower, {str("A")}), vm->intern("a"));
}

// replace writes its result straight into the str: the text and every
// payload field must be those of the same text made from scratch, and an
// unchanged text is still a new str.
TEST_F(StrBytesTest, ReplaceResultsCarryTheFieldsOfTheirText) {
  struct Case {
    std::string text, old, repl;
    // -1 cannot serve as the marker because it is a real argument, meaning no limit, and has its
    // own row below.
    std::int64_t count;  // -2: not passed
    std::string want;
  };
  // With a count of 3 the 50 letters become three "bc" pairs and 47 remaining letters, 53 bytes in
  // all. Removing "aaaaa" matches ten times and leaves nothing.
  const std::string long_a(50, 'a');
  const Case cases[] = {
      {"a&b<c>&", "&", "&amp;", -2, "a&amp;b<c>&amp;"},
      {"a&b<c>&", "&", "+", 1, "a+b<c>&"},
      {"a&b<c>&", "&", "+", 0, "a&b<c>&"},
      {"a&b<c>&", "&", "+", -1, "a+b<c>+"},
      {"no match here", "&", "+", -2, "no match here"},
      {"aaa", "a", "", -2, ""},
      {"aaab", "a", "", -2, "b"},
      {"abab", "ab", "x", -2, "xx"},
      {"aaaa", "aa", "b", -2, "bb"},
      {long_a, "a", "bc", 3, "bcbcbc" + std::string(47, 'a')},
      {long_a, "aaaaa", "", -2, ""},
      {"h\u00e9llo", "\u00e9", "e", -2, "hello"},            // the only wide character goes
      {"h\u00e9ll\u00e9", "\u00e9", "e", 1, "hell\u00e9"},  // one stays
      {"hello", "l", "\u0142", -2, "he\u0142\u0142o"},
      {"\u4e00\u4e8c\u4e09", "\u4e8c", "--", -2, "\u4e00--\u4e09"},
      {"ab", "ab", "\u00e9", -2, "\u00e9"},
  };
  for (const Case& c : cases) {
    Value self = str(c.text);
    std::vector<Value> args{self, str(c.old), str(c.repl)};
    if (c.count != -2) args.push_back(Value::small_int(int32_t(c.count)));
    Value got = call(m_str_replace, args);
    // Fetched as a pointer so that a result that is not a str stops the test here, before its
    // fields are read.
    const StrObject* s = vm->heap.str_of(got);
    ASSERT_NE(s, nullptr) << c.text;
    const StrObject fresh = StrObject::from_text(c.want);
    EXPECT_EQ(s->view(), c.want) << c.text << " " << c.old;
    EXPECT_EQ(s->hash, fresh.hash) << c.want;
    EXPECT_EQ(s->chars, fresh.chars) << c.want;
    EXPECT_EQ(s->ascii, fresh.ascii) << c.want;
    if (c.want.size() <= 1)
      EXPECT_EQ(got, vm->intern(c.want)) << c.want;
    else
      EXPECT_NE(got, self) << c.want;
    EXPECT_EQ(vm->heap.as_str(self), c.text);  // the receiver is unchanged
  }
  EXPECT_EQ(call_error(m_str_replace, {str("abc"), Value::small_int(1), str("x")}), "old must be str, not int");
  // Positions in this message count the receiver as 1, so the missing replacement is position 3.
  EXPECT_EQ(call_error(m_str_replace, {str("abc"), str("b")}), "new() missing required argument (pos 3)");
}

// A strip that removes nothing still gives a new str, sharing the
// receiver's bytes when they are buffered.
TEST_F(StrBytesTest, UnchangedStripIsANewStrOfTheSameText) {
  for (const std::string& text : std::vector<std::string>{"ab", "x", "h\u00e9llo w\u00f6rld",
                                                     std::string(60, 'q') + "\u00e9"}) {
    Value s = str(text);
    Value r = call(m_str_strip, {s});
    const StrObject& got = vm->heap.get(r).str();
    const StrObject& from = vm->heap.get(s).str();
    if (text.size() <= 1) {
      EXPECT_EQ(r, vm->intern(text));
    } else {
      EXPECT_NE(r, s);
    }
    EXPECT_EQ(got.view(), text);
    EXPECT_EQ(got.hash, from.hash);
    EXPECT_EQ(got.chars, from.chars);
    EXPECT_EQ(got.ascii, from.ascii);
    // The accented letter takes two bytes in UTF-8, hence the cut of 2. Only the last text ends
    // with it; the other three must come back unchanged.
    EXPECT_EQ(vm->heap.as_str(call(m_str_rstrip, {s, str("\u00e9")})), text.ends_with("\u00e9") ? text.substr(0, text.size() - 2) : text);
  }
}

TEST_F(StrBytesTest, PositionsOfLongNonAsciiTextUseTheStrIndex) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "é";
  text += "x";
  // The text has 501 characters but 1001 bytes, so a byte offset returned by mistake would be 1000
  // for "x" instead of 500.
  Value s = str(text);
  EXPECT_EQ(vm->as_i64(call(m_str_find, {s, str("x")})), 500);
  // A start of -3 resolves to 501 - 3 = 498, which is itself a match.
  EXPECT_EQ(vm->as_i64(call(m_str_find, {s, str("é"), Value::small_int(-3)})), 498);
  // The end of -101 resolves to 501 - 101 = 400, so the range 100 to 400 holds 300 matches.
  EXPECT_EQ(vm->as_i64(call(m_str_count, {s, str("é"), Value::small_int(100), Value::small_int(-101)})), 300);
  // Checked last because the calls above are what should have built the index; the pointer is
  // tested before it is used.
  EXPECT_TRUE(vm->heap.get(s).str().index() && vm->heap.get(s).str().index()->built());
}

TEST_F(StrBytesTest, BytearrayResultsKeepTheReceiversType) {
  Value pieces = call(m_bytes_split, {bytearray("a b")});
  for (Value p : vm->heap.get(pieces).items()) EXPECT_TRUE(vm->heap.is_kind(p, ObjectKind::ByteArray));
  EXPECT_EQ(vm->heap.get(pieces).items().size(), 2u);

  // The items mix both kinds on purpose: the kind of the result follows the separator, which is
  // the receiver, and not the items.
  Value joined = call(m_bytes_join, {bytearray(","), vm->new_list({bytes("a"), bytearray("b")})});
  EXPECT_TRUE(vm->heap.is_kind(joined, ObjectKind::ByteArray));
  EXPECT_EQ(bytes_text(joined), "a,b");
  Value joined_bytes = call(m_bytes_join, {bytes(","), vm->new_list({bytes("a"), bytearray("b")})});
  EXPECT_TRUE(vm->heap.is_kind(joined_bytes, ObjectKind::Bytes));
  EXPECT_EQ(bytes_text(joined_bytes), "a,b");

  Value stripped = call(m_bytes_rstrip, {bytearray("xxaxx"), bytes("x")});
  EXPECT_TRUE(vm->heap.is_kind(stripped, ObjectKind::ByteArray));
  EXPECT_EQ(bytes_text(stripped), "xxa");
  Value replaced = call(m_bytes_replace, {bytearray("aaa"), bytes("a"), bytearray("b"), Value::small_int(2)});
  EXPECT_TRUE(vm->heap.is_kind(replaced, ObjectKind::ByteArray));
  EXPECT_EQ(bytes_text(replaced), "bba");

  EXPECT_TRUE(call(m_bytes_endswith, {bytearray("hello"), bytes("lo"), Value::small_int(0), Value::small_int(5)})
                  .is_true());
  // A start of -2 in six bytes is position 4, so the "c" at 2 is skipped and the one at 5 is
  // found.
  EXPECT_EQ(vm->as_i64(call(m_bytes_find, {bytearray("abcabc"), bytearray("c"), Value::small_int(-2)})), 5);
  // The explicit length of 2 is needed because the first byte is NUL and would otherwise end the
  // string at once.
  EXPECT_EQ(vm->heap.as_str(call(m_bytes_hex, {bytearray(std::string("\x00\xff", 2))})), "00ff");
  // The literal is split because a, b and c are hex digits and would be read as part of the \xff
  // escape. The byte 0xff is never valid UTF-8, and decoding puts U+FFFD in its place instead of
  // failing.
  EXPECT_EQ(vm->heap.as_str(call(m_bytes_decode, {bytearray("\xff" "abc")})), "\uFFFD" "abc");
}

TEST_F(StrBytesTest, AppendTakesTheLowByte) {
  Value ba = bytearray("");
  // Integers are reduced modulo 256 and not range-checked: 300 - 256 = 44 is 0x2c, -1 becomes
  // 0xff, and true counts as 1.
  EXPECT_TRUE(call(m_bytearray_append, {ba, Value::small_int(300)}).is_none());
  EXPECT_TRUE(call(m_bytearray_append, {ba, Value::small_int(-1)}).is_none());
  EXPECT_TRUE(call(m_bytearray_append, {ba, Value::boolean(true)}).is_none());
  EXPECT_EQ(bytes_text(ba), std::string("\x2c\xff\x01", 3));
  EXPECT_EQ(call_error(m_bytearray_append, {ba, str("x")}), "byte must be an integer, not str");
  EXPECT_EQ(call_error(m_bytearray_append, {ba}), "append() missing required argument (pos 2)");
  // Reached through the class with a bytes receiver: checked, nothing appended.
  Value b = bytes("ab");
  EXPECT_TRUE(call(m_bytearray_append, {b, Value::small_int(1)}).is_none());
  EXPECT_EQ(bytes_text(b), "ab");
}

TEST_F(StrBytesTest, ExtendCopiesFirstAndIsAllOrNothing) {
  Value ba = bytearray("abc");
  // The source is the receiver itself, so its three bytes have to be taken before the buffer
  // grows; reading while appending would chase a moving end.
  call(m_bytearray_extend, {ba, ba});
  EXPECT_EQ(bytes_text(ba), "abcabc");
  call(m_bytearray_extend, {ba, bytes("!")});
  EXPECT_EQ(bytes_text(ba), "abcabc!");
  // Items from a list are reduced in the same way as for append: 256 + 66 gives 66, which is 'B'.
  call(m_bytearray_extend, {ba, vm->new_list({Value::small_int(65), Value::small_int(256 + 66)})});
  EXPECT_EQ(bytes_text(ba), "abcabc!AB");
  // The first item is valid and the second is not. The unchanged text afterwards shows that the
  // whole list is converted before anything is appended.
  EXPECT_EQ(call_error(m_bytearray_extend, {ba, vm->new_list({Value::small_int(1), str("x")})}),
            "byte must be an integer, not str");
  EXPECT_EQ(bytes_text(ba), "abcabc!AB");
  EXPECT_EQ(call_error(m_bytearray_extend, {ba}), "extend() missing required argument (pos 2)");
  Value b = bytes("ab");
  // As with append, a bytes receiver gives no error and keeps its contents.
  call(m_bytearray_extend, {b, bytes("cd")});
  EXPECT_EQ(bytes_text(b), "ab");
}

TEST_F(StrBytesTest, BytesJoinNamesTheBadItem) {
  // The index in the message is zero-based and counts items only, not the separator. The wording
  // is the same for a bytes or bytearray separator and for a list or a tuple of items.
  EXPECT_EQ(call_error(m_bytes_join, {bytes(","), vm->new_list({bytes("a"), str("b")})}),
            "sequence item 1: expected a bytes-like object, str found");
  EXPECT_EQ(call_error(m_bytes_join, {bytearray(","), vm->new_tuple({Value::small_int(3)})}),
            "sequence item 0: expected a bytes-like object, int found");
}

}  // namespace
}  // namespace tessaran
