// The builtins for objects, attributes and code, and the pattern-matching
// builtins, called as native functions on values built here: classes with
// native special methods stand in for user classes.
#include <algorithm>

#include <gtest/gtest.h>

#include "builder.h"
#include "lib/builtins/lib_natives.h"
#include "lib/builtins/native_fn.h"
#include "lib/modules/runtime.h"
#include "test_host.h"

namespace tessaran {
namespace {

using testing::TestHost;

// Serves two kinds of value: the tests hand it raised exceptions to get their message, and also
// the plain str names that b_dir returns.
std::string text_of(Vm& vm, Value v) { return testing::message_of(vm, v); }

// Native special methods for the test classes. They keep no state but
// these few globals, reset by the fixture.
std::vector<std::string> g_written;
// The exception that raise_saved returns. Tests compare its bits with the error they receive,
// which proves that the very same object came through and was not wrapped or replaced.
Value g_raised = kUndef;

// args[0] is the writer instance and args[1] the text. The 99 it returns is there to be dropped:
// the print test still expects None as the result of print itself.
VmResult record_write(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  g_written.emplace_back(vm.heap.as_str(args[1]).value_or("<not a str>"));
  return VmResult::ok(Value::small_int(99));
}
VmResult raise_saved(Vm&, std::span<const Value>, std::span<const KwArg>) { return VmResult::err(g_raised); }
// Ignores its arguments, so it can stand in for a method of any arity. Where a 7 turns up in a
// result, this function was called; where it does not, as in the hash test, it was passed over.
VmResult answer_seven(Vm&, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(Value::small_int(7));
}
// A key that is not a str has no text here and so compares unequal to "a", which makes the answer
// False instead of an error.
VmResult contains_a(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  return VmResult::ok(Value::boolean(vm.heap.as_str(args[1]) == "a"));
}

struct ObjectsFixture : ::testing::Test {
  // The Vm takes ownership through the unique_ptr built on the next line, so this pointer is only
  // for reading what was printed and must not be deleted. Members are initialised in declaration
  // order, so host has to stay above vm.
  TestHost* host = new TestHost;
  std::unique_ptr<Vm> vm = Vm::create(std::unique_ptr<Host>(host), install_runtime);

