// Generators on hand-built code: resumption refusals, the collector closing
// unreachable suspended generators (their clean-up runs, failures go to
// standard error, the close list stays alive through nested collections),
// and a yield outside a generator frame.
#include <gtest/gtest.h>

#include <algorithm>

#include "builder.h"
#include "tests/unit/vm/test_host.h"
#include "vm/generator.h"

namespace tessaran::test {
namespace {

using O = Opcode;

// def g():
//     try: yield 1
//     finally: <cleanup>   (the exceptional copy; the normal one is not needed)
// cleanup: "count += 1", optionally preceded by collect() or by a read of an
// unbound global (which raises NameError instead).
enum class Cleanup { Count, CollectThenCount, Fail };

CodeSpec try_finally_generator(Cleanup how) {
  CodeSpec g;
  g.flags = kCoGenerator;
  g.emit(O::LoadConst, g.konst(ConstSpec::integer(1)));
  g.emit(O::YieldValue);
  g.emit(O::PopTop);
  g.emit(O::LoadConst, g.konst(ConstSpec::none()));
  g.emit(O::ReturnValue);
  uint32_t handler = g.here();
  if (how == Cleanup::Fail) {
    g.emit(O::LoadGlobal, g.name_index("no_such_name"));
    g.emit(O::PopTop);
  }
  if (how == Cleanup::CollectThenCount) {
    g.emit(O::LoadGlobal, g.name_index("collect"));
    g.emit(O::Call, 0);
    g.emit(O::PopTop);
  }
  g.emit(O::LoadGlobal, g.name_index("count"));
  g.emit(O::LoadConst, g.konst(ConstSpec::integer(1)));
  g.emit(O::BinaryOp, 0);
  g.emit(O::StoreGlobal, g.name_index("count"));
  g.emit(O::Reraise);
  g.handlers.push_back({0, 3, handler, 0, 0});
  return g;
}

VmResult native_collect(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  vm.collect_garbage();
  return VmResult::ok(Value::none());
}

struct Fixture {
  std::unique_ptr<Vm> vm = make_vm();
  Value globals;

