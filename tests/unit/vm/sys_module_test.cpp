// The sys module: its attributes in order, argv copied at build time, the
// recursion-limit clamp, interning, the text streams (a class each, write
// counting bytes), exc_info, exit and print_exception.
#include "lib/modules/runtime.h"
#include "lib/modules/sys_module.h"

#include <gtest/gtest.h>

#include "lib/builtins/native_fn.h"
#include "lib/modules/registry.h"
#include "test_host.h"

namespace tessaran {
namespace {

using testing::TestHost;

// Takes str values and raised exceptions alike, so attribute texts and error messages are both
// compared as plain strings.
std::string text_of(Vm& vm, Value v) { return testing::message_of(vm, v); }

// A new VM and host for each test, so changes to the recursion limit, handled exceptions and
// captured output don't carry over. Ownership of the host passes to Vm::create; the raw pointer
// stays only to read what was written. host must be declared before vm, because members are
// initialised in declaration order and vm's initialiser uses it.
struct SysFixture : ::testing::Test {
  TestHost* host = new TestHost;
  std::unique_ptr<Vm> vm = Vm::create(std::unique_ptr<Host>(host), install_runtime);
  // Reads the module's dict directly, with no attribute lookup. A missing name comes back as
  // kUndef rather than stopping the test, so it shows up as a mismatch in the caller's check.
  Value attr(Value module, std::string_view name) {
    return vm->dict_get(vm->module_dict(module), vm->intern(name)).value_or(kUndef);
  }
  // Runs a native function directly, without the VM's call path and with no keyword arguments. A
  // raised exception is therefore an error result whose value is the exception, and a method's
  // self must be passed by hand.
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
  // The whole list is compared, so an added, missing or reordered attribute fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"__name__", "__doc__", "__builtins__", "platform", "implementation",
                                            "version_info", "version", "modules", "argv", "path", "maxsize",
                                            "byteorder", "print_exception", "exc_info", "exit",
                                            "getrecursionlimit", "setrecursionlimit", "intern", "getsizeof",
                                            "stdout", "stderr"}));
  EXPECT_EQ(text_of(*vm, attr(m, "__name__")), "sys");
  EXPECT_EQ(text_of(*vm, attr(m, "platform")), "tessaran");
  EXPECT_EQ(text_of(*vm, attr(m, "version")), "3.14.0 (tessaran)");
  EXPECT_EQ(text_of(*vm, attr(m, "byteorder")), "little");
  // Compares bits, so modules must be the VM's own object and not a dict with equal contents.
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
  // Ties the attribute to the same native function that the tests below call directly.
  EXPECT_EQ(f.native().fn, sys_setrecursionlimit);

  // A second build (a later Vm's import) gives fresh lists; without an
  // argument list argv is empty.
  vm->argv.clear();
  VmResult again = init_sys_module(*vm);
  ASSERT_TRUE(again.is_ok());
  EXPECT_TRUE(vm->heap.get(attr(again.value, "argv")).items().empty());
  // Both path lists are empty, so only their identity can show that the second build made a new
  // one.
  EXPECT_NE(attr(again.value, "path").bits(), attr(m, "path").bits());
}

// Limits are clamped to 10..5000, and a rejected argument leaves the stored limit as it was.
TEST_F(SysFixture, RecursionLimitIsClamped) {
  EXPECT_EQ(vm->as_i64(call(sys_getrecursionlimit, {}).value), 600);
  struct Case {
    Value arg;
    int64_t stored;
  };
  // True counts as the integer 1 and so rises to 10. 1 << 40 has all its low 32 bits zero:
  // narrowed to uint32_t before the clamp it would end as 10, so getting 5000 shows that the clamp
  // works on the full value. 1234 must stay last, because the check after the failing calls
  // expects it.
  const Case cases[] = {{Value::small_int(3), 10},       {vm->new_int(1000000), 5000}, {Value::small_int(10), 10},
                        {Value::small_int(5000), 5000},  {Value::small_int(-7), 10},   {Value::boolean(true), 10},
                        {vm->new_int(int64_t(1) << 40), 5000}, {Value::small_int(1234), 1234}};
  for (const Case& c : cases) {
    VmResult r = call(sys_setrecursionlimit, {c.arg, Value::small_int(99)});  // surplus ignored
    ASSERT_TRUE(r.is_ok());
    EXPECT_TRUE(r.value.is_none());
    EXPECT_EQ(vm->as_i64(call(sys_getrecursionlimit, {}).value), c.stored);
    // The getter and the VM's own field must agree, so the new limit can't live only in the
    // module.
    EXPECT_EQ(vm->recursion_limit, uint32_t(c.stored));
  }
  // A float is refused outright, not truncated to 2 and then clamped.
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
  // new_str leaves a text of this length out of the intern table, so sys_intern must hand back a
  // different object, the one that vm->intern finds for the same text.
  EXPECT_NE(r.value.bits(), built.bits());
  EXPECT_EQ(r.value.bits(), vm->intern("not yet interned").bits());
  r = call(sys_intern, {Value::none()});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "string must be str, not NoneType");
  r = call(sys_intern, {});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "intern() missing required argument (pos 1)");

  EXPECT_EQ(vm->as_i64(call(sys_getsizeof, {vm->new_list({Value::small_int(1)})}).value), 16);
  // The argument is optional here: a call without one gives the same 16 as the list above, where
  // intern raises an error.
  EXPECT_EQ(vm->as_i64(call(sys_getsizeof, {}).value), 16);
}

