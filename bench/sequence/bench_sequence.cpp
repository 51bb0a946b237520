// s[i] for every i of a str through Vm::getitem: non-ASCII text (character
// offsets from the str's lazily built index) against ASCII text of the same
// length (offsets are positions). Time per item should stay flat as n grows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "vm/unicode.h"
#include "vm/vm.h"

namespace tessaran {
namespace {

class QuietHost : public Host {
 public:
  void write_stdout(std::string_view) override {}
  void write_stderr(std::string_view) override {}
  double now_ms() override { return 0; }
  double now_secs() override { return 0; }
  std::optional<ModuleSource> find_module_source(std::string_view) override { return std::nullopt; }
  uint64_t next_random() override { return 0; }
  std::optional<std::string> env_get(std::string_view) override { return std::nullopt; }
  std::vector<std::pair<std::string, std::string>> env_all() override { return {}; }
  void sleep_ms(double) override {}
  std::optional<std::vector<uint8_t>> module_bytecode(std::string_view) override { return std::nullopt; }
  void text_hook(std::string) override {}
};

void index_every_char(benchmark::State& state, bool ascii) {
  auto vm = Vm::create(std::make_unique<QuietHost>());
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