  explicit Fixture(Cleanup how) {
    CodeSpec m;
    define(m, "g", try_finally_generator(how));
    m.emit(O::LoadConst, m.konst(ConstSpec::integer(0)));
    m.emit(O::StoreName, m.name_index("count"));
    m.emit(O::LoadConst, m.konst(ConstSpec::none()));
    m.emit(O::ReturnValue);
    RunResult r = run_module(*vm, m, &globals);
    EXPECT_FALSE(r.raised) << r.text;
    vm->dict_set_text(globals, "collect", vm->new_builtin_function("collect", native_collect));
  }
  // A new generator, advanced to its first yield when started is set. Only
  // the returned word refers to it.
  Value generator(bool started) {
    VmResult made = vm->call(vm->dict_value_text(globals, "g"), {}, {});
    EXPECT_FALSE(made.is_err());
    if (started) {
      GeneratorStep s = vm->resume_generator(made.value, kNone, ResumeMode::Send, kUndef);
      EXPECT_EQ(s.kind, GeneratorStep::Yielded);
      EXPECT_EQ(s.value, Value::small_int(1));
    }
    return made.value;
  }
  int64_t count() { return vm->as_i64(vm->dict_value_text(globals, "count")).value_or(-1); }
  std::string err() { return static_cast<testing::TestHost&>(*vm->host).err; }
  bool finished(Value g) {
    return vm->heap.is_kind(g, ObjectKind::Generator) && vm->heap.get(g).generator().finished;
  }
};

TEST(GeneratorCollect, UnreachableSuspendedGeneratorRunsItsFinally) {
  Fixture f(Cleanup::Count);
  Value g = f.generator(true);
  f.vm->collect_garbage();
  EXPECT_EQ(f.count(), 1);
  EXPECT_TRUE(f.finished(g));  // survived this collection, closed after it
  EXPECT_EQ(f.err(), "");
  f.vm->collect_garbage();
  EXPECT_FALSE(f.vm->heap.is_kind(g, ObjectKind::Generator));  // freed by the next one
  EXPECT_EQ(f.count(), 1);
}

TEST(GeneratorCollect, NeverStartedGeneratorIsFreedWithoutRunning) {
  Fixture f(Cleanup::Count);
  Value g = f.generator(false);
  f.vm->collect_garbage();
  EXPECT_FALSE(f.vm->heap.is_kind(g, ObjectKind::Generator));
  EXPECT_EQ(f.count(), 0);
}

TEST(GeneratorCollect, ReachableGeneratorIsLeftAlone) {
  Fixture f(Cleanup::Count);
  Value g = f.generator(true);
  f.vm->dict_set_text(f.globals, "keep", g);
  f.vm->collect_garbage();
  EXPECT_EQ(f.count(), 0);
  EXPECT_FALSE(f.finished(g));
}

// The collector finds unreachable generators through the heap's list of
// generator slots, not by reading every slot: a slot freed and made a
// generator again, and a generator kept over several collections and then
// dropped, must each still be closed exactly once.
TEST(GeneratorCollect, ReusedSlotsAndSurvivorsAreClosedExactlyOnce) {
  Fixture f(Cleanup::Count);
  Value fresh = f.generator(false);
  f.vm->collect_garbage();  // frees it; its slot is the next one handed out
  Value again = f.generator(true);
  EXPECT_EQ(again.as_ref(), fresh.as_ref());
  Value kept = f.generator(true);
  f.vm->dict_set_text(f.globals, "keep", kept);
  f.vm->collect_garbage();
  EXPECT_EQ(f.count(), 1);  // `again`, once
  EXPECT_TRUE(f.finished(again));
  EXPECT_FALSE(f.finished(kept));
  for (int i = 0; i < 3; ++i) f.vm->collect_garbage();
  EXPECT_EQ(f.count(), 1);
  EXPECT_EQ(std::count(f.vm->heap.generators.begin(), f.vm->heap.generators.end(), kept.as_ref()), 1);
  // Dropped after surviving: closed by the next collection, then freed.
  f.vm->dict_set_text(f.globals, "keep", kNone);
  f.vm->collect_garbage();
  EXPECT_EQ(f.count(), 2);
  EXPECT_TRUE(f.finished(kept));
  f.vm->collect_garbage();
  EXPECT_FALSE(f.vm->heap.is_kind(kept, ObjectKind::Generator));
  EXPECT_EQ(std::count(f.vm->heap.generators.begin(), f.vm->heap.generators.end(), kept.as_ref()), 0);
  EXPECT_EQ(f.err(), "");
}

TEST(GeneratorCollect, FailingCleanupIsReportedOnStandardError) {
  Fixture f(Cleanup::Fail);
  f.generator(true);
  f.vm->collect_garbage();
  const std::string prefix = "Exception ignored while closing a generator:\n";
  ASSERT_EQ(f.err().substr(0, prefix.size()), prefix);
  EXPECT_NE(f.err().find("NameError: name 'no_such_name' is not defined"), std::string::npos) << f.err();
  EXPECT_EQ(f.count(), 0);
  EXPECT_TRUE(f.vm->stack.empty());
  EXPECT_TRUE(f.vm->frames.empty());
}

TEST(GeneratorCollect, CloseListSurvivesCollectionsInsideCleanup) {
  Fixture f(Cleanup::CollectThenCount);
  Value a = f.generator(true), b = f.generator(true), c = f.generator(true);
  f.vm->collect_garbage();
  // Each clean-up collected again while the others waited and while its own
  // generator ran without a saved frame: all three ran exactly once.
  EXPECT_EQ(f.count(), 3);
  for (Value g : {a, b, c}) EXPECT_TRUE(f.finished(g));
  EXPECT_EQ(f.err(), "");
  EXPECT_EQ(f.vm->closing_generators, 0);
}

TEST(GeneratorResume, Refusals) {
  Fixture f(Cleanup::Count);
  GeneratorStep s = f.vm->resume_generator(Value::small_int(3), kNone, ResumeMode::Send, kUndef);
  ASSERT_EQ(s.kind, GeneratorStep::Raised);
  EXPECT_EQ(testing::message_of(*f.vm, s.value), "not a generator");

  Value g = f.generator(false);
  f.vm->dict_set_text(f.globals, "keep", g);
  s = f.vm->resume_generator(g, Value::small_int(1), ResumeMode::Send, kUndef);
  ASSERT_EQ(s.kind, GeneratorStep::Raised);
  EXPECT_EQ(testing::message_of(*f.vm, s.value), "can't send non-None value to a just-started generator");
  // Still startable afterwards.
  s = f.vm->resume_generator(g, kNone, ResumeMode::Send, kUndef);
  EXPECT_EQ(s.kind, GeneratorStep::Yielded);

  // Finished: a send returns None, a throw gives the same exception back
  // without a traceback row.
  ASSERT_FALSE(close_generator(*f.vm, g).is_err());
  EXPECT_EQ(f.count(), 1);
  s = f.vm->resume_generator(g, kNone, ResumeMode::Send, kUndef);
  EXPECT_EQ(s.kind, GeneratorStep::Returned);
  EXPECT_EQ(s.value, kNone);
  Value exc = f.vm->new_error(ExceptionClass::value_error, "x");
  f.vm->dict_set_text(f.globals, "exc", exc);
  s = f.vm->resume_generator(g, kNone, ResumeMode::Throw, exc);
  ASSERT_EQ(s.kind, GeneratorStep::Raised);
  EXPECT_EQ(s.value, exc);
  EXPECT_TRUE(f.vm->exception_object(exc).traceback.empty());

  VmResult r = close_generator(*f.vm, f.vm->new_list({}));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(testing::message_of(*f.vm, r.value), "close on a non-generator");
}

TEST(GeneratorResume, YieldInAFrameThatIsNotAGeneratorsIsRefused) {
  auto vm = make_vm();
  CodeSpec f;  // no generator flag: pushed by an in-loop call
  f.emit(O::LoadConst, f.konst(ConstSpec::integer(1)));
  f.emit(O::YieldValue);
  f.emit(O::ReturnValue);
  CodeSpec m;
  define(m, "f", f);
  m.emit(O::LoadName, m.name_index("f"));
  m.emit(O::Call, 0);
  m.emit(O::ReturnValue);
  RunResult r = run_module(*vm, m);
  ASSERT_TRUE(r.raised);
  EXPECT_NE(r.text.find("RuntimeError: yield outside a generator frame"), std::string::npos) << r.text;
  EXPECT_TRUE(vm->frames.empty());
  EXPECT_TRUE(vm->stack.empty());
}

TEST(Iteration, RangeCursorsIncludingTheSixtyFourBitEdge) {
  auto vm = make_vm();
  struct Case {
    int64_t start, stop, step;
    std::vector<int64_t> want;
  };
  const int64_t big = int64_t{1} << 31;
  const int64_t top = INT64_MAX;
  for (const Case& c : std::vector<Case>{{10, 0, -3, {10, 7, 4, 1}},
                                         {0, 10, -1, {}},
                                         {0, 10, 0, {}},
                                         {big - 2, big + 1, 1, {big - 2, big - 1, big}},
                                         {top - 2, top, 5, {top - 2}},
                                         {top - 3, top, 2, {top - 3, top - 1}}}) {
    VmResult it = vm->iter(vm->new_range(c.start, c.stop, c.step));
    ASSERT_FALSE(it.is_err());
    std::vector<int64_t> got;
    Value item;
    while (vm->iter_next(it.value, item) == IterStep::Item) got.push_back(*vm->as_i64(item));
    EXPECT_EQ(got, c.want) << c.start << " " << c.stop << " " << c.step;
    EXPECT_EQ(vm->iter_next(it.value, item), IterStep::Done);  // stays exhausted
  }
}

// The cursors behind enumerate, zip, map, filter, reversed and the
// two-argument iter, built directly.
struct Cursors : ::testing::Test {
  std::unique_ptr<Vm> vm = make_vm();
  std::vector<Value> keep;

