// A native calling a plain Python function (map, filter, sorted, sum, max
// with a lambda) takes the collector's safe point once the callee's frame is
// pushed. Under stress every such call collects: the callee's arguments,
// closure cells and parameters moved into cells must survive it, and so must
// whatever the native holds (keys made so far, the items it collects).
#include <gtest/gtest.h>

#include <string>

#include "compile/lib.h"
#include "lib/modules/runtime.h"
#include "tests/unit/vm/test_host.h"

namespace tessaran {
namespace {

struct Case {
  const char* what;  // also the test's name, spaces as underscores
  const char* source;  // sets out
  const char* want;    // repr(out), as CPython prints it
};

const Case kCases[] = {
    {"sum over map", "out = sum(map(lambda x: x * 3000000000, range(60000)))", "5399910000000000000"},
    {"sorted key", "words = [str(i) * 2 for i in range(3000)]\nout = sorted(words, key=lambda w: w[::-1])[:4]",
     "['00', '10001000', '20002000', '100100']"},
    {"closure cell", "def mk(k):\n    return lambda x: x + k\nout = list(map(mk('s' * 3), [str(i) for i in range(3000)]))[-2:]",
     "['2998sss', '2999sss']"},
    {"parameter in a cell",
     "def f(x):\n    return (lambda: x + '!')()\nout = list(map(f, [str(i) * 3 for i in range(3000)]))[-2:]",
     "['299829982998!', '299929992999!']"},
    {"filter", "out = list(filter(lambda s: len(s) % 2, [str(i) + 'x' for i in range(3000)]))[-2:]",
     "['2998x', '2999x']"},
    {"max key", "out = max(('%d' % i for i in range(5000)), key=lambda s: s[::-1])", "'4999'"},
    {"list sort key", "xs = [(str(i), i) for i in range(3000)]\nxs.sort(key=lambda p: p[0][::-1])\nout = xs[:2]",
     "[('0', 0), ('1000', 1000)]"},
    {"dict of map", "out = sorted(dict(map(lambda i: (str(i), [i] * 2), range(3000))).items())[-1]",
     "('999', [999, 999])"},
};

std::string run_out(Vm& vm, const std::string& source) {
  auto code = compile::compile_source(vm, source + "\nout = repr(out)\n", "t.py");
  if (!code) return "compile error: " + code.error();
  VmResult r = vm.run_main(*code, "t.py");
  if (r.is_err()) return vm.format_exception(r.value);
  Value main = vm.dict_value_text(vm.sys_modules, "__main__");
  return std::string(vm.heap.as_str(vm.dict_value_text(vm.module_dict(main), "out")).value_or("?"));
}

class NativeSafePoint : public ::testing::TestWithParam<Case> {};

TEST_P(NativeSafePoint, SameResultWithACollectionAtEveryCall) {
  const Case& c = GetParam();
  for (bool stress : {false, true}) {
    auto vm = testing::make_vm();
    compile::install_compiler(*vm);
    vm->heap.set_stress(stress);
    EXPECT_EQ(run_out(*vm, c.source), c.want) << c.what << (stress ? " (stress)" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Natives, NativeSafePoint, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.what;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

// A lambda with no loop or call of its own, mapped by a native loop: its
// results are garbage once summed, and they are collected during the sum
// (at the usual threshold), not only after it.
TEST(NativeSafePointCount, CollectsWhileANativeLoopsOverALambda) {
  auto vm = testing::make_vm();
  compile::install_compiler(*vm);
  const char* source =
      "import gc\n"
      "gc.collect()\n"
      "before = gc.get_count()[1]\n"
      "total = sum(map(lambda x: x + 3000000000, range(100000)))\n"
      "out = (gc.get_count()[1] - before >= 3, total)\n";
  EXPECT_EQ(run_out(*vm, source), "(True, 300004999950000)");
}

}  // namespace
}  // namespace tessaran