  // The globals outlive a single test while each test gets a new Vm. A g_raised left over from an
  // earlier test would refer to a heap that is gone, so it is made again here.
  void SetUp() override {
    g_written.clear();
    g_raised = vm->new_exception(vm->exc_class(ExceptionClass::key_error), "from a special method");
    // Only a C++ global holds this value, so it is listed among the heap's permanent roots. The
    // helpers below do the same for the classes and instances they build.
    vm->heap.permanent_roots.push_back(g_raised);
  }
  Value object() { return vm->type(BuiltinType::object); }
  // Leaving out the base gives a class directly under object. The methods go in as native
  // functions, so no script code has to be compiled for a test class.
  Value make_class(std::string_view name, std::initializer_list<std::pair<std::string_view, NativeFn>> methods,
                   Value base = kUndef) {
    Value cls = vm->new_class(name, {base.is_undef() ? object() : base});
    vm->heap.permanent_roots.push_back(cls);
    for (const auto& [n, fn] : methods) add_native_method(*vm, cls, n, fn);
    return cls;
  }
  Value instance(Value cls) {
    Value v = vm->new_instance(cls);
    vm->heap.permanent_roots.push_back(v);
    return v;
  }
  // ASSERT_TRUE leaves only this helper when it fails, not the calling test. The failure is still
  // recorded, but the test runs on without the attribute.
  void set(Value obj, std::string_view name, Value v) { ASSERT_TRUE(vm->setattr(obj, vm->intern(name), v).is_ok()); }
  // Calls the native function directly, without the interpreter loop and without pushing a frame.
  // Tests that expect an empty namespace or an empty frame stack rely on this.
  VmResult call(NativeFn fn, std::vector<Value> args, std::vector<KwArg> kwargs = {}) {
    return fn(*vm, args, kwargs);
  }
  Value str(std::string_view t) { return vm->new_str(t); }
  Value tuple(std::vector<Value> items) { return vm->new_tuple(std::move(items)); }
  // Hands back the elements by value, so a loop over items(call(...).value) walks its own copy and
  // not storage inside the heap.
  std::vector<Value> items(Value list) {
    EXPECT_TRUE(vm->heap.is_kind(list, ObjectKind::List));
    return vm->heap.get(list).items();
  }
};

TEST_F(ObjectsFixture, CallableByKind) {
  Value with_call = instance(make_class("WithCall", {{"__call__", answer_seven}}));
  Value plain = instance(make_class("Plain", {}));
  // A ready native function, used bare and also as the inside of the method, staticmethod and
  // classmethod objects below, so that only the wrapper differs between those cases.
  Value len_fn = *vm->dict_get_text(vm->builtins, "len");
  struct Case {
    Value v;
    bool callable;
  };
  // A staticmethod object counts as callable and a classmethod object does not, though both wrap
  // the same function. An instance needs __call__ on its class, whereas the class itself is
  // callable even when its instances are not, as with Plain.
  const Case cases[] = {
      {len_fn, true},
      {vm->heap.alloc(HeapObject::make_method(len_fn, Value::small_int(1))), true},
      {vm->type(BuiltinType::int_), true},
      {vm->heap.alloc(HeapObject::make_staticmethod(len_fn)), true},
      {vm->heap.alloc(HeapObject::make_classmethod(len_fn)), false},
      {with_call, true},
      {plain, false},
      {vm->type_of(plain), true},
      {Value::small_int(1), false},
      {Value::number(1.5), false},
      {kNone, false},
      {Value::boolean(true), false},
      {str("f"), false},
      {vm->new_list({}), false},
      {vm->new_module("m"), false},
  };
  for (const Case& c : cases) {
    VmResult r = call(b_callable, {c.v});
    ASSERT_TRUE(r.is_ok());
    EXPECT_EQ(r.value, Value::boolean(c.callable)) << vm->type_name(c.v);
  }
}

TEST_F(ObjectsFixture, IdComesFromTheValueWord) {
  Value list = vm->new_list({});
  struct Case {
    Value v;
    int64_t id;
  };
  // Immediates answer from their own contents: booleans 1 and 0, None 0, small integers their
  // value, floats the low 48 bits of the value word. A heap object gives its reference plus 4096.
  // Ids are therefore not unique across kinds: False, None and 0 all answer 0.
  const Case cases[] = {{Value::boolean(true), 1},       {Value::boolean(false), 0}, {kNone, 0},
                        {Value::small_int(5), 5},         {Value::small_int(0), 0},
                        {Value::number(1.5), int64_t(Value::number(1.5).bits() & 0xFFFFFFFFFFFFull)},
                        {list, int64_t(list.as_ref()) + 4096}};
  for (const Case& c : cases) EXPECT_EQ(vm->as_i64(call(b_id, {c.v}).value), c.id);
  // Two empty lists are equal by content, but the id comes from the reference, so it has to
  // differ.
  Value other = vm->new_list({});
  EXPECT_NE(vm->as_i64(call(b_id, {other}).value), vm->as_i64(call(b_id, {list}).value));
}

TEST_F(ObjectsFixture, HashOfInstances) {
  // The inherited object.__hash__ is built in: the identity hash, never negative.
  Value plain = instance(make_class("Plain", {}));
  // Asked for twice, because an identity hash must stay the same for the life of the object.
  VmResult h = call(b_hash, {plain});
  ASSERT_TRUE(h.is_ok());
  EXPECT_GE(*vm->as_i64(h.value), 0);
  EXPECT_EQ(vm->as_i64(h.value), vm->as_i64(call(b_hash, {plain}).value));

  // __hash__ = None opts out.
  Value no_hash_cls = make_class("NoHash", {});
  (void)vm->heap.get_mut(no_hash_cls).cls()->dict.set(vm->heap, vm->names.hash, kNone);
  // The None stored in the class dictionary is found before the inherited object.__hash__, and the
  // message names the class of the instance.
  h = call(b_hash, {instance(no_hash_cls)});
  ASSERT_TRUE(h.is_err());
  EXPECT_EQ(text_of(*vm, h.value), "unhashable type: 'NoHash'");

  // A built-in __hash__ found on the class is not called: the built-in hash
  // of the instance answers (script __hash__ functions are called; the
  // script tests cover them).
  Value native_hash = instance(make_class("NativeHash", {{"__hash__", answer_seven}}));
  // Had answer_seven been called, the result would be 7. The expected value is computed from
  // vm->hash_value instead.
  h = call(b_hash, {native_hash});
  ASSERT_TRUE(h.is_ok());
  // The mask ~0 >> 2 keeps the low 62 bits, so the result lies between 0 and 2^62 - 1. The loop
  // below checks the same range on other kinds of value.
  EXPECT_EQ(vm->as_i64(h.value), int64_t(*vm->hash_value(native_hash) & (~uint64_t(0) >> 2)));

  // Two top bits cleared for every built-in hash.
  for (Value v : {Value::small_int(-1), vm->new_int(int64_t(1) << 62), vm->new_int(INT64_MIN), Value::number(-0.5),
                  str("text"), tuple({Value::small_int(-1), kNone})}) {
    // The integers are picked to leave the range if they were passed through unmasked: -1 and
    // INT64_MIN are negative, and 2^62 is the first value past the upper limit.
    VmResult r = call(b_hash, {v});
    ASSERT_TRUE(r.is_ok());
    EXPECT_GE(*vm->as_i64(r.value), 0);
    EXPECT_LT(*vm->as_i64(r.value), int64_t(1) << 62);
  }
  h = call(b_hash, {vm->new_list({})});
  ASSERT_TRUE(h.is_err());
  EXPECT_EQ(text_of(*vm, h.value), "unhashable type: 'list'");
}

TEST_F(ObjectsFixture, DirOfAnInstanceSortsAndDeduplicates) {
  Value base = make_class("Base", {{"shared", answer_seven}, {"b_only", answer_seven}});
  Value cls = make_class("Derived", {{"shared", answer_seven}, {"Upper", answer_seven}}, base);
  vm->heap.get_mut(cls).cls()->mro.push_back(base);  // new_class copies only the first base's MRO
  Value obj = instance(cls);
  set(obj, "zeta", kNone);
  set(obj, "shared", kNone);
  set(obj, "gone", kNone);
  // A deleted attribute must not linger in the listing, so "gone" is missing from the expected
  // names.
  ASSERT_TRUE(vm->delattr(obj, vm->intern("gone")).is_ok());
  (void)vm->heap.get_mut(obj).instance().make_dict().set(vm->heap, Value::small_int(3), kNone);  // not a str: left out
  std::vector<std::string> got;
  // The second argument is surplus; the listing comes out as if only obj had been passed.
  for (Value v : items(call(b_dir, {obj, Value::small_int(1)}).value)) got.push_back(text_of(*vm, v));
  // "shared" is set on Base, on Derived and on the instance, yet it is expected once. The integer
  // key 3 does not appear at all.
  std::vector<std::string> want = {"Upper", "b_only", "shared", "zeta"};
  // The instance's class chain ends in object, so the names in object's dictionary belong to the
  // listing too. They are read from the live class, which keeps the test valid when object gains a
  // method.
  for (const DictEntry& e : vm->heap.get(object()).cls()->dict.entries()) want.push_back(text_of(*vm, e.key));
  // Plain byte order: "Upper" comes before names that start with an underscore, and those come
  // before the lower-case ones.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);

  // Other values: their own class's dictionary only; immediates nothing.
  EXPECT_TRUE(items(call(b_dir, {Value::small_int(5)}).value).empty());
  EXPECT_TRUE(items(call(b_dir, {kNone}).value).empty());
  size_t list_names = items(call(b_dir, {vm->new_list({})}).value).size();
  // The count matches list's own dictionary alone, so the names of object are not merged in here
  // as they were for the instance above.
  EXPECT_EQ(list_names, vm->heap.get(vm->type(BuiltinType::list)).cls()->dict.len());
  // No frame runs: nothing to list.
  EXPECT_TRUE(items(call(b_dir, {}).value).empty());
}

// The fixture calls the natives directly, so no frame exists whose namespace could be returned.
// Both builtins then answer None and raise nothing.
TEST_F(ObjectsFixture, NamespacesWithoutAFrame) {
  EXPECT_TRUE(call(b_globals, {}).value.is_none());
  EXPECT_TRUE(call(b_vars, {}).value.is_none());
  // With an argument: its __dict__ attribute, errors passed through.
  VmResult d = call(b_vars, {Value::small_int(5), Value::small_int(1)});
  ASSERT_TRUE(d.is_err());
  EXPECT_TRUE(vm->exception_matches(d.value, vm->exc_class(ExceptionClass::attribute_error)));
}

// The file name most recently passed to a compiler hook. SetUp does not clear it, so a test has to
// run a hook before it reads this.
std::string g_hook_file;

// Reports failure as a plain string that repeats the source and file it was given. The caller must
// turn it into a SyntaxError with the text unchanged, which shows that both arguments arrived
// intact.
std::expected<std::shared_ptr<CodeObject>, std::string> refusing_hook(Vm&, std::string_view source,
                                                                      std::string_view file) {
  g_hook_file = std::string(file);
  return std::unexpected("bad source: " + std::string(source) + " (" + std::string(file) + ", line 1)");
}

// Ignores the source and builds the same code each time: store 5 in x, then return None. StoreName
// writes to the locals, which lets the exec checks tell which dictionary was used as such.
std::expected<std::shared_ptr<CodeObject>, std::string> storing_hook(Vm& vm, std::string_view,
                                                                     std::string_view file) {
  g_hook_file = std::string(file);
  test::CodeSpec m;
  m.emit(Opcode::LoadConst, m.konst(test::ConstSpec::integer(5)));
  m.emit(Opcode::StoreName, m.name_index("x"));
  m.emit(Opcode::LoadConst, m.konst(test::ConstSpec::none()));
  m.emit(Opcode::ReturnValue);
  return test::build_code(vm, m);
}

TEST_F(ObjectsFixture, CompileThroughTheHook) {
  VmResult r = call(b_compile, {str("x = 1")});
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::runtime_error)));
  EXPECT_EQ(text_of(*vm, r.value), "compile(): this runtime carries no compiler (the page runs bytecode)");

  // Until this assignment the Vm has no hook, which is what the RuntimeError above relies on.
  vm->compiler_hook = refusing_hook;
  r = call(b_compile, {str("1 +"), str("f")});
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::syntax_error)));
  EXPECT_EQ(text_of(*vm, r.value), "bad source: 1 + (f, line 1)");
  // A file argument that is not a str reaches the hook as its text, so 12 becomes "12". With no
  // file argument the name is "<string>".
  r = call(b_compile, {str("y"), Value::small_int(12), str("ignored mode")});
  EXPECT_EQ(g_hook_file, "12");
  r = call(b_compile, {str("y")});
  EXPECT_EQ(g_hook_file, "<string>");
  // exec given a str compiles it through the same hook, so the refusal appears as a SyntaxError
  // before anything runs.
  r = call(b_exec, {str("y"), kNone, kNone});
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::syntax_error)));
  r = call(b_compile, {Value::small_int(1)});
  EXPECT_EQ(text_of(*vm, r.value), "source must be str, not int");

  vm->compiler_hook = storing_hook;
  VmResult code = call(b_compile, {str("x = 5"), str("g.py")});
  ASSERT_TRUE(code.is_ok());
  ASSERT_TRUE(vm->heap.is_kind(code.value, ObjectKind::Code));
  vm->heap.permanent_roots.push_back(code.value);
  // A code object passes through compile as the same object, not as a copy.
  EXPECT_EQ(call(b_compile, {code.value}).value.bits(), code.value.bits());

  // exec: the locals default to the globals.
  Value g = vm->new_dict_value(), l = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(g);
  vm->heap.permanent_roots.push_back(l);
  r = call(b_exec, {code.value, g});
  ASSERT_TRUE(r.is_ok()) << vm->format_exception(r.value);
  EXPECT_TRUE(r.value.is_none());
  // No locals were given, so the store to x landed in g.
  EXPECT_EQ(vm->dict_value_text(g, "x"), Value::small_int(5));
  r = call(b_exec, {str("x = 5"), g, l});
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(g_hook_file, "<string>");
  // With separate locals the store goes to l. The x in g is left from the previous call and proves
  // nothing here.
  EXPECT_EQ(vm->dict_value_text(l, "x"), Value::small_int(5));
  // Running code must leave the frame list and the operand stack as they were before the call,
  // here both empty.
  EXPECT_TRUE(vm->frames.empty());
  EXPECT_TRUE(vm->stack.empty());
}

