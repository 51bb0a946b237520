// load_bytecode end to end (refusals, constants, running loaded code) and the
// collector (cycles, temporary roots, stress mode at the safe points).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>

#include "builder.h"

namespace tessaran::test {
namespace {

using O = Opcode;

std::expected<CodeRef, std::string> load(Vm& vm, const std::string& image) {
  return load_bytecode(vm, std::span(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
}

CodeSpec returning(ConstSpec c) {
  CodeSpec s;
  s.emit(O::LoadConst, s.konst(std::move(c)));
  s.emit(O::ReturnValue);
  return s;
}

TEST(Loader, RefusedImagesAllocateNothing) {
  auto vm = make_vm();
  uint32_t before = vm->heap.size();
  CodeSpec s = returning(ConstSpec::str(std::string(60, 'x')));
  s.code[0].second = 5;  // bad constant index
  auto r = load(*vm, write_tbc2(s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bad operand 5 of LoadConst at instruction 0");
  EXPECT_EQ(vm->heap.size(), before);
  EXPECT_EQ(load(*vm, "TBC2").error(), "truncated bytecode");
  EXPECT_EQ(load(*vm, "XBC2....").error(), "not tessaran bytecode (TBC2)");
}

TEST(Loader, Constants) {
  auto vm = make_vm();
  auto value_of = [&](ConstSpec c) {
    auto code = load(*vm, write_tbc2(returning(std::move(c))));
    EXPECT_TRUE(code) << code.error();
    return (*code)->constants[0];
  };
  EXPECT_TRUE(value_of(ConstSpec::integer(2147483647)).is_small_int());
  Value big = value_of(ConstSpec::integer(2147483648));
  ASSERT_TRUE(vm->heap.is_kind(big, ObjectKind::Int));
  EXPECT_EQ(vm->heap.get(big).big_int(), 2147483648);
  EXPECT_EQ(value_of(ConstSpec::integer(-1)), Value::small_int(-1));
  EXPECT_EQ(value_of(ConstSpec::real(std::bit_cast<double>(0x7FF8000000000123ull))).bits(),
            0x7FF8000000000000ull);
  std::string t40(40, 'a'), t41(41, 'a');
  EXPECT_EQ(value_of(ConstSpec::str(t40)), value_of(ConstSpec::str(t40)));
  EXPECT_NE(value_of(ConstSpec::str(t41)), value_of(ConstSpec::str(t41)));
  Value tup = value_of(ConstSpec::tuple({ConstSpec::none(), ConstSpec::boolean(true)}));
  ASSERT_EQ(vm->tuple_size(tup), 2u);
  EXPECT_EQ(vm->tuple_item(tup, 1), Value::boolean(true));
  // Loaded constants are permanent: a collection keeps them.
  (void)vm->collect_garbage();
  EXPECT_TRUE(vm->heap.is_kind(big, ObjectKind::Int));
}

TEST(Loader, SameTextIsOneValue) {
  auto vm = make_vm();
  CodeSpec s = returning(ConstSpec::str("spam"));
  s.names = {"spam"};
  auto code = load(*vm, write_tbc2(s));
  ASSERT_TRUE(code);
  EXPECT_EQ((*code)->names[0], (*code)->constants[0]);
  EXPECT_EQ((*code)->names[0], vm->intern("spam"));
}

TEST(Loader, RoundTripRunsAndKeepsTables) {
  auto vm = make_vm();
  CodeSpec fib = fib_function();
  fib.lines = {{0, 2}, {6, 3}};
  fib.emit(O::Reraise);  // handler of the row below
  fib.handlers = {{6, 8, 18, 0, 0}};
  CodeSpec m = call_module("fib", fib, 15);
  auto code = load(*vm, write_tbc2(m) + "trailing bytes");
  ASSERT_TRUE(code) << code.error();
  const CodeObject& f = *(*code)->nested[0];
  ASSERT_EQ(f.exception_table.size(), 1u);
  EXPECT_EQ(f.exception_table[0].end, 8u);
  EXPECT_EQ(f.line_table[1].index, 6u);
  EXPECT_EQ(f.line_table[1].line, 3u);
  EXPECT_EQ(f.instructions.size(), fib.code.size());
  EXPECT_EQ((*code)->filename, f.filename);  // one shared file name
  Value globals = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(globals);
  VmResult r = vm->run_code(*code, globals, globals);
  ASSERT_FALSE(r.is_err()) << vm->format_exception(r.value);
  EXPECT_EQ(r.value, Value::small_int(610));
}

TEST(Collector, CyclesAreFreedAndRootsKept) {
  auto vm = make_vm();
  (void)vm->collect_garbage();
  Value a = vm->new_list({}), b = vm->new_list({});
  vm->list_append(a, b);
  vm->list_append(b, a);
  Value kept = vm->new_list({});
  uint64_t freed;
  {
    TempRoots roots(vm->temp_roots);
    roots.push(kept);
    freed = vm->collect_garbage();
    EXPECT_TRUE(vm->heap.is_kind(kept, ObjectKind::List));
  }
  EXPECT_TRUE(vm->temp_roots.empty());
  EXPECT_EQ(freed, 2u);
  EXPECT_FALSE(vm->heap.is_kind(a, ObjectKind::List));
  // Freed slots are reused last in, first out.
  EXPECT_EQ(vm->new_list({}), b);
  EXPECT_EQ(vm->new_list({}), a);
  EXPECT_EQ(vm->collect_garbage(), 3u);
  EXPECT_GE(vm->heap.threshold(), 20000u);
}

// The sweep lists the slots it frees after those already free, in slot
// order, so the highest one freed is the next one taken; it counts exactly
// those.
TEST(Collector, FreedSlotsFollowTheFreeOnesInSlotOrder) {
  auto vm = make_vm();
  (void)vm->collect_garbage();
  TempRoots roots(vm->temp_roots);
  std::vector<uint32_t> dead;
  for (int i = 0; i < 700; ++i) {
    // Lists of one to nine items: short ones keep their array in the slot.
    std::vector<Value> items(size_t(1 + i % 9), Value::small_int(i));
    Value v = vm->new_list(std::move(items));
    if (i % 3 == 0 || i % 7 == 0) {
      roots.push(v);
    } else {
      dead.push_back(v.as_ref());
    }
  }
  std::vector<uint32_t> expected = vm->heap.free_list;  // left over from set-up
  std::sort(dead.begin(), dead.end());
  expected.insert(expected.end(), dead.begin(), dead.end());
  EXPECT_EQ(vm->collect_garbage(), dead.size());
  EXPECT_EQ(vm->heap.free_list, expected);
  for (uint32_t s : dead) EXPECT_TRUE(vm->heap.slot(s).is_free()) << s;
  EXPECT_EQ(vm->new_list({}).as_ref(), dead.back());
  EXPECT_EQ(vm->collect_garbage(), 1u);  // only that list, unrooted
}

// A large live heap moves the next collection further off: after half as
// many allocations as there are live objects.
TEST(Collector, NextCollectionScalesWithTheLiveHeap) {
  auto vm = make_vm();
  TempRoots roots(vm->temp_roots);
  constexpr uint64_t kKept = 60000;
  for (uint64_t i = 0; i < kKept; ++i) roots.push(vm->new_list({}));
  vm->collect_garbage();
  uint64_t live = vm->heap.size() - vm->heap.free_list.size();
  EXPECT_GE(live, kKept);
  EXPECT_EQ(vm->heap.threshold(), live / 2);
}

CodeSpec garbage_loop(int64_t n) {
  CodeSpec m;  // builds a garbage list per iteration
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(0)));
  uint32_t top = m.emit(O::DupTop);
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(n)));
  m.emit(O::CompareOp, 0);
  uint32_t out = m.emit(O::PopJumpIfFalse, 0);
  m.emit(O::BuildList, 0);
  m.emit(O::PopTop);
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(1)));
  m.emit(O::BinaryOp, 0);
  m.emit(O::Jump, top);
  m.patch(out, m.here());
  m.emit(O::ReturnValue);
  return m;
}

