// Values across the host boundary: what converts to which JsValue, the
// serialisation of containers and its depth limit, exports, and values
// coming back.
#include <bit>
#include <cmath>

#include "tests/unit/ui/fake_js_host.h"
#include "tests/unit/ui/ui_fixture.h"

namespace tessaran::testing {
namespace {

// Converts values in both directions across the host boundary and checks tags, payloads and bytes,
// with no host installed. Outgoing values pass through value_to_js, and the tests keep the JsArena
// in scope while they read payload pointers. Incoming ones are JsValues built by hand or by
// to_wire and given to value_from_js. Functions cross as indexes into vm->ui.exported.
class JsValues : public UiTest {
 protected:
  // A list nesting depth levels below the top one: [[...[1]...]].
  Value nested(int depth) {
    Value v = Value::small_int(1);
    for (int i = 0; i < depth; ++i) {
      v = vm->new_list({v});
      // Rooting each list keeps a collection during the next allocation from freeing what is built
      // so far. nested(2) gives [[1]].
      vm->temp_roots.push_back(v);
    }
    return v;
  }
};

TEST_F(JsValues, ScalarsAndStrings) {
  JsArena arena;
  struct Case {
    Value v;
    uint32_t tag;
    uint64_t payload;
  };
  // None and undefined both leave as null, and integers of either size leave as doubles; 1 << 40
  // is exact in a double.
  const Case cases[] = {
      {kNone, kJsNull, 0},
      {kUndef, kJsNull, 0},
      {kTrue, kJsBool, 1},
      {Value::small_int(-3), kJsNumber, std::bit_cast<uint64_t>(-3.0)},
      {Value::number(2.5), kJsNumber, std::bit_cast<uint64_t>(2.5)},
      {vm->new_int(int64_t(1) << 40), kJsNumber, std::bit_cast<uint64_t>(double(int64_t(1) << 40))},
  };
  for (const Case& c : cases) {
    auto js = value_to_js(*vm, c.v, arena);
    ASSERT_TRUE(js);
    EXPECT_EQ(js->tag, c.tag);
    EXPECT_EQ(js->payload, c.payload);
  }
  Value s = str("héllo");
  auto js = value_to_js(*vm, s, arena);
  EXPECT_EQ(js->tag, kJsString);
  // aux counts UTF-8 bytes, not characters: é takes two, so five letters make 6.
  EXPECT_EQ(js->aux, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(uintptr_t(js->payload)), 6), "héllo");
  Value b = vm->heap.alloc(HeapObject::make_bytes({1, 2, 3}));
  // For bytes, aux holds the length and a flag bit together.
  EXPECT_EQ(value_to_js(*vm, b, arena)->aux, 3u | kJsBytesFlag);
  auto refused = value_to_js(*vm, vm->type(BuiltinType::int_), arena);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(*vm, refused.error()), "cannot pass a 'type' to JavaScript");
}

TEST_F(JsValues, NestingStopsAtItsDepth) {
  JsArena arena;
  auto deep = value_to_js(*vm, nested(64), arena);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->tag, kJsSerialised);
  // A header is a tag and a 32-bit count, 5 bytes, and the number is a tag and a double, 9 bytes:
  // 329 in all.
  EXPECT_EQ(deep->aux, 64u * 5 + 9);  // 64 list headers, then one number
  auto too_deep = value_to_js(*vm, nested(65), arena);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(message_of(*vm, too_deep.error()), "object too deeply nested for JavaScript");
  EXPECT_TRUE(vm->exception_matches(too_deep.error(), vm->exc_class(ExceptionClass::value_error)));
}

TEST_F(JsValues, ContainersAreSerialised) {
  run("import _core\nd = {1: [None, True, 2.5, 'x'], 'k': (3,)}\nf = len\nbad = [b'raw']\n");
  JsArena arena;
  auto js = value_to_js(*vm, global("d"), arena);
  ASSERT_TRUE(js);
  std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(uintptr_t(js->payload)),
                             reinterpret_cast<uint8_t*>(uintptr_t(js->payload)) + js->aux);
  // Dict keys carry no tag, only a length and text, so the integer key 1 becomes the text 31. The
  // tuple is written with the list tag 05.
  EXPECT_EQ(hex(bytes), unspaced("06 02000000"
                                 " 01000000 31 05 04000000 00 0101 02 000000000000 0440 03 01000000 78"
                                 " 01000000 6b 05 01000000 02 0000000000000840"));
  // Bytes can cross by themselves but are refused inside a container.
  auto bad = value_to_js(*vm, global("bad"), arena);
  ASSERT_FALSE(bad);
  EXPECT_EQ(message_of(*vm, bad.error()), "cannot pass a 'bytes' to JavaScript");
}

TEST_F(JsValues, ExportsKeepTheirIndex) {
  run("def f(): pass\ng = lambda: 0\n");
  JsArena arena;
  auto a = value_to_js(*vm, global("f"), arena), b = value_to_js(*vm, global("g"), arena),
       again = value_to_js(*vm, global("f"), arena);
  EXPECT_EQ(a->tag, kJsExported);
  EXPECT_EQ(a->payload, again->payload);
  EXPECT_NE(a->payload, b->payload);
  vm->ui.exported[0] = kUndef;
  // An undefined slot counts as free, so this export takes index 0 again.
  EXPECT_EQ(export_to_js(*vm, global("len")), 0u);
  // An index beyond the table gives None, not an error.
  EXPECT_EQ(value_from_js(*vm, JsValue{kJsExported, 0, 99}), kNone);
  EXPECT_EQ(value_from_js(*vm, JsValue{kJsExported, 0, b->payload}), global("g"));
}

TEST_F(JsValues, ValuesFromTheHost) {
  auto num = [&](double d) { return value_from_js(*vm, JsValue{kJsNumber, 0, std::bit_cast<uint64_t>(d)}); };
  EXPECT_EQ(num(3.0), Value::small_int(3));
  // 2147483648 is one more than a signed 32-bit integer can hold, so it stays a double.
  EXPECT_TRUE(num(2147483648.0).is_double());
  EXPECT_EQ(num(-2147483647.0), Value::small_int(-2147483647));
  EXPECT_TRUE(num(0.5).is_double());
  // NaN never equals itself, so the bits are compared.
  EXPECT_EQ(num(std::nan("")).bits(), Value::number(std::nan("")).bits());
  // Any nonzero payload is true, not just 1.
  EXPECT_EQ(value_from_js(*vm, JsValue{kJsBool, 0, 3}), kTrue);
  EXPECT_EQ(value_from_js(*vm, JsValue{kJsUndefined, 0, 0}), kNone);
  EXPECT_EQ(vm->as_i64(value_from_js(*vm, JsValue{kJsInteger, 0, uint64_t(-(int64_t(1) << 40))})),
            -(int64_t(1) << 40));
  JsValue s = to_wire(FakeJs{FakeJs::string, 0, "ok\xff", 0});
  // The byte ff is not valid UTF-8 and comes back as U+FFFD, which is ef bf bd.
  EXPECT_EQ(text(value_from_js(*vm, s)), "ok\xef\xbf\xbd");
}

}  // namespace
}  // namespace tessaran::testing