TEST_F(SysFixture, TextStreamWriteCountsUtf8Bytes) {
  Value self = kNone;  // the stream object; write does not look at it
  struct Case {
    NativeFn fn;
    const char* text;
    int64_t result;
  };
  // The result is the UTF-8 length, not the character count: U+00E9 is one character but 2 bytes,
  // and U+1F600 with "!" is 4 + 1 = 5.
  const Case cases[] = {{text_stream_write_stdout, "\xc3\xa9", 2},
                        {text_stream_write_stdout, "", 0},
                        {text_stream_write_stdout, "ab\n", 3},
                        {text_stream_write_stderr, "\xf0\x9f\x98\x80!", 5}};
  for (const Case& c : cases) {
    VmResult r = call(c.fn, {self, vm->new_str(c.text)});
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(vm->as_i64(r.value), c.result);
  }
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the a
  // and b of "ab" would become part of \xa9.
  EXPECT_EQ(host->out, "\xc3\xa9" "ab\n");
  EXPECT_EQ(host->err, "\xf0\x9f\x98\x80!");

  VmResult r = call(text_stream_write_stdout, {self, Value::small_int(5)});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "text must be str, not int");
  // The position counts self as 1, so the missing text is argument 2.
  r = call(text_stream_write_stderr, {self});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "write() missing required argument (pos 2)");
  // The failed calls wrote nothing.
  EXPECT_EQ(host->out, "\xc3\xa9" "ab\n");
}

TEST_F(SysFixture, ImplementationIsAnInstanceOfItsOwnClass) {
  VmResult r = init_sys_module(*vm);
  ASSERT_TRUE(r.is_ok());
  Value impl = attr(r.value, "implementation");
  ASSERT_TRUE(vm->heap.is_kind(impl, ObjectKind::Instance));
  Value cls = vm->type_of(impl);
  EXPECT_EQ(vm->class_name(cls), "implementation");
  EXPECT_EQ(text_of(*vm, vm->heap.get(cls).cls()->module), "sys");
  VmResult name = vm->getattr(impl, vm->intern("name"));
  ASSERT_TRUE(name.is_ok());
  EXPECT_EQ(text_of(*vm, name.value), "tessaran");
  // The implementation's own version, (0, 0, 1), is separate from the language version (3, 14, 0)
  // in sys.version_info.
  VmResult version = vm->getattr(impl, vm->intern("version"));
  ASSERT_TRUE(version.is_ok());
  ASSERT_EQ(vm->tuple_size(version.value), 3u);
  EXPECT_EQ(vm->tuple_item(version.value, 0), Value::small_int(0));
  EXPECT_EQ(vm->tuple_item(version.value, 1), Value::small_int(0));
  EXPECT_EQ(vm->tuple_item(version.value, 2), Value::small_int(1));
}

TEST_F(SysFixture, StreamsHaveAClassEach) {
  VmResult r = init_sys_module(*vm);
  ASSERT_TRUE(r.is_ok());
  Value out = attr(r.value, "stdout"), err = attr(r.value, "stderr");
  Value out_cls = vm->type_of(out), err_cls = vm->type_of(err);
  ASSERT_TRUE(vm->is_class(out_cls));
  ASSERT_TRUE(vm->is_class(err_cls));
  // The two classes share the name TextStream, so only their bits tell them apart.
  EXPECT_NE(out_cls.bits(), err_cls.bits());
  EXPECT_EQ(vm->class_name(out_cls), "TextStream");
  EXPECT_EQ(vm->class_name(err_cls), "TextStream");
  EXPECT_EQ(text_of(*vm, vm->heap.get(out_cls).cls()->module), "sys");

  struct Case {
    Value stream;
    std::string text;
    int64_t bytes;
  };
  const Case cases[] = {{out, "\xc3\xa9", 2}, {err, "to err\n", 7}, {out, "", 0}, {out, "x", 1}};
  for (const Case& c : cases) {
    VmResult write = vm->getattr(c.stream, vm->intern("write"));
    ASSERT_TRUE(write.is_ok());
    Value text = vm->new_str(c.text);
    // Only the text is passed: getattr on the stream has already bound self, unlike the direct
    // calls in the test above.
    VmResult n = vm->call(write.value, std::span(&text, 1), {});
    ASSERT_TRUE(n.is_ok()) << text_of(*vm, n.value);
    EXPECT_EQ(vm->as_i64(n.value), c.bytes);
  }
  EXPECT_EQ(host->out, "\xc3\xa9x");
  EXPECT_EQ(host->err, "to err\n");
  for (Value stream : {out, err}) {
    VmResult flush = vm->getattr(stream, vm->intern("flush"));
    ASSERT_TRUE(flush.is_ok());
    // flush takes surplus arguments and ignores them.
    const Value extra[2] = {Value::small_int(1), kNone};
    VmResult done = vm->call(flush.value, extra, {});
    ASSERT_TRUE(done.is_ok());
    EXPECT_TRUE(done.value.is_none());
  }
  // Looked up in the class dict, not through the instance, to reach the native function itself
  // instead of a bound method.
  const HeapObject& flush_fn = vm->heap.get(*vm->heap.get(out_cls).cls()->dict.get(vm->heap, vm->intern("flush")));
  EXPECT_EQ(flush_fn.native().fn, native_noop);
}