TEST_F(ObjectsFixture, ImportReturnsTopOrLeaf) {
  Value a = vm->new_module("a"), ab = vm->new_module("a.b");
  // Both modules are already in sys.modules, so the imports below find them there and the cases
  // test only which of the two is returned.
  vm->dict_set(vm->sys_modules, vm->intern("a"), a);
  vm->dict_set(vm->sys_modules, vm->intern("a.b"), ab);
  struct Case {
    std::vector<Value> args;
    Value want;
  };
  // The fourth argument decides: a non-empty list, tuple or str gives the leaf a.b, while an empty
  // list, None or the integer 5 gives the top module a. Its elements are not checked, as the tuple
  // holding None shows. For a name without a dot, top and leaf are the same module.
  const Case cases[] = {
      {{str("a.b")}, a},
      {{str("a.b"), kNone, kNone, vm->new_list({str("x")})}, ab},
      {{str("a.b"), kNone, kNone, vm->new_list({})}, a},
      {{str("a.b"), kNone, kNone, kNone}, a},
      {{str("a.b"), kNone, kNone, str("xy")}, ab},
      {{str("a.b"), kNone, kNone, Value::small_int(5)}, a},
      {{str("a.b"), kNone, kNone, tuple({kNone}), Value::small_int(0)}, ab},
      {{str("a"), kNone, kNone, vm->new_list({str("x")})}, a},
  };
  for (const Case& c : cases) {
    VmResult r = call(b_import, c.args);
    ASSERT_TRUE(r.is_ok()) << text_of(*vm, r.value);
    EXPECT_EQ(r.value.bits(), c.want.bits());
  }
  VmResult r = call(b_import, {str("nowhere.at.all")});
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::import_error)));
}

