// Vm::interrupt from another thread: code that never yields gets
// TimeoutError at its next backward jump or call, a handler in the script
// can catch it, and the runtime runs on afterwards with nothing pending.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "compile/lib.h"
#include "lib/modules/runtime.h"
#include "tests/unit/vm/test_host.h"

namespace tessaran {
namespace {

struct Case {
  const char* what;  // also the test's name, spaces as underscores
  const char* source;
  const char* want;  // the error's text, or the value of `out` when caught
};

const Case kCases[] = {
    {"a bare loop", "n = 0\nwhile True:\n    n += 1\n", "TimeoutError: stop"},
    {"a loop of calls", "def f(x):\n    return x + 1\nn = 0\nwhile True:\n    n = f(n)\n", "TimeoutError: stop"},
    {"a loop of natives", "xs = []\nwhile True:\n    xs.append(len(xs))\n    xs.clear()\n", "TimeoutError: stop"},
    {"a for loop over an endless iterator", "for x in iter(int, 1):\n    pass\n", "TimeoutError: stop"},
    {"caught in the script",
     "def spin():\n    while True:\n        pass\ntry:\n    spin()\nexcept TimeoutError as e:\n    out = 'caught ' + str(e)\n",
     "caught stop"},
};

class Interrupt : public ::testing::TestWithParam<Case> {};

TEST_P(Interrupt, RaisesTimeoutErrorAndLeavesNothingPending) {
  const Case& c = GetParam();
  auto vm = testing::make_vm();
  compile::install_compiler(*vm);
  vm->interrupt_message = "stop";
  auto code = compile::compile_source(*vm, c.source, "t.py");
  ASSERT_TRUE(code) << code.error();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    vm->interrupt();
  });
  VmResult r = vm->run_main(*code, "t.py");
  stopper.join();
  std::string got;
  if (r.is_err()) {
    got = vm->format_exception(r.value);
    got = got.substr(got.rfind('\n', got.size() - 2) + 1);
    if (!got.empty() && got.back() == '\n') got.pop_back();
  } else {
    Value main = vm->dict_value_text(vm->sys_modules, "__main__");
    got = std::string(vm->heap.as_str(vm->dict_value_text(vm->module_dict(main), "out")).value_or("?"));
  }
  EXPECT_EQ(got, c.want) << c.what;
  // Nothing is left for the next run: a loop that ends runs to its end.
  auto after = compile::compile_source(*vm, "t = 0\nfor i in range(100000):\n    t += i\n", "u.py");
  ASSERT_TRUE(after);
  EXPECT_TRUE(vm->run_main(*after, "u.py").is_ok()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Shapes, Interrupt, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = info.param.what;
                           for (char& c : name)
                             if (c == ' ') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tessaran
