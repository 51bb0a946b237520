// s[i] for every i of a non-ASCII text: the scan from the start that a str
// without an index needs, against Utf8Index (built once, then at most
// kStride - 1 characters scanned per lookup).
#include <benchmark/benchmark.h>

#include <string>

#include "vm/unicode.h"
#include "vm/utf8_index.h"

namespace {

std::string text_of(std::size_t chars) {
  std::string s;
  for (std::size_t i = 0; i < chars; ++i) tessaran::unicode::append_utf8(s, i % 5 == 0 ? 0xE9 : 'a' + i % 26);
  return s;
}

void BM_IndexEveryCharScan(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = text_of(n);
  for (auto _ : state) {
    std::size_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += tessaran::utf8_byte_offset_scan(text, i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

void BM_IndexEveryCharUtf8Index(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string text = text_of(n);
  for (auto _ : state) {
    tessaran::Utf8Index index;  // built inside the loop: its cost is counted
    std::size_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += index.byte_offset(text, i);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}

BENCHMARK(BM_IndexEveryCharScan)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_IndexEveryCharUtf8Index)->Arg(1000)->Arg(10000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
