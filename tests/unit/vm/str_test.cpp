// str payloads and interning.
#include <gtest/gtest.h>

#include "test_host.h"

namespace tessaran {
namespace {

TEST(StrObject, PayloadFields) {
  struct Case {
    std::string text;
    uint32_t chars;
    bool ascii;
  } cases[] = {
      {"", 0, true},
      {"hello", 5, true},
      {"abcdefghijklmnopq", 17, true},          // past one 8-byte word
      {"h\xC3\xA9llo", 5, false},               // U+00E9: two bytes
      {"\xE2\x82\xAC", 1, false},               // U+20AC: three bytes
      {"\xF0\x9F\x98\x80x", 2, false},          // U+1F600: four bytes
      {"abcdefgh\xC3\xA9", 9, false},           // non-ASCII only in the tail
  };
  for (const Case& c : cases) {
    StrObject s = StrObject::from_text(c.text);
    EXPECT_EQ(s.byte_len(), c.text.size()) << c.text;
    EXPECT_EQ(s.chars, c.chars) << c.text;
    EXPECT_EQ(bool(s.ascii), c.ascii) << c.text;
    EXPECT_EQ(s.hash, fnv1a(c.text));
    EXPECT_EQ(s.view(), c.text);
  }
}

TEST(StrObject, Fnv1aHash) {
  EXPECT_EQ(StrObject::from_text("").hash, 0xCBF29CE484222325ull);
  EXPECT_EQ(StrObject::from_text("a").hash, 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(StrObject::from_text("foobar").hash, 0x85944171F73967E8ull);
}

TEST(StrObject, CharAccess) {
  StrObject s = StrObject::from_text("h\xC3\xA9llo");
  EXPECT_EQ(s.char_at(0), U'h');
  EXPECT_EQ(s.char_at(1), char32_t(0xE9));
  EXPECT_EQ(s.char_at(4), U'o');
  EXPECT_EQ(s.char_at(5), std::nullopt);
  EXPECT_EQ(s.char_range(1, 3), (std::pair<size_t, size_t>{1, 4}));
  EXPECT_EQ(s.char_range(0, 5), (std::pair<size_t, size_t>{0, 6}));
  EXPECT_EQ(s.char_range(2, 2), (std::pair<size_t, size_t>{3, 3}));
  StrObject e = StrObject::from_text("\xF0\x9F\x98\x80x");
  EXPECT_EQ(e.char_at(0), char32_t(0x1F600));
  EXPECT_EQ(e.char_at(1), U'x');
  StrObject a = StrObject::from_text("abc");
  EXPECT_EQ(a.char_range(1, 3), (std::pair<size_t, size_t>{1, 3}));
  EXPECT_EQ(a.char_at(2), U'c');
  EXPECT_EQ(a.char_at(3), std::nullopt);
}

TEST(StrObject, FromStringTakesTheText) {
  std::string t(100, 'x');
  const char* data = t.data();
  StrObject s = StrObject::from_string(std::move(t));
  EXPECT_EQ(s.text.data(), data);
  EXPECT_EQ(s.text.capacity(), 100u);
}

TEST(Interning, ShortTextsShareOneWord) {
  auto vm = testing::make_vm();
  struct Case {
    std::string text;
    bool same;
  } cases[] = {{"", true}, {"a", true}, {"\x7F", true}, {"ab", false}, {"hello world", false}};
  for (const Case& c : cases) {
    Value a = vm->new_str(c.text);
    Value b = vm->new_str_owned(std::string(c.text));
    EXPECT_EQ(a == b, c.same) << c.text;
    EXPECT_EQ(vm->heap.as_str(a), vm->heap.as_str(b));
    EXPECT_EQ(vm->heap.get(a).str().hash, vm->heap.get(b).str().hash);
  }
  EXPECT_EQ(vm->new_str(""), vm->names.empty);
}

TEST(Interning, InternIsPermanentAndStable) {
  auto vm = testing::make_vm();
  size_t roots = vm->heap.permanent_roots.size();
  Value a = vm->intern("some_attribute");
  EXPECT_EQ(vm->heap.permanent_roots.size(), roots + 1);
  EXPECT_EQ(vm->intern("some_attribute"), a);
  EXPECT_EQ(vm->heap.permanent_roots.size(), roots + 1);
  EXPECT_NE(vm->new_str("some_attribute"), a);  // longer texts are not interned implicitly
  EXPECT_EQ(vm->intern("__init__"), vm->names.init);
}

TEST(Interning, TableGrowsAndKeepsEveryName) {
  InternTable t;
  EXPECT_EQ(t.buckets(), 2048u);
  for (uint32_t i = 0; i < 1792; ++i) t.insert("n" + std::to_string(i), Value::ref(i + 1));
  EXPECT_EQ(t.buckets(), 2048u);
  for (uint32_t i = 1792; i < 5000; ++i) t.insert("n" + std::to_string(i), Value::ref(i + 1));
  EXPECT_GT(t.buckets(), 2048u);
  for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(t.find("n" + std::to_string(i)), Value::ref(i + 1));
  EXPECT_EQ(t.find("missing"), std::nullopt);
}

}  // namespace
}  // namespace tessaran