TEST_F(ObjectsFixture, GetattrDefaultOnlyForAttributeErrors) {
  Value m = vm->new_module("m");
  vm->heap.permanent_roots.push_back(m);
  set(m, "present", Value::small_int(1));
  // The default is ignored when the attribute exists: the answer is the stored 1, not 2.
  EXPECT_EQ(call(b_getattr, {m, str("present"), Value::small_int(2)}).value, Value::small_int(1));
  EXPECT_EQ(call(b_getattr, {m, str("absent"), Value::small_int(2)}).value, Value::small_int(2));
  EXPECT_EQ(call(b_hasattr, {m, str("absent")}).value, Value::boolean(false));
  VmResult r = call(b_getattr, {m, str("absent")});
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::attribute_error)));
  // A name built at run time reaches the lookup interned.
  ASSERT_TRUE(call(b_setattr, {m, vm->new_str_owned(std::string("built_") + "here"), kNone}).is_ok());
  // Looks the key up through the interned string directly in the module's dictionary, without
  // getattr in between.
  EXPECT_TRUE(vm->dict_get(vm->module_dict(m), vm->intern("built_here")).has_value());
  // The default does not hide this error: a name that is not a str is a misuse of getattr, not a
  // missing attribute.
  r = call(b_getattr, {m, Value::small_int(1), kNone});
  EXPECT_EQ(text_of(*vm, r.value), "attribute name must be string");
}

