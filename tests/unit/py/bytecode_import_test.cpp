// Import from host bytecode: images made by the writer are loaded before the
// registry and the module sources are asked; refused images name the loader's
// reason.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/modules/runtime.h"
#include "tests/unit/py/image_host.h"

namespace tessaran {
namespace {

class BytecodeHost : public testing::ImageHost {
 public:
  std::vector<std::string> sources_asked;
  std::optional<ModuleSource> find_module_source(std::string_view name) override {
    sources_asked.emplace_back(name);
    return std::nullopt;
  }
};

struct BytecodeImport : ::testing::Test {
  BytecodeHost* host = nullptr;
  std::unique_ptr<Vm> vm;

  void SetUp() override {
    auto h = std::make_unique<BytecodeHost>();
    host = h.get();
    vm = Vm::create(std::move(h), install_runtime);
    compile::install_compiler(*vm);
  }
  std::vector<uint8_t> image(const char* source, const char* file) { return testing::compile_image(*vm, source, file); }
  Value global(Value module, std::string_view name) { return vm->dict_value_text(vm->module_dict(module), name); }
  std::string text(Value v) { return std::string(vm->heap.as_str(v).value_or("<not a str>")); }
};

TEST_F(BytecodeImport, PackageAndSubmoduleFromImages) {
  host->images["pkg"] = image("'''the doc'''\nv = 1\n", "lib/pkg/__init__.py");
  host->images["pkg.mod"] = image("from . import sibling\nw = sibling.s + 1\n", "lib/pkg/mod.py");
  host->images["pkg.sibling"] = image("s = 41\n", "lib/pkg/sibling.py");
  VmResult r = vm->import_module("pkg.mod");
  ASSERT_TRUE(r.is_ok()) << vm->format_exception(r.value);
  EXPECT_TRUE(host->sources_asked.empty());
  Value pkg = vm->dict_value_text(vm->sys_modules, "pkg");
  EXPECT_EQ(global(r.value, "w"), Value::small_int(42));
  EXPECT_EQ(global(pkg, "mod"), r.value);
  // the file name comes from the code object; __init__.py makes a package
  EXPECT_EQ(text(global(pkg, "__file__")), "lib/pkg/__init__.py");
  EXPECT_EQ(text(global(pkg, "__package__")), "pkg");
  EXPECT_EQ(text(global(r.value, "__package__")), "pkg");
  auto path = vm->heap.get(global(pkg, "__path__")).items();
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(text(path[0]), "lib/pkg");
  EXPECT_TRUE(global(r.value, "__path__").is_undef());
  EXPECT_EQ(text(global(pkg, "__doc__")), "the doc");
}

// Bytecode comes before the registry: an image named sys replaces the
// native module.
TEST_F(BytecodeImport, ImageWinsOverRegistry) {
  host->images["sys"] = image("mine = True\n", "sys.py");
  VmResult r = vm->import_module("sys");
  ASSERT_TRUE(r.is_ok()) << vm->format_exception(r.value);
  EXPECT_EQ(global(r.value, "mine"), kTrue);
  EXPECT_TRUE(global(r.value, "modules").is_undef());
}

TEST_F(BytecodeImport, RefusedImages) {
  std::vector<uint8_t> good = image("x = 1\n", "m.py");
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {{'N', 'O', 'P', 'E', 0}, "bad bytecode for 'm': not tessaran bytecode (TBC2)"},
      {cut, nullptr},  // some loader text; the prefix is checked
  };
  for (const Case& c : cases) {
    SetUp();
    host->images["m"] = c.bytes;
    VmResult r = vm->import_module("m");
    ASSERT_TRUE(r.is_err());
    EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::module_not_found_error)));
    std::string msg = testing::message_of(*vm, r.value);
    if (c.message)
      EXPECT_EQ(msg, c.message);
    else
      EXPECT_TRUE(msg.starts_with("bad bytecode for 'm': ")) << msg;
    EXPECT_TRUE(vm->dict_value_text(vm->sys_modules, "m").is_undef());
    // the sources are not asked once the host has bytes
    EXPECT_TRUE(host->sources_asked.empty());
  }
}

}  // namespace
}  // namespace tessaran
