// str payloads and interning.
#include <gtest/gtest.h>

#include <vector>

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

// Short texts are copied by word moves that also read the ASCII flag: every
// length up to past the inline size, with one two-byte character at every
// position (or none), made whole and as every split of a concatenation.
TEST(StrObject, EveryShortLengthAndPosition) {
  for (size_t n = 0; n <= StrObject::kInlineBytes + 2; ++n) {
    for (size_t at = 0; at <= n; ++at) {
      std::string t(n, 'a');
      for (size_t k = 0; k < n; ++k) t[k] = char('a' + k % 26);
      if (at + 2 <= n) t.replace(at, 2, "\xC3\xA9");
      else if (at < n) continue;  // at == n: all ASCII
      const bool ascii = at == n;
      StrObject s = StrObject::from_text(t);
      ASSERT_EQ(s.view(), t) << n << " " << at;
      EXPECT_EQ(bool(s.ascii), ascii) << n << " " << at;
      EXPECT_EQ(s.chars, ascii ? n : n - 1) << n << " " << at;
      EXPECT_EQ(s.hash, fnv1a(t)) << n << " " << at;
      EXPECT_EQ(s.in_buffer(), n > StrObject::kInlineBytes) << n;
      for (size_t cut = 0; cut <= n; ++cut) {
        if (cut > at && cut < at + 2 && !ascii) continue;  // not inside the character
        StrObject c = StrObject::concat(StrObject::from_text(t.substr(0, cut)), StrObject::from_text(t.substr(cut)));
        ASSERT_EQ(c.view(), t) << n << " " << at << " " << cut;
        EXPECT_EQ(bool(c.ascii), ascii) << n << " " << at << " " << cut;
        EXPECT_EQ(c.hash, s.hash) << n << " " << at << " " << cut;
        EXPECT_EQ(c.in_buffer(), n > StrObject::kInlineBytes) << n << " " << cut;
      }
    }
  }
}

TEST(StrObject, CharacterCountsOfLongTexts) {
  // Counted a word at a time in blocks of 255 words: lengths around the
  // words and blocks, texts all continuation bytes but their leads, and
  // an offset start; each against a count of lead bytes.
  const std::string units[] = {"x", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "ab\xC3\xA9\xF0\x9F\x98\x80"};
  for (const std::string& unit : units) {
    std::string text;
    while (text.size() < 4200) text += unit;
    for (size_t skip : {size_t(0), unit.size()}) {
      for (size_t n = skip; n <= text.size(); n += n < skip + 40 || (n % 2040) < 20 || (n % 2040) > 2020 ? 1 : 37) {
        // Cut at a character boundary.
        size_t end = n;
        while (end < text.size() && (uint8_t(text[end]) & 0xC0) == 0x80) ++end;
        const std::string_view piece = std::string_view(text).substr(skip, end - skip);
        uint32_t want = 0;
        for (unsigned char c : piece) want += (c & 0xC0) != 0x80;
        ASSERT_EQ(StrObject::count_scalars(piece), want) << unit << " " << piece.size();
        ASSERT_EQ(StrObject::from_text(piece).chars, want);
      }
    }
  }
}

