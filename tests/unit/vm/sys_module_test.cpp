// The sys module as the base can build it: its attributes in order, argv
// copied at build time, the recursion-limit clamp, interning, and the text
// streams' write (bytes counted, refusals worded).
#include "vm/sys_module.h"

#include <gtest/gtest.h>

#include "test_host.h"
#include "vm/registry.h"

namespace tessaran {
namespace {

using testing::TestHost;

std::string text_of(Vm& vm, Value v) { return testing::message_of(vm, v); }

struct SysFixture : ::testing::Test {
  TestHost* host = new TestHost;
  std::unique_ptr<Vm> vm = Vm::create(std::unique_ptr<Host>(host));
  Value attr(Value module, std::string_view name) {
    return vm->dict_get(vm->module_dict(module), vm->intern(name)).value_or(kUndef);
  }
  VmResult call(NativeFn fn, std::vector<Value> args) { return fn(*vm, args, {}); }
};

TEST_F(SysFixture, AttributesInOrder) {
  vm->argv = {"script.py", "-v", "caf\xc3\xa9"};
  VmResult r = init_sys_module(*vm);
  ASSERT_TRUE(r.is_ok());
  Value m = r.value;
  vm->argv.push_back("late");  // copied at build time: not seen

  std::vector<std::string> keys;
  for (const DictEntry& e : vm->heap.get(vm->module_dict(m)).dict().entries())
    if (!e.key.is_undef()) keys.push_back(text_of(*vm, e.key));
  EXPECT_EQ(keys, (std::vector<std::string>{"__name__", "__doc__", "__builtins__", "platform", "version_info",
                                            "version", "modules", "argv", "path", "maxsize", "byteorder",
                                            "getrecursionlimit", "setrecursionlimit", "intern", "getsizeof"}));
  EXPECT_EQ(text_of(*vm, attr(m, "__name__")), "sys");
  EXPECT_EQ(text_of(*vm, attr(m, "platform")), "tessaran");
  EXPECT_EQ(text_of(*vm, attr(m, "version")), "3.14.0 (tessaran)");
  EXPECT_EQ(text_of(*vm, attr(m, "byteorder")), "little");
  EXPECT_EQ(attr(m, "modules").bits(), vm->sys_modules.bits());
  EXPECT_EQ(vm->as_i64(attr(m, "maxsize")), INT64_MAX);

  const HeapObject& vi = vm->heap.get(attr(m, "version_info"));
  ASSERT_TRUE(vi.is(ObjectKind::Tuple));
  ASSERT_EQ(vi.items().size(), 3u);
  EXPECT_EQ(vm->as_i64(vi.items()[0]), 3);
  EXPECT_EQ(vm->as_i64(vi.items()[1]), 14);
  EXPECT_EQ(vm->as_i64(vi.items()[2]), 0);

  const HeapObject& argv = vm->heap.get(attr(m, "argv"));
  ASSERT_TRUE(argv.is(ObjectKind::List));
  std::vector<std::string> args;
  for (Value v : argv.items()) args.push_back(text_of(*vm, v));
  EXPECT_EQ(args, (std::vector<std::string>{"script.py", "-v", "caf\xc3\xa9"}));
  const HeapObject& path = vm->heap.get(attr(m, "path"));
  ASSERT_TRUE(path.is(ObjectKind::List));
  EXPECT_TRUE(path.items().empty());

  const HeapObject& f = vm->heap.get(attr(m, "setrecursionlimit"));
  ASSERT_TRUE(f.is(ObjectKind::BuiltinFunction));
  EXPECT_EQ(f.native().fn, sys_setrecursionlimit);

  // A second build (a later Vm's import) gives fresh lists; without an
  // argument list argv is empty.
  vm->argv.clear();
  VmResult again = init_sys_module(*vm);
  ASSERT_TRUE(again.is_ok());
  EXPECT_TRUE(vm->heap.get(attr(again.value, "argv")).items().empty());
  EXPECT_NE(attr(again.value, "path").bits(), attr(m, "path").bits());
}

TEST_F(SysFixture, RecursionLimitIsClamped) {
  EXPECT_EQ(vm->as_i64(call(sys_getrecursionlimit, {}).value), 600);
  struct Case {
    Value arg;
    int64_t stored;
  };
  const Case cases[] = {{Value::small_int(3), 10},       {vm->new_int(1000000), 5000}, {Value::small_int(10), 10},
                        {Value::small_int(5000), 5000},  {Value::small_int(-7), 10},   {Value::boolean(true), 10},
                        {vm->new_int(int64_t(1) << 40), 5000}, {Value::small_int(1234), 1234}};
  for (const Case& c : cases) {
    VmResult r = call(sys_setrecursionlimit, {c.arg, Value::small_int(99)});  // surplus ignored
    ASSERT_TRUE(r.is_ok());
    EXPECT_TRUE(r.value.is_none());
    EXPECT_EQ(vm->as_i64(call(sys_getrecursionlimit, {}).value), c.stored);
    EXPECT_EQ(vm->recursion_limit, uint32_t(c.stored));
  }
  VmResult r = call(sys_setrecursionlimit, {Value::number(2.5)});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "limit must be an integer, not float");
  r = call(sys_setrecursionlimit, {});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "setrecursionlimit() missing required argument (pos 1)");
  EXPECT_EQ(vm->recursion_limit, 1234u);
}

TEST_F(SysFixture, InternAndGetsizeof) {
  Value built = vm->new_str("not yet interned");
  VmResult r = call(sys_intern, {built});
  ASSERT_TRUE(r.is_ok());
  EXPECT_NE(r.value.bits(), built.bits());
  EXPECT_EQ(r.value.bits(), vm->intern("not yet interned").bits());
  r = call(sys_intern, {Value::none()});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "string must be str, not NoneType");
  r = call(sys_intern, {});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "intern() missing required argument (pos 1)");

  EXPECT_EQ(vm->as_i64(call(sys_getsizeof, {vm->new_list({Value::small_int(1)})}).value), 16);
  EXPECT_EQ(vm->as_i64(call(sys_getsizeof, {}).value), 16);
}

TEST_F(SysFixture, TextStreamWriteCountsUtf8Bytes) {
  Value self = kNone;  // the stream object; write does not look at it
  struct Case {
    NativeFn fn;
    const char* text;
    int64_t result;
  };
  const Case cases[] = {{text_stream_write_stdout, "\xc3\xa9", 2},
                        {text_stream_write_stdout, "", 0},
                        {text_stream_write_stdout, "ab\n", 3},
                        {text_stream_write_stderr, "\xf0\x9f\x98\x80!", 5}};
  for (const Case& c : cases) {
    VmResult r = call(c.fn, {self, vm->new_str(c.text)});
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(vm->as_i64(r.value), c.result);
  }
  EXPECT_EQ(host->out, "\xc3\xa9" "ab\n");
  EXPECT_EQ(host->err, "\xf0\x9f\x98\x80!");

  VmResult r = call(text_stream_write_stdout, {self, Value::small_int(5)});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "text must be str, not int");
  r = call(text_stream_write_stderr, {self});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "write() missing required argument (pos 2)");
  EXPECT_EQ(host->out, "\xc3\xa9" "ab\n");
}

}  // namespace
}  // namespace tessaran