TEST_F(ObjectsFixture, PrintBuildsTheLineBeforeWriting) {
  Value writer = instance(make_class("Writer", {{"write", record_write}}));
  // With these keywords the two arguments become one string: "a", the separator "-", "1" and the
  // end "!", hence "a-1!".
  std::vector<KwArg> kw = {{vm->intern("sep"), str("-")}, {vm->intern("end"), str("!")},
                           {vm->intern("file"), writer}, {vm->intern("flush"), Value::boolean(true)}};
  VmResult r = call(b_print, {str("a"), Value::small_int(1)}, kw);
  ASSERT_TRUE(r.is_ok());
  EXPECT_TRUE(r.value.is_none());
  r = call(b_print, {}, {{vm->intern("file"), writer}});
  ASSERT_TRUE(r.is_ok());
  // One entry for each print call shows that the line arrives in a single write, not piece by
  // piece. With no arguments the line is just the default end.
  EXPECT_EQ(g_written, (std::vector<std::string>{"a-1!", "\n"}));
  EXPECT_EQ(host->out, "");

  // A failing conversion writes nothing at all.
  Value bad = instance(make_class("BadStr", {{"__str__", raise_saved}}));
  // "first" converts without trouble before bad raises. If print wrote as it went, "first" would
  // already be in the output.
  r = call(b_print, {str("first"), bad});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.value.bits(), g_raised.bits());
  r = call(b_print, {str("first"), bad}, {{vm->intern("file"), writer}});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(host->out, "");
  // Still the two lines from the earlier calls, so the failing print did not reach the writer
  // either.
  EXPECT_EQ(g_written.size(), 2u);

  r = call(b_print, {str("x")}, {{vm->intern("end"), Value::small_int(3)}});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "end must be str, not int");
  // None for sep or end selects the default, a space and a newline. The exact match on host->out
  // also shows that the call refused just above wrote nothing.
  r = call(b_print, {str("x"), str("y")}, {{vm->intern("sep"), kNone}, {vm->intern("end"), kNone}});
  EXPECT_EQ(host->out, "x y\n");
}