  Value rooted(Value v) {
    vm->heap.permanent_roots.push_back(v);
    return v;
  }
  Value list_of(std::vector<Value> items) { return rooted(vm->new_list(std::move(items))); }
  Value iter_of(Value iterable) { return rooted(vm->iter(iterable).value); }
  Value cursor(IterCursor c, Value obj, Value aux = kUndef, int64_t pos = 0,
               std::vector<Value> iters = {}) {
    IteratorObject it;
    it.cursor = c;
    it.obj = obj;
    it.aux = aux;
    it.pos = pos;
    if (c == IterCursor::Zip || c == IterCursor::Map)
      it.iters = std::make_unique<std::vector<Value>>(std::move(iters));
    return rooted(vm->heap.alloc(HeapObject::make_iterator(std::move(it))));
  }
  // Every item's repr, then "|done" or "|raised: <message>".
  std::string drain(Value it) {
    std::string out;
    for (;;) {
      Value item;
      IterStep s = vm->iter_next(it, item);
      if (s == IterStep::Done) return out + "|done";
      if (s == IterStep::Raised) return out + "|raised: " + testing::message_of(*vm, item);
      out += (out.empty() ? "" : " ") + vm->repr(item).value_or("?");
    }
  }
  Value i(int v) { return Value::small_int(v); }
  Value s(const char* t) { return vm->new_str(t); }
  Value builtin(const char* name) { return vm->dict_value_text(vm->builtins, name); }
};

TEST_F(Cursors, EnumerateZipMapFilter) {
  Value abc = list_of({s("a"), s("b")});
  EXPECT_EQ(drain(cursor(IterCursor::Enumerate, iter_of(abc), kUndef, 5)), "(5, 'a') (6, 'b')|done");

  Value shorter = iter_of(list_of({i(1), i(2)}));
  Value longer = iter_of(list_of({i(10), i(20), i(30), i(40)}));
  EXPECT_EQ(drain(cursor(IterCursor::Zip, kUndef, kUndef, 0, {longer, shorter})), "(10, 1) (20, 2)|done");
  Value rest;
  ASSERT_EQ(vm->iter_next(longer, rest), IterStep::Item);
  EXPECT_EQ(rest, i(40));  // 30 was taken by the step that ended the zip
  EXPECT_EQ(drain(cursor(IterCursor::Zip, kUndef)), "|done");

  EXPECT_EQ(drain(cursor(IterCursor::Map, kUndef, builtin("repr"), 0, {iter_of(list_of({i(1), s("x")}))})),
            "'1' \"'x'\"|done");
  EXPECT_EQ(drain(cursor(IterCursor::Map, kUndef, builtin("len"), 0, {iter_of(list_of({s("ab"), i(3)}))})),
            "2|raised: object of type 'int' has no len()");

  Value mixed = list_of({i(0), s(""), i(3), kNone, s("y"), Value::boolean(false)});
  EXPECT_EQ(drain(cursor(IterCursor::Filter, iter_of(mixed), kNone)), "3 'y'|done");
  EXPECT_EQ(drain(cursor(IterCursor::Filter, iter_of(list_of({s(""), s("ab"), s("c")})), builtin("len"))),
            "'ab' 'c'|done");
}

TEST_F(Cursors, CallableStopsAtItsSentinelForGood) {
  Value source = iter_of(list_of({i(1), i(2), i(3), i(4), i(3)}));
  VmResult next = vm->getattr(source, vm->names.next);
  ASSERT_FALSE(next.is_err());
  Value it = cursor(IterCursor::Callable, rooted(next.value), i(3));
  EXPECT_EQ(drain(it), "1 2|done");
  EXPECT_EQ(drain(it), "|done");  // 4 is never asked for
  EXPECT_EQ(vm->heap.get(it).iter().cursor, IterCursor::Finished);
}

TEST_F(Cursors, BackwardSequencesAndShrinkingContainers) {
  EXPECT_EQ(drain(cursor(IterCursor::Sequence, s("h\xc3\xa9\xe2\x82\xac"), kUndef, -1)), "'\xe2\x82\xac' '\xc3\xa9' 'h'|done");
  EXPECT_EQ(drain(cursor(IterCursor::Sequence, rooted(vm->new_tuple({i(1), i(2)})), kUndef, -1)), "2 1|done");

  Value l = list_of({i(1), i(2), i(3)});
  Value back = cursor(IterCursor::Sequence, l, kUndef, -1);
  Value item;
  ASSERT_EQ(vm->iter_next(back, item), IterStep::Item);
  EXPECT_EQ(item, i(3));
  vm->heap.get_mut(l).list_items().clear();
  EXPECT_EQ(vm->iter_next(back, item), IterStep::Done);

  Value forward = iter_of(l);
  vm->heap.get_mut(l).list_items() = {i(7), i(8)};
  EXPECT_EQ(drain(forward), "7 8|done");
  vm->heap.get_mut(l).list_items().push_back(i(9));
  EXPECT_EQ(drain(forward), "9|done");  // a grown list shows its new items

  Value d = rooted(vm->new_dict_value());
  for (int k = 0; k < 6; ++k) vm->dict_set(d, i(k), i(k));
  Value keys = iter_of(d);
  ASSERT_EQ(vm->iter_next(keys, item), IterStep::Item);
  for (int k = 0; k < 6; ++k) (void)vm->dict_pop(d, i(k));
  EXPECT_EQ(drain(keys), "|done");
  vm->dict_set(d, i(42), i(0));  // added after exhaustion: still visited
  EXPECT_EQ(drain(keys), "42|done");
  for (int k = 100; k < 400; ++k) vm->dict_set(d, i(k), i(k));  // rebuilds the table
  std::string later = drain(keys);
  EXPECT_EQ(later.substr(later.size() - 5), "|done");  // some may be passed over, never out of bounds
}

TEST_F(Cursors, NotIterableAndNotAnIterator) {
  VmResult r = vm->iter(i(5));
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(testing::message_of(*vm, r.value), "'int' object is not iterable");
  Value item;
  EXPECT_EQ(vm->iter_next(i(5), item), IterStep::Raised);
  EXPECT_EQ(testing::message_of(*vm, item), "not an iterator");
  EXPECT_EQ(vm->iter_next(list_of({}), item), IterStep::Raised);
  EXPECT_EQ(testing::message_of(*vm, item), "'list' object is not an iterator");
  Value it = iter_of(list_of({}));
  VmResult same = vm->iter(it);
  EXPECT_EQ(same.value, it);
}

}  // namespace
}  // namespace tessaran::test
