// The interpreter loop on hand-built code: a counting while-loop in a
// function (LoadFast, CompareOp, PopJumpIfFalse, BinaryOp, StoreFast and a
// backward Jump per iteration) and recursive fib (LoadGlobal through the
// cache, Call pushing frames, ReturnValue popping them).
#include <benchmark/benchmark.h>

#include "builder.h"

namespace tessaran::test {
namespace {

using O = Opcode;

void define(CodeSpec& m, const std::string& name, CodeSpec fn) {
  fn.name = fn.qualname = name;
  m.nested.push_back(std::move(fn));
  m.emit(O::LoadConst, m.konst(ConstSpec::code(int64_t(m.nested.size() - 1))));
  m.emit(O::LoadConst, m.konst(ConstSpec::str(name)));
  m.emit(O::MakeFunction, 0);
  m.emit(O::StoreName, m.name_index(name));
}

CodeSpec count_fn() {
  CodeSpec f;
  f.argcount = 1;
  f.varnames = {"n", "i"};
  f.emit(O::LoadConst, f.konst(ConstSpec::integer(0)));
  f.emit(O::StoreFast, 1);
  uint32_t top = f.emit(O::LoadFast, 1);
  f.emit(O::LoadFast, 0);
  f.emit(O::CompareOp, 0);
  uint32_t exit = f.emit(O::PopJumpIfFalse, 0);
  f.emit(O::LoadFast, 1);
  f.emit(O::LoadConst, f.konst(ConstSpec::integer(1)));
  f.emit(O::BinaryOp, 0);
  f.emit(O::StoreFast, 1);
  f.emit(O::Jump, top);
  f.patch(exit, f.here());
  f.emit(O::LoadFast, 1);
  f.emit(O::ReturnValue);
  return f;
}

CodeSpec fib_fn() {
  CodeSpec f;
  f.argcount = 1;
  f.varnames = {"n"};
  uint32_t two = f.konst(ConstSpec::integer(2)), one = f.konst(ConstSpec::integer(1));
  f.emit(O::LoadFast, 0);
  f.emit(O::LoadConst, two);
  f.emit(O::CompareOp, 0);
  uint32_t j = f.emit(O::PopJumpIfFalse, 0);
  f.emit(O::LoadFast, 0);
  f.emit(O::ReturnValue);
  f.patch(j, f.here());
  for (uint32_t k : {one, two}) {
    f.emit(O::LoadGlobal, f.name_index("fib"));
    f.emit(O::LoadFast, 0);
    f.emit(O::LoadConst, k);
    f.emit(O::BinaryOp, 1);
    f.emit(O::Call, 1);
  }
  f.emit(O::BinaryOp, 0);
  f.emit(O::ReturnValue);
  return f;
}

void run(benchmark::State& state, const std::string& name, CodeSpec fn, int64_t arg) {
  auto vm = make_vm();
  CodeSpec m;
  define(m, name, std::move(fn));
  m.emit(O::LoadName, m.name_index(name));
  m.emit(O::LoadConst, m.konst(ConstSpec::integer(arg)));
  m.emit(O::Call, 1);
  m.emit(O::ReturnValue);
  CodeRef code = build_code(*vm, m);
  Value globals = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(globals);
  for (auto _ : state) {
    VmResult r = vm->run_code(code, globals, globals);
    if (r.is_err()) state.SkipWithError("raised");
    benchmark::DoNotOptimize(r.value);
  }
}

void BM_CountingLoop(benchmark::State& state) {
  run(state, "count", count_fn(), 1'000'000);
  state.SetItemsProcessed(state.iterations() * 1'000'000);  // loop iterations
}
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond);

void BM_RecursiveFib(benchmark::State& state) {
  run(state, "fib", fib_fn(), 25);
  state.SetItemsProcessed(state.iterations() * 242785);  // calls of fib(25)
}
BENCHMARK(BM_RecursiveFib)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaran::test

BENCHMARK_MAIN();