TEST_F(ObjectsFixture, IsinstanceWithNestedTuples) {
  Value i = vm->type(BuiltinType::int_), s = vm->type(BuiltinType::str);
  // True is an instance of int because bool derives from it, and int sits three tuples deep, so
  // the search has to descend into each level.
  EXPECT_EQ(call(b_isinstance, {Value::boolean(true), tuple({s, tuple({tuple({i})})})}).value, Value::boolean(true));
  // A tuple element that is not a type simply fails to match here, whereas a list as the whole
  // second argument is an error, as checked below.
  EXPECT_EQ(call(b_isinstance, {str("x"), tuple({i, Value::small_int(3)})}).value, Value::boolean(false));
  EXPECT_EQ(call(b_issubclass, {vm->type(BuiltinType::bool_), tuple({s, i})}).value, Value::boolean(true));
  VmResult r = call(b_isinstance, {Value::small_int(1), vm->new_list({i})});
  EXPECT_EQ(text_of(*vm, r.value), "isinstance() arg 2 must be a type, a tuple of types, or a union");
}

TEST_F(ObjectsFixture, BuildClassNeedsFunctionAndName) {
  // Only one positional argument is passed. The metaclass keyword does not count towards the
  // function and name that are required.
  VmResult r = call(b_build_class, {Value::small_int(1)}, {{vm->intern("metaclass"), kNone}});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "__build_class__: not enough arguments");
}

// --- pattern matching -------------------------------------------------------

TEST_F(ObjectsFixture, MatchSeqRefusesMappingsAndNonSequences) {
  // __len__ and __getitem__ alone would look like a sequence; the additional keys method marks the
  // object as a mapping and rules it out.
  Value mapping_like =
      instance(make_class("MappingLike", {{"__len__", answer_seven}, {"__getitem__", answer_seven}, {"keys", answer_seven}}));
  Value half = instance(make_class("OnlyLen", {{"__len__", answer_seven}}));
  for (Value subject : {mapping_like, half, str("ab"), vm->new_dict_value(), Value::small_int(1)})
    EXPECT_TRUE(call(b_match_seq, {subject, Value::small_int(0), Value::small_int(0), Value::boolean(true)})
                    .value.is_none());
  // The star flag's truth is taken first, even for a subject that cannot match.
  Value bad_bool = instance(make_class("BadBool", {{"__bool__", raise_saved}}));
  // The integer 1 could never match, so getting the saved exception and not None proves that
  // __bool__ ran before the subject was examined.
  VmResult r = call(b_match_seq, {Value::small_int(1), Value::small_int(0), Value::small_int(0), bad_bool});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.value.bits(), g_raised.bits());
}

TEST_F(ObjectsFixture, MatchMapOnAUserMapping) {
  Value cls = make_class("Mapping", {{"keys", answer_seven}, {"__getitem__", answer_seven}, {"__contains__", contains_a}});
  Value subject = instance(cls);
  VmResult r = call(b_match_map, {subject, tuple({str("a")})});
  ASSERT_TRUE(r.is_ok());
  // __contains__ accepts "a", then __getitem__ supplies the 7 that ends up in the result list.
  EXPECT_EQ(items(r.value), (std::vector<Value>{Value::small_int(7)}));
  // One absent key fails the whole pattern, and the value already available for "a" is not
  // returned.
  EXPECT_TRUE(call(b_match_map, {subject, tuple({str("a"), str("b")})}).value.is_none());
  // An empty key tuple matches any mapping and gives an empty list. That differs from None, which
  // means no match.
  EXPECT_TRUE(items(call(b_match_map, {subject, tuple({})}).value).empty());

  Value raising = instance(make_class("RaisingMapping", {{"keys", answer_seven}, {"__getitem__", answer_seven},
                                                          {"__contains__", raise_saved}}));
  r = call(b_match_map, {raising, tuple({str("a")})});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(r.value.bits(), g_raised.bits());
  // keys without __getitem__ does not make a mapping, so even a pattern with no keys is refused.
  Value no_getitem = instance(make_class("KeysOnly", {{"keys", answer_seven}}));
  EXPECT_TRUE(call(b_match_map, {no_getitem, tuple({})}).value.is_none());
}