TEST(StrObject, Fnv1aHash) {
  EXPECT_EQ(StrObject::from_text("").hash, 0xCBF29CE484222325ull);
  EXPECT_EQ(StrObject::from_text("a").hash, 0xAF63DC4C8601EC8Cull);
  EXPECT_EQ(StrObject::from_text("foobar").hash, 0x85944171F73967E8ull);
  // Every length around the four-byte rounds, in one go and in two pieces
  // (as a concatenation continues it), against a byte-at-a-time FNV-1a.
  std::string text;
  for (int n = 0; n < 40; ++n) {
    uint64_t want = kFnvOffset;
    for (unsigned char c : text) want = (want ^ c) * kFnvPrime;
    EXPECT_EQ(fnv1a(text), want) << n;
    EXPECT_EQ(StrObject::from_text(text).hash, want) << n;
    for (size_t cut = 0; cut <= text.size(); ++cut)
      EXPECT_EQ(fnv1a_from(fnv1a(text.substr(0, cut)), text.substr(cut)), want) << n << " " << cut;
    text.push_back(static_cast<char>(n % 3 == 0 ? 0xC3 : 'a' + n));
  }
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

TEST(StrObject, LongTextsLiveInAnExactBuffer) {
  for (size_t n : {size_t(0), size_t(1), StrObject::kInlineBytes, StrObject::kInlineBytes + 1, size_t(100)}) {
    std::string t(n, 'x');
    StrObject s = StrObject::from_string(t);
    EXPECT_EQ(s.view(), t);
    EXPECT_EQ(s.in_buffer(), n > StrObject::kInlineBytes) << n;
    if (s.in_buffer()) {
      EXPECT_EQ(s.text_buffer()->capacity, n);
      EXPECT_EQ(s.text_buffer()->users, 1u);
    }
    StrObject moved(std::move(s));
    EXPECT_EQ(moved.view(), t);
    EXPECT_EQ(moved.hash, fnv1a(t));
    EXPECT_EQ(s.view(), "");
  }
}

// The fields a concatenation carries forward match a fresh scan of the text.
void expect_same_payload(const StrObject& s, std::string_view want) {
  StrObject fresh = StrObject::from_text(want);
  EXPECT_EQ(s.view(), want);
  EXPECT_EQ(s.hash, fresh.hash) << want;
  EXPECT_EQ(s.chars, fresh.chars) << want;
  EXPECT_EQ(s.ascii, fresh.ascii) << want;
}

TEST(StrObject, ConcatFields) {
  struct Case {
    std::string a, b;
  } cases[] = {
      {"", ""},
      {"ab", "cd"},
      {std::string(StrObject::kInlineBytes, 'a'), ""},
      {std::string(StrObject::kInlineBytes - 1, 'a'), "b"},          // fills the inline size
      {std::string(StrObject::kInlineBytes - 1, 'a'), "\xC3\xA9"},   // crosses it by one byte
      {std::string(20, 'a'), std::string(StrObject::kInlineBytes - 20, 'b')},
      {std::string(20, 'a'), std::string(StrObject::kInlineBytes - 19, 'b')},
      {std::string(40, 'a'), std::string(40, 'b')},
      {"h\xC3\xA9", std::string(30, 'z')},
      {std::string(30, 'q'), "\xF0\x9F\x98\x80"},
      {"h\xC3\xA9", std::string(StrObject::kInlineBytes, 'z')},  // both into a buffer
      {std::string(StrObject::kInlineBytes, 'q'), "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    StrObject a = StrObject::from_text(c.a), b = StrObject::from_text(c.b);
    StrObject s = StrObject::concat(a, b);
    expect_same_payload(s, c.a + c.b);
    EXPECT_EQ(a.view(), c.a);
    EXPECT_EQ(b.view(), c.b);
  }
}

TEST(StrObject, RepeatedConcatSharesOneBuffer) {
  StrObject acc = StrObject::from_text(std::string(30, 'a'));
  std::string want(acc.view());
  std::vector<StrObject> kept;
  std::vector<std::string> kept_text;
  size_t copies = 0;
  StrObject piece = StrObject::from_text("\xC3\xA9x");
  for (int i = 0; i < 200; ++i) {
    size_t fresh = 0;
    StrObject next = StrObject::concat(acc, piece, &fresh);
    copies += fresh != 0;
    want += "\xC3\xA9x";
    kept_text.emplace_back(acc.view());
    kept.push_back(std::move(acc));
    acc = std::move(next);
    expect_same_payload(acc, want);
  }
  EXPECT_LT(copies, 20u);  // growth is geometric, not one copy per step
  // Every earlier text is unchanged, though most view the same bytes.
  for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(kept[i].view(), kept_text[i]) << i;
  EXPECT_EQ(kept.back().text_buffer(), acc.text_buffer());
  EXPECT_GT(acc.text_buffer()->users, 2u);
  // Character access through the lazy index on a shared non-ASCII text.
  EXPECT_EQ(acc.chars, 30u + 400u);
  EXPECT_EQ(acc.char_at(30), char32_t(0xE9));
  EXPECT_EQ(acc.char_at(31), U'x');
  EXPECT_EQ(acc.char_at(429), U'x');
  EXPECT_EQ(acc.char_at(430), std::nullopt);
  EXPECT_EQ(acc.byte_offset(32), 33u);
  EXPECT_EQ(kept[10].char_at(kept[10].chars - 1), U'x');
  EXPECT_EQ(kept[10].byte_offset(kept[10].chars), kept[10].byte_len());
}

TEST(StrObject, ConcatOnAnOlderTextCopies) {
  auto piece = [](std::string_view t) { return StrObject::from_text(t); };
  const std::string head(StrObject::kInlineBytes + 1, 'a');  // every text here is buffered
  StrObject a = StrObject::concat(piece(head), piece("b"));
  StrObject a2 = StrObject::concat(a, piece("c"));
  StrObject x = StrObject::concat(a2, piece("X"));
  StrObject y = StrObject::concat(a2, piece("Y"));  // x may have taken a2's room
  StrObject p = StrObject::concat(x, piece("1"));
  StrObject q = StrObject::concat(x, piece("2"));   // p took x's room: copy
  StrObject z = StrObject::concat(p, x);
  std::string base = head + "bc";
  expect_same_payload(a, head + "b");
  expect_same_payload(a2, base);
  expect_same_payload(x, base + "X");
  expect_same_payload(y, base + "Y");
  expect_same_payload(p, base + "X1");
  expect_same_payload(q, base + "X2");
  expect_same_payload(z, base + "X1" + base + "X");
  EXPECT_NE(x.text_buffer(), y.text_buffer());
  EXPECT_EQ(p.text_buffer(), x.text_buffer());  // x's fresh buffer has room
  EXPECT_NE(q.text_buffer(), x.text_buffer());
  // The buffer outlives any one of its users.
  uint32_t users = x.text_buffer()->users;
  { StrObject gone = std::move(x); }
  EXPECT_EQ(p.text_buffer()->users, users - 1);
  expect_same_payload(p, base + "X1");
  StrObject r = std::move(p);
  p = std::move(q);  // assignment releases p's old (moved-out, inline) text
  expect_same_payload(r, base + "X1");
  expect_same_payload(p, base + "X2");
}

// A copy takes the payload as it is: inline texts by value, buffered ones
// by sharing the buffer. Either of the two may then be extended in place,
// the other copying, and neither text changes.
TEST(StrObject, CopiesShareTheBufferAndStayUnchanged) {
  const std::string inline_text = "h\xC3\xA9llo";
  const std::string long_text = std::string(StrObject::kInlineBytes, 'a') + "\xC3\xA9z";
  for (const std::string& text : {inline_text, long_text}) {
    StrObject from = StrObject::concat(StrObject::from_text(text.substr(0, 1)),
                                       StrObject::from_text(text.substr(1)));  // a buffer with room
    StrObject copy;
    copy.assign_copy(from);
    expect_same_payload(copy, text);
    EXPECT_EQ(copy.text_buffer(), from.text_buffer());
    EXPECT_EQ(copy.text_buffer() != nullptr, text.size() > StrObject::kInlineBytes);
    if (copy.text_buffer()) {
      EXPECT_EQ(copy.text_buffer()->users, 2u);
      EXPECT_EQ(copy.char_at(StrObject::kInlineBytes + 1), U'z');
    }
    // Extend the copy first, then the original: both right, the earlier
    // texts unchanged.
    StrObject c2 = StrObject::concat(copy, StrObject::from_text("1"));
    StrObject o2 = StrObject::concat(from, StrObject::from_text("2"));
    if (copy.text_buffer()) {
      EXPECT_EQ(c2.text_buffer(), copy.text_buffer());  // took the room
      EXPECT_NE(o2.text_buffer(), copy.text_buffer());  // so this one copied
    }
    expect_same_payload(c2, text + "1");
    expect_same_payload(o2, text + "2");
    expect_same_payload(copy, text);
    expect_same_payload(from, text);
    // The buffer outlives the original.
    { StrObject gone = std::move(from); }
    expect_same_payload(copy, text);
    expect_same_payload(c2, text + "1");
  }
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
