// _tessaran.run_module_as_main: a module's bytecode from the host runs as
// __main__ under the file name its code object records; missing and
// refused images are ModuleNotFoundErrors, and what the code raises comes
// out unchanged.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/modules/runtime.h"
#include "tests/unit/py/image_host.h"

namespace tessaran {
namespace {

struct RunAsMain : ::testing::Test {
  testing::ImageHost* host = nullptr;
  std::unique_ptr<Vm> vm;

  void SetUp() override {
    auto h = std::make_unique<testing::ImageHost>();
    host = h.get();
    vm = Vm::create(std::move(h), install_runtime);
    compile::install_compiler(*vm);
  }
  std::vector<uint8_t> image(const char* source, const char* file) { return testing::compile_image(*vm, source, file); }
  VmResult run(std::string_view name) {
    VmResult m = vm->import_module("_tessaran");
    EXPECT_TRUE(m.is_ok());
    Value fn = vm->dict_value_text(vm->module_dict(m.value), "run_module_as_main");
    Value arg = vm->new_str(name);
    return vm->call(fn, std::span<const Value>(&arg, 1), {});
  }
  std::string text(Value v) { return std::string(vm->heap.as_str(v).value_or("<not a str>")); }
};

TEST_F(RunAsMain, ImageRunsAsMainModule) {
  host->images["app"] = image("'''app doc'''\nimport sys\nseen = __name__\nsame = sys.modules['__main__'].seen\n",
                              "apps/app.py");
  VmResult r = run("app");
  ASSERT_TRUE(r.is_ok()) << vm->format_exception(r.value);
  EXPECT_TRUE(r.value.is_none());
  Value main = vm->module_dict(vm->dict_value_text(vm->sys_modules, "__main__"));
  EXPECT_EQ(text(vm->dict_value_text(main, "seen")), "__main__");
  EXPECT_EQ(text(vm->dict_value_text(main, "same")), "__main__");
  EXPECT_EQ(text(vm->dict_value_text(main, "__file__")), "apps/app.py");
  EXPECT_EQ(text(vm->dict_value_text(main, "__doc__")), "app doc");
  // Only bytecode is looked for: app is not imported under its own name.
  EXPECT_TRUE(vm->dict_value_text(vm->sys_modules, "app").is_undef());
}

TEST_F(RunAsMain, RefusalsAndRaisedExceptions) {
  host->images["bad"] = {'n', 'o', 'p', 'e'};
  host->images["short"] = image("x = 1\n", "short.py");
  host->images["short"].resize(10);
  host->images["boom"] = image("raise KeyError('inside')\n", "boom.py");
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"missing", "No module named 'missing'"},
      {"bad", "bad bytecode for 'bad': not tessaran bytecode (TBC2)"},
      {"short", "bad bytecode for 'short': truncated bytecode"},
  };
  for (const Case& c : cases) {
    VmResult r = run(c.name);
    ASSERT_TRUE(r.is_err()) << c.name;
    EXPECT_EQ(vm->type_of(r.value), vm->exception_class(ExceptionClass::module_not_found_error)) << c.name;
    EXPECT_EQ(testing::message_of(*vm, r.value), c.message);
  }
  VmResult r = run("boom");
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(vm->type_of(r.value), vm->exception_class(ExceptionClass::key_error));
  EXPECT_NE(vm->format_exception(r.value).find("boom.py"), std::string::npos);
}

}  // namespace
}  // namespace tessaran