TEST_F(ObjectsFixture, MatchClassReadsMatchArgsFromTheClass) {
  Value base = make_class("Point", {});
  (void)vm->heap.get_mut(base).cls()->dict.set(vm->heap, vm->intern("__match_args__"), tuple({str("x"), str("y")}));
  // Has no __match_args__ of its own, so the checks on Point3 depend on finding the tuple through
  // its base.
  Value derived = make_class("Point3", {}, base);
  Value p = instance(derived);
  set(p, "x", Value::small_int(1));
  set(p, "y", Value::small_int(2));
  set(p, "__match_args__", tuple({str("y")}));  // the subject's own attribute is not consulted
  // Two positional sub-patterns take x and y from __match_args__, then the keyword name x follows,
  // which gives 1, 2, 1. Positional values come first, and naming x a second time is not refused.
  VmResult r = call(b_match_class, {p, base, Value::small_int(2), tuple({str("x")})});
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(items(r.value), (std::vector<Value>{Value::small_int(1), Value::small_int(2), Value::small_int(1)}));
  // The limit of 2 comes from the inherited tuple, but the message names the class used in the
  // pattern.
  r = call(b_match_class, {p, derived, Value::small_int(3), tuple({})});
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "Point3() accepts 2 positional sub-patterns (3 given)");
  // An attribute the subject lacks means no match, not an error.
  EXPECT_TRUE(call(b_match_class, {p, base, Value::small_int(0), tuple({str("z")})}).value.is_none());
  Value q = instance(derived);
  set(q, "x", Value::small_int(1));
  // q has x but no y, so the second positional sub-pattern finds nothing and the whole match fails
  // quietly.
  EXPECT_TRUE(call(b_match_class, {q, base, Value::small_int(2), tuple({})}).value.is_none());
  // Not an instance of the class: no match before any count check.
  EXPECT_TRUE(call(b_match_class, {Value::small_int(3), base, Value::small_int(9), tuple({})}).value.is_none());

  Value plain = make_class("Plain", {});
  // Without any __match_args__ the limit is 0, so a single positional sub-pattern is already an
  // error.
  r = call(b_match_class, {instance(plain), plain, Value::small_int(1), tuple({})});
  EXPECT_EQ(text_of(*vm, r.value), "Plain() accepts 0 positional sub-patterns (1 given)");
  // A class that inherited a built-in tag takes the subject itself.
  Value err_cls = make_class("MyError", {}, vm->exc_class(ExceptionClass::value_error));
  // The tag is set by hand. With it, one positional sub-pattern is allowed without __match_args__
  // and captures the exception itself.
  vm->heap.get_mut(err_cls).cls()->tag = BuiltinTypeTag::exception;
  Value e = vm->new_exception(err_cls, "m");
  r = call(b_match_class, {e, err_cls, Value::small_int(1), tuple({})});
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(items(r.value), (std::vector<Value>{e}));
  r = call(b_match_class, {e, Value::small_int(3), Value::small_int(0), tuple({})});
  EXPECT_EQ(text_of(*vm, r.value), "called match pattern must be a class");
}

TEST_F(ObjectsFixture, MatchMapRestKeepsOtherPairs) {
  Value d = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(d);
  vm->dict_set(d, str("a"), Value::small_int(1));
  vm->dict_set(d, str("b"), Value::small_int(2));
  vm->dict_set(d, Value::small_int(1), Value::small_int(3));
  // The key 1.0 removes the entry stored under the integer 1, because the two compare equal as
  // dictionary keys. With "a" gone as well, only "b" is left.
  VmResult r = call(b_match_map_rest, {d, tuple({str("a"), Value::number(1.0)})});
  ASSERT_TRUE(r.is_ok());
  ASSERT_TRUE(vm->heap.is_kind(r.value, ObjectKind::Dict));
  // The rest must be a new dictionary, so that binding it in a pattern does not alias the subject.
  EXPECT_NE(r.value.bits(), d.bits());
  EXPECT_EQ(vm->heap.get(r.value).dict().len(), 1u);
  EXPECT_EQ(vm->dict_value_text(r.value, "b"), Value::small_int(2));
  r = call(b_match_map_rest, {Value::small_int(1), tuple({})});
  ASSERT_TRUE(r.is_err());
  r = call(b_match_map_rest, {d, Value::small_int(1)});
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::type_error)));
}

}  // namespace
}  // namespace tessaran