TEST(Collector, DisabledStillCollectsOnRequest) {
  auto vm = make_vm();
  vm->heap.set_enabled(false);
  vm->heap.set_stress(true);
  uint64_t runs = vm->heap.collections;
  RunResult r = run_module(*vm, garbage_loop(50000));
  ASSERT_FALSE(r.raised) << r.text;
  EXPECT_EQ(vm->heap.collections, runs);
  EXPECT_GE(vm->collect_garbage(), 50000u);
  vm->heap.set_enabled(true);
  r = run_module(*vm, garbage_loop(2000));
  EXPECT_GT(vm->heap.collections, runs + 1000);  // stress: every backward jump
}

// The safe points follow every change of the three settings: stress on
// and off, disabling and enabling, and the threshold a collection sets.
TEST(Collector, SafePointsFollowStressEnableAndThreshold) {
  auto vm = make_vm();
  struct Step {
    bool stress, enabled;
    int64_t iterations;
    uint64_t min_runs, max_runs;  // automatic collections the loop may take
  };
  const Step steps[] = {
      {false, true, 2000, 0, 0},         // far below the threshold
      {true, true, 2000, 1000, 100000},  // every backward jump
      {false, true, 2000, 0, 0},         // stress off: the threshold again
      {false, true, 60000, 1, 10},       // past the threshold
      {false, false, 60000, 0, 0},       // disabled
      {true, false, 2000, 0, 0},         // disabled wins over stress
      {true, true, 2000, 1000, 100000},  // enabled again
  };
  for (const Step& s : steps) {
    vm->heap.set_stress(s.stress);
    vm->heap.set_enabled(s.enabled);
    if (!s.stress) vm->collect_garbage();  // a fresh count against the threshold
    uint64_t runs = vm->heap.collections;
    RunResult r = run_module(*vm, garbage_loop(s.iterations));
    ASSERT_FALSE(r.raised) << r.text;
    const uint64_t got = vm->heap.collections - runs;
    EXPECT_GE(got, s.min_runs) << s.stress << s.enabled << s.iterations;
    EXPECT_LE(got, s.max_runs) << s.stress << s.enabled << s.iterations;
  }
}