TEST_F(SysFixture, ExcInfoReadsTheHandledException) {
  auto is_none_triple = [&](Value t) {
    // The size is tested first, so the items are read only from a tuple that has all three.
    return vm->tuple_size(t) == 3 && vm->tuple_item(t, 0).is_none() && vm->tuple_item(t, 1).is_none() &&
           vm->tuple_item(t, 2).is_none();
  };
  EXPECT_TRUE(is_none_triple(call(sys_exc_info, {}).value));
  Value cls = vm->exc_class(ExceptionClass::value_error);
  Value exc = vm->new_exception(cls, "inner");
  vm->handled.push_back(exc);
  Value t = call(sys_exc_info, {Value::small_int(1)}).value;  // surplus ignored
  ASSERT_EQ(vm->tuple_size(t), 3u);
  EXPECT_EQ(vm->tuple_item(t, 0).bits(), cls.bits());
  EXPECT_EQ(vm->tuple_item(t, 1).bits(), exc.bits());
  EXPECT_TRUE(vm->tuple_item(t, 2).is_none());
  // Only the top entry counts: the ValueError is still below it on the stack, yet exc_info reports
  // three Nones.
  vm->handled.push_back(kNone);  // a handler that has finished
  EXPECT_TRUE(is_none_triple(call(sys_exc_info, {}).value));
}

TEST_F(SysFixture, ExitRaisesSystemExit) {
  struct Case {
    std::vector<Value> args;
    std::vector<Value> exc_args;
  };
  // exit() and exit(None) stay distinct, with no arguments against a single None. A second
  // argument is dropped, and True is kept as a bool, since the bits are compared.
  const Case cases[] = {{{}, {}},
                        {{Value::small_int(3), Value::small_int(4)}, {Value::small_int(3)}},
                        {{kNone}, {kNone}},
                        {{Value::boolean(true)}, {Value::boolean(true)}}};
  for (const Case& c : cases) {
    VmResult r = call(sys_exit, c.args);
    ASSERT_TRUE(r.is_err());
    ASSERT_TRUE(vm->is_exception(r.value));
    const ExceptionObject& e = vm->exception_object(r.value);
    EXPECT_EQ(e.cls.bits(), vm->exc_class(ExceptionClass::system_exit).bits());
    ASSERT_EQ(e.args.size(), c.exc_args.size());
    for (size_t i = 0; i < e.args.size(); ++i) EXPECT_EQ(e.args[i].bits(), c.exc_args[i].bits());
  }
}

TEST_F(SysFixture, PrintExceptionGoesToStderrOrTheFile) {
  VmResult m = init_sys_module(*vm);
  ASSERT_TRUE(m.is_ok());
  Value exc = vm->new_exception(vm->exc_class(ExceptionClass::value_error), "boom");
  // The expected text comes from the VM's own formatter, so this test is about where the text
  // goes. The find below makes sure that it names the exception and isn't empty.
  const std::string text = vm->format_exception(exc);
  ASSERT_NE(text.find("ValueError: boom"), std::string::npos);

  VmResult r = call(sys_print_exception, {exc});
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(r.value.is_none());
  r = call(sys_print_exception, {exc, kNone});
  ASSERT_TRUE(r.is_ok());
  // A keyword file is not read: the text still goes to standard error.
  const KwArg kw[1] = {{vm->intern("file"), attr(m.value, "stdout")}};
  const Value one[1] = {exc};
  // Called directly because the fixture's call passes no keywords.
  r = sys_print_exception(*vm, one, kw);
  ASSERT_TRUE(r.is_ok());
  // One copy for each call so far: no file, None as the file, and the keyword file.
  EXPECT_EQ(host->err, text + text + text);
  EXPECT_EQ(host->out, "");

  r = call(sys_print_exception, {exc, attr(m.value, "stdout")});
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(host->out, text);

  // An int has no write attribute, so the lookup's AttributeError reaches the caller.
  r = call(sys_print_exception, {exc, Value::small_int(5)});
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::attribute_error)));
  r = call(sys_print_exception, {});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "print_exception() missing required argument (pos 1)");
  // Still three copies: neither the call with a stream nor the failed ones added to standard
  // error.
  EXPECT_EQ(host->err, text + text + text);
}

}  // namespace
}  // namespace tessaran
