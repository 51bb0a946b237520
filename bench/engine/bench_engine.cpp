// The interpreter loop on hand-built code: a counting while-loop in a
// function (LoadFast, CompareOp, PopJumpIfFalse, BinaryOp, StoreFast and a
// backward Jump per iteration) and recursive fib (LoadGlobal through the
// cache, Call pushing frames, ReturnValue popping them).
#include <benchmark/benchmark.h>

#include "builder.h"

namespace tessaran::test {
namespace {

using O = Opcode;

void run(benchmark::State& state, const std::string& name, CodeSpec fn, int64_t arg) {
  auto vm = make_vm();
  CodeRef code = build_code(*vm, call_module(name, std::move(fn), arg));
  Value globals = vm->new_dict_value();
  vm->heap.permanent_roots.push_back(globals);
  for (auto _ : state) {
    VmResult r = vm->run_code(code, globals, globals);
    if (r.is_err()) state.SkipWithError("raised");
    benchmark::DoNotOptimize(r.value);
  }
}

void BM_CountingLoop(benchmark::State& state) {
  run(state, "count", counting_function(), 1'000'000);
  state.SetItemsProcessed(state.iterations() * 1'000'000);  // loop iterations
}
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond);

void BM_RecursiveFib(benchmark::State& state) {
  run(state, "fib", fib_function(), 25);
  state.SetItemsProcessed(state.iterations() * 242785);  // calls of fib(25)
}
BENCHMARK(BM_RecursiveFib)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessaran::test

BENCHMARK_MAIN();
