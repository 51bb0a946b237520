// The runtime's hottest built-in paths: dictionary get/set with interned str
// and small-int keys, and allocation churn through the LIFO free list.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_host.h"
#include "vm/vm.h"

namespace tessaran {
namespace {

std::vector<Value> str_keys(Vm& vm, int n) {
  std::vector<Value> keys;
  for (int k = 0; k < n; ++k) keys.push_back(vm.intern("name_" + std::to_string(k)));
  return keys;
}

std::vector<Value> int_keys(int n) {
  std::vector<Value> keys;
  for (int k = 0; k < n; ++k) keys.push_back(Value::small_int(k * 7919));
  return keys;
}

void run_get(benchmark::State& state, bool strs) {
  auto vm = bench::make_quiet_vm();
  int n = int(state.range(0));
  std::vector<Value> keys = strs ? str_keys(*vm, n) : int_keys(n);
  PyDict d;
  for (Value k : keys) (void)d.set(vm->heap, k, k);
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.get(vm->heap, keys[at]));
    if (++at == keys.size()) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void run_set(benchmark::State& state, bool strs) {
  auto vm = bench::make_quiet_vm();
  int n = int(state.range(0));
  std::vector<Value> keys = strs ? str_keys(*vm, n) : int_keys(n);
  PyDict d;
  for (Value k : keys) (void)d.set(vm->heap, k, kNone);
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(d.set(vm->heap, keys[at], Value::small_int(int32_t(at))));
    if (++at == keys.size()) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DictGetStr(benchmark::State& s) { run_get(s, true); }
void BM_DictGetInt(benchmark::State& s) { run_get(s, false); }
void BM_DictSetStr(benchmark::State& s) { run_set(s, true); }
void BM_DictSetInt(benchmark::State& s) { run_set(s, false); }
BENCHMARK(BM_DictGetStr)->Arg(8)->Arg(1024);
BENCHMARK(BM_DictGetInt)->Arg(8)->Arg(1024);
BENCHMARK(BM_DictSetStr)->Arg(8)->Arg(1024);
BENCHMARK(BM_DictSetInt)->Arg(8)->Arg(1024);

// A fresh table filled with n str keys, then dropped: growth and rebuilds.
void BM_DictFill(benchmark::State& state) {
  auto vm = bench::make_quiet_vm();
  std::vector<Value> keys = str_keys(*vm, int(state.range(0)));
  for (auto _ : state) {
    PyDict d;
    for (Value k : keys) (void)d.set(vm->heap, k, k);
    benchmark::DoNotOptimize(d.len());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DictFill)->Arg(16)->Arg(1024);

// Allocation churn: a window of live objects, the oldest freed each step, as
// a sweep would free it; steady state reuses slots from the free list.
void BM_AllocChurn(benchmark::State& state) {
  auto vm = bench::make_quiet_vm();
  const size_t window = size_t(state.range(0));
  std::vector<uint32_t> live(window);
  for (size_t k = 0; k < window; ++k) live[k] = vm->heap.alloc(HeapObject::make_cell(kNone)).as_ref();
  size_t at = 0;
  for (auto _ : state) {
    vm->heap.free_slot(live[at]);
    live[at] = vm->heap.alloc(HeapObject::make_cell(Value::small_int(int32_t(at)))).as_ref();
    if (++at == window) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocChurn)->Arg(64)->Arg(65536);

// Allocation of a str (the common owned payload) with churn.
void BM_AllocStrChurn(benchmark::State& state) {
  auto vm = bench::make_quiet_vm();
  const size_t window = 1024;
  std::vector<uint32_t> live(window);
  for (size_t k = 0; k < window; ++k) live[k] = vm->new_str("initial text").as_ref();
  size_t at = 0;
  for (auto _ : state) {
    vm->heap.free_slot(live[at]);
    live[at] = vm->new_str("some longer text").as_ref();
    if (++at == window) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AllocStrChurn);

}  // namespace
}  // namespace tessaran

BENCHMARK_MAIN();
