// The random module: every value comes from the Host's xorshift64*
// generator, one draw per value produced. Each runtime's generator starts
// from the operating system's random source, so two workers never share a
// sequence; random.seed(x) restarts it from a state derived from x, so a
// seeded script repeats itself, and seed() goes back to the OS source.
#include <bit>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/builtins/native_fn.h"
#include "lib/modules/module_fns.h"
#include "lib/modules/registry.h"
#include "vm/str.h"
#include "vm/vm.h"

namespace tessaran {

namespace {

VmResult err(Value e) { return VmResult::err(e); }

double unit_draw(Vm& vm) { return double(vm.host->next_random() >> 11) * 0x1.0p-53; }

// lo + (draw mod size) in 64-bit two's complement; a size of 0 stands for
// all 2**64 values, where the draw itself is the offset.
int64_t draw_in_range(Vm& vm, int64_t lo, uint64_t size) {
  uint64_t x = vm.host->next_random();
  uint64_t offset = size == 0 ? x : x % size;
  return int64_t(uint64_t(lo) + offset);
}

// splitmix64's finaliser: spreads a seed's bits over the whole state.
uint64_t mix_seed(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::expected<int64_t, Value> int_at(Vm& vm, std::span<const Value> args, size_t i, std::string_view fn,
                                     std::string_view label) {
  std::expected<Value, Value> v = required_arg(vm, args, i, fn);
  if (!v) return std::unexpected(v.error());
  return vm.expect_int(*v, label);
}

VmResult r_random(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  return VmResult::ok(Value::number(unit_draw(vm)));
}

VmResult r_randint(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<int64_t, Value> a = int_at(vm, args, 0, "randint", "a");
  if (!a) return err(a.error());
  std::expected<int64_t, Value> b = int_at(vm, args, 1, "randint", "b");
  if (!b) return err(b.error());
  if (*b < *a) return err(vm.new_error(ExceptionClass::value_error, "empty range for randint"));
  return VmResult::ok(vm.new_int(draw_in_range(vm, *a, uint64_t(*b) - uint64_t(*a) + 1)));
}

VmResult r_randrange(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<int64_t, Value> first = int_at(vm, args, 0, "randrange", "start");
  if (!first) return err(first.error());
  int64_t start = 0, stop = *first;
  if (args.size() >= 2) {
    std::expected<int64_t, Value> second = vm.expect_int(args[1], "stop");
    if (!second) return err(second.error());
    start = *first;
    stop = *second;
  }
  if (start >= stop) return err(vm.new_error(ExceptionClass::value_error, "empty range for randrange()"));
  return VmResult::ok(vm.new_int(draw_in_range(vm, start, uint64_t(stop) - uint64_t(start))));
}

VmResult r_choice(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> seq = required_arg(vm, args, 0, "choice");
  if (!seq) return err(seq.error());
  VmResult items = vm.collect_iterable(*seq);
  if (items.is_err()) return items;
  const SeqItems v = vm.heap.get(items.value).items();
  if (v.empty()) return err(vm.new_error(ExceptionClass::index_error, "Cannot choose from an empty sequence"));
  return VmResult::ok(v[vm.host->next_random() % v.size()]);
}

VmResult r_shuffle(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<Value, Value> x = required_arg(vm, args, 0, "shuffle");
  if (!x) return err(x.error());
  VmResult items = vm.collect_iterable(*x);
  if (items.is_err()) return items;
  std::vector<Value>& v = vm.heap.get_mut(items.value).list_items();
  for (size_t i = v.size(); i >= 2; --i) std::swap(v[i - 1], v[vm.host->next_random() % i]);
  // Only a list takes the shuffled order; any other value's copy is dropped.
  if (vm.heap.is_kind(*x, ObjectKind::List)) vm.heap.get_mut(*x).list_items() = std::move(v);
  return VmResult::ok(kNone);
}

VmResult r_uniform(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  std::expected<double, Value> a = float_arg(vm, args, 0, "uniform");
  if (!a) return err(a.error());
  std::expected<double, Value> b = float_arg(vm, args, 1, "uniform");
  if (!b) return err(b.error());
  return VmResult::ok(Value::number((*b - *a) * unit_draw(vm) + *a));
}

VmResult r_seed(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  Value x = args.empty() ? kNone : args[0];
  if (x.is_none()) {
    vm.host->seed_random(std::nullopt);
    return VmResult::ok(kNone);
  }
  uint64_t seed;
  if (std::optional<int64_t> i = vm.as_i64(x)) {
    seed = uint64_t(*i);
  } else if (x.is_double()) {
    seed = std::bit_cast<uint64_t>(x.as_double());
  } else if (std::optional<std::string_view> s = vm.heap.as_str(x)) {
    seed = fnv1a(*s);
  } else if (vm.heap.is_kind(x, ObjectKind::Bytes) || vm.heap.is_kind(x, ObjectKind::ByteArray)) {
    const std::vector<uint8_t>& b = vm.heap.get(x).bytes();
    seed = fnv1a(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  } else {
    return err(vm.new_error(ExceptionClass::type_error,
                            "The only supported seed types are: None,\nint, float, str, bytes, and bytearray."));
  }
  vm.host->seed_random(mix_seed(seed));
  return VmResult::ok(kNone);
}

}  // namespace

VmResult init_random_module(Vm& vm) {
  Value m = new_native_module(vm, "random");
  TempRoots roots(vm.temp_roots);
  roots.push(m);
  add_module_function(vm, m, "random", r_random);
  add_module_function(vm, m, "randint", r_randint);
  add_module_function(vm, m, "randrange", r_randrange);
  add_module_function(vm, m, "choice", r_choice);
  add_module_function(vm, m, "shuffle", r_shuffle);
  add_module_function(vm, m, "uniform", r_uniform);
  add_module_function(vm, m, "seed", r_seed);
  return VmResult::ok(m);
}

}  // namespace tessaran