// Keeps a list across a call back into script code: the guard keeps it
// alive through the collections that code reaches.
VmResult hold_across_call(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  Value held = vm.new_list({Value::small_int(7)});
  TempRoots roots(vm.temp_roots);
  roots.push(held);
  VmResult r = vm.call(args[0], {}, {});
  if (r.is_err()) return r;
  if (!vm.heap.is_kind(held, ObjectKind::List) || vm.heap.get(held).items().size() != 1)
    return VmResult::ok(Value::boolean(false));
  return VmResult::ok(Value::boolean(true));
}

TEST(Collector, TempRootsSurviveNestedRuns) {
  auto vm = make_vm();
  vm->heap.set_stress(true);
  vm->dict_set_text(vm->builtins, "hold", vm->new_builtin_function("hold", hold_across_call));
  CodeSpec churn = garbage_loop(20);
  CodeSpec m;
  m.nested.push_back(churn);
  m.emit(O::LoadGlobal, m.name_index("hold"));
  m.emit(O::LoadConst, m.konst(ConstSpec::code(0)));
  m.emit(O::LoadConst, m.konst(ConstSpec::str("churn")));
  m.emit(O::MakeFunction, 0);
  m.emit(O::Call, 1);
  m.emit(O::ReturnValue);
  RunResult r = run_module(*vm, m);
  ASSERT_FALSE(r.raised) << r.text;
  EXPECT_EQ(r.value, Value::boolean(true));
  EXPECT_TRUE(vm->temp_roots.empty());
}

}  // namespace
}  // namespace tessaran::test

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tessaran::test {
namespace {

// Feeds every file of the TBC2 corpus (tests/fuzz/tbc2_corpus, or the folder
// that TESSARAN_TBC2_CORPUS names, such as a fresh fuzzing run's) through the
// whole loader, materialisation included, in this build (the sanitizer
// preset runs it too). The hand-made edge files say what they must do: ok_*
// loads, bad_* is refused; the fuzzer's findings may do either, but never
// without a message.
TEST(Loader, ReplaysFuzzCorpus) {
  const char* env = std::getenv("TESSARAN_TBC2_CORPUS");
  std::string dir = env && *env ? env : TESSARAN_TBC2_CORPUS_DIR;
  size_t files = 0, loaded = 0, must_load = 0, must_refuse = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto vm = make_vm();
    auto code = load_bytecode(*vm, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ++files;
    std::string name = entry.path().filename().string();
    if (name.starts_with("ok_")) {
      ++must_load;
      EXPECT_TRUE(code) << name << ": " << code.error();
    } else if (name.starts_with("bad_")) {
      ++must_refuse;
      EXPECT_FALSE(code) << name << " loaded";
    }
    if (code) {
      ++loaded;
      EXPECT_FALSE(disassemble(**code).empty()) << name;
      (void)vm->collect_garbage();
    } else {
      EXPECT_FALSE(code.error().empty()) << name;
    }
  }
  EXPECT_GT(must_load, 0u);
  EXPECT_GT(must_refuse, 0u);
  EXPECT_GT(files, must_load + must_refuse) << "no fuzzer findings in the corpus";
  std::printf("replayed %zu files, %zu loaded\n", files, loaded);
}

}  // namespace
}  // namespace tessaran::test
