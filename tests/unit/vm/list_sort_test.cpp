// sort_list: stable in both directions on every length around the
// insertion-sort threshold, unchanged lists on failure, and memory safety
// when the key function empties the list and a collection runs meanwhile.
#include "lib/builtins/lib_list.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "test_host.h"

namespace tessaran {
namespace {

using testing::make_vm;
using testing::message_of;

// State of the native key functions below (a NativeFn carries none).
Value g_target;
int g_calls = 0;

VmResult key_mod5(Vm&, std::span<const Value> args, std::span<const KwArg>) {
  ++g_calls;
  return VmResult::ok(Value::small_int(args[0].as_small_int() % 5));
}

VmResult key_fails_third(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  if (++g_calls == 3) return VmResult::err(vm.new_error(ExceptionClass::key_error, "third"));
  return VmResult::ok(args[0]);
}

// Empties the list being sorted, fills it with fresh garbage, collects, and
// gives a fresh str key that only the sort keeps alive.
VmResult key_meddles(Vm& vm, std::span<const Value> args, std::span<const KwArg>) {
  ++g_calls;
  std::string text(vm.heap.as_str(args[0]).value_or("?"));
  std::vector<Value>& items = vm.heap.get_mut(g_target).list_items();
  items.clear();
  for (int i = 0; i < 3; ++i) items.push_back(vm.new_str("junk that is long enough"));
  Value key = vm.new_str(std::string(text.rbegin(), text.rend()) + " padding the key");
  vm.temp_roots.push_back(key);
  vm.collect_garbage();
  vm.temp_roots.pop_back();
  return VmResult::ok(key);
}

std::vector<int> small_ints(Vm& vm, Value list) {
  std::vector<int> out;
  for (Value v : vm.heap.get(list).items()) out.push_back(v.as_small_int());
  return out;
}

TEST(SortList, StableBothWaysAroundTheThreshold) {
  auto vm = make_vm();
  Value key = vm->new_builtin_function("key", key_mod5);
  vm->temp_roots.push_back(key);
  for (int n = 0; n <= 40; ++n) {
    for (bool reverse : {false, true}) {
      std::vector<int> input(static_cast<size_t>(n));
      // A scrambled order with many equal keys.
      for (int i = 0; i < n; ++i) input[size_t(i)] = (i * 7 + 3) % (n + 1);
      std::vector<Value> items;
      for (int x : input) items.push_back(Value::small_int(x));
      Value list = vm->new_list(items);
      vm->temp_roots.push_back(list);
      g_calls = 0;
      VmResult r = sort_list(*vm, list, key, reverse);
      ASSERT_FALSE(r.is_err());
      EXPECT_EQ(g_calls, n);
      std::vector<int> want = input;
      std::stable_sort(want.begin(), want.end(),
                       [&](int a, int b) { return reverse ? a % 5 > b % 5 : a % 5 < b % 5; });
      EXPECT_EQ(small_ints(*vm, list), want) << "n=" << n << " reverse=" << reverse;
      vm->temp_roots.pop_back();
    }
  }
}

TEST(SortList, KeyErrorLeavesTheListAsItWas) {
  auto vm = make_vm();
  Value key = vm->new_builtin_function("key", key_fails_third);
  vm->temp_roots.push_back(key);
  Value list = vm->new_list({Value::small_int(3), Value::small_int(1), Value::small_int(2), Value::small_int(0)});
  vm->temp_roots.push_back(list);
  g_calls = 0;
  VmResult r = sort_list(*vm, list, key, false);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(message_of(*vm, r.value), "third");
  EXPECT_EQ(g_calls, 3);
  EXPECT_EQ(small_ints(*vm, list), (std::vector<int>{3, 1, 2, 0}));
  EXPECT_EQ(vm->temp_roots.size(), 2u);  // every root of the sort released
}

TEST(SortList, RefusesNonLists) {
  auto vm = make_vm();
  Value tuple = vm->new_tuple({Value::small_int(2), Value::small_int(1)});
  VmResult r = sort_list(*vm, tuple, kNone, false);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(message_of(*vm, r.value), "sort on a non-list");
  EXPECT_EQ(message_of(*vm, sort_list(*vm, Value::small_int(1), kNone, true).value), "sort on a non-list");
}

TEST(SortList, KeyThatEmptiesTheListAndCollects) {
  auto vm = make_vm();
  Value key = vm->new_builtin_function("key", key_meddles);
  vm->temp_roots.push_back(key);
  std::vector<std::string> words;
  std::vector<Value> items;
  for (int i = 0; i < 20; ++i) {
    words.push_back(fmt::format("word number {:02d} {}", (i * 11) % 20, char('a' + i % 26)));
    items.push_back(vm->new_str(words.back()));
  }
  Value list = vm->new_list(items);
  vm->temp_roots.push_back(list);
  g_target = list;
  g_calls = 0;
  VmResult r = sort_list(*vm, list, key, false);
  ASSERT_FALSE(r.is_err());
  EXPECT_EQ(g_calls, 20);
  // The result is the original items ordered by their reversed text.
  std::vector<std::string> want = words;
  std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
    return std::string(a.rbegin(), a.rend()) < std::string(b.rbegin(), b.rend());
  });
  vm->collect_garbage();
  std::vector<std::string> got;
  for (Value v : vm->heap.get(list).items()) got.push_back(std::string(vm->heap.as_str(v).value_or("<freed>")));
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace tessaran
