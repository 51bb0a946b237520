// s[i] for every i of a str through Vm::getitem: non-ASCII text (character
// offsets from the str's lazily built index) against ASCII text of the same
// length (offsets are positions). Time per item should stay flat as n grows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "vm/unicode.h"
#include "bench/quiet_host.h"
#include "vm/vm.h"

namespace tessaran {
namespace {

void index_every_char(benchmark::State& state, bool ascii) {
  auto vm = bench::make_quiet_vm();
  const auto n = static_cast<int32_t>(state.range(0));
  std::string text;
  for (int32_t i = 0; i < n; ++i) unicode::append_utf8(text, !ascii && i % 5 == 0 ? 0xE9 : 'a' + i % 26);
  for (auto _ : state) {
    // A fresh str each round, so building its index is counted.
    Value s = vm->new_str(text);
    for (int32_t i = 0; i < n; ++i) benchmark::DoNotOptimize(vm->getitem(s, Value::small_int(i)));
    state.PauseTiming();
    vm->collect_garbage();  // the two-byte results of the round
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_GetitemEveryCharAscii(benchmark::State& state) { index_every_char(state, true); }
void BM_GetitemEveryCharNonAscii(benchmark::State& state) { index_every_char(state, false); }

BENCHMARK(BM_GetitemEveryCharAscii)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_GetitemEveryCharNonAscii)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace
}  // namespace tessaran

BENCHMARK_MAIN();
