// The module registry, native-module filling, the embedded-module table the
// build generates (checked byte for byte against a fixture folder), and the
// loader's paths through stand-in compiler and run hooks.
#include "vm/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "test_host.h"
#include "vm/native_fn.h"

namespace tessaran {

extern const std::span<const EmbeddedModule> kFixtureModules;

namespace {

using testing::make_vm;

std::string text_of(Vm& vm, Value v) { return std::string(vm.heap.as_str(v).value_or("<not a str>")); }

TEST(Registry, GeneratedTableHoldsEachFileByteForByteInLibraryOrder) {
  std::vector<std::string> names;
  for (const EmbeddedModule& m : kFixtureModules) {
    names.emplace_back(m.name);
    std::ifstream in(std::string(TESSARAN_EMBED_FIXTURE) + "/" + std::string(m.name) + ".py", std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    EXPECT_EQ(m.source, buf.str()) << m.name;
  }
  // The library's fixed order first (html before html.parser), then the rest by name.
  EXPECT_EQ(names, (std::vector<std::string>{"html", "html.parser", "aaa.empty", "zeta"}));
  EXPECT_NE(find_embedded_module(kFixtureModules, "html.parser"), nullptr);
  EXPECT_EQ(find_embedded_module(kFixtureModules, "html.pars"), nullptr);
  EXPECT_EQ(find_embedded_module(kFixtureModules, "parser"), nullptr);
}

TEST(Registry, InstallRegistersSysAndEveryEmbeddedModule) {
  auto vm = make_vm();
  ASSERT_TRUE(vm->modules.contains("sys"));
  EXPECT_EQ(vm->modules.at("sys"), init_sys_module);
  for (const EmbeddedModule& m : EMBEDDED_MODULES) EXPECT_EQ(vm->modules.at(std::string(m.name)), load_embedded_module);
  // Nothing is imported at construction.
  EXPECT_FALSE(vm->dict_get_text(vm->sys_modules, "sys").has_value());

  register_module(vm->modules, "_host", init_sys_module);
  register_module(vm->modules, "_host", load_embedded_module);  // replaces
  EXPECT_EQ(vm->modules.at("_host"), load_embedded_module);
}

TEST(Registry, NativeModuleFunctionsAreRootedAndStoredByInternedName) {
  auto vm = make_vm();
  Value m = new_native_module(*vm, "demo");
  size_t roots = vm->heap.permanent_roots.size();
  add_module_function(*vm, m, "nothing", native_noop);
  add_module_function(*vm, m, "also_nothing", native_noop);
  add_module_value(*vm, m, "answer", Value::small_int(42));
  Value g = vm->module_dict(m);
  std::optional<Value> f = vm->dict_get(g, vm->intern("nothing"));
  ASSERT_TRUE(f);
  const HeapObject& obj = vm->heap.get(*f);
  ASSERT_TRUE(obj.is(ObjectKind::BuiltinFunction));
  EXPECT_EQ(obj.native().name_view(), "nothing");
  EXPECT_EQ(obj.native().fn, native_noop);
  // One function object per name, each on the permanent roots.
  std::optional<Value> f2 = vm->dict_get(g, vm->intern("also_nothing"));
  ASSERT_TRUE(f2);
  EXPECT_NE(f->bits(), f2->bits());
  const auto& pr = vm->heap.permanent_roots;
  EXPECT_NE(std::find(pr.begin() + roots, pr.end(), *f), pr.end());
  EXPECT_NE(std::find(pr.begin() + roots, pr.end(), *f2), pr.end());
  EXPECT_EQ(vm->dict_get(g, vm->intern("answer"))->bits(), Value::small_int(42).bits());
  EXPECT_EQ(text_of(*vm, *vm->dict_get(g, vm->names.name)), "demo");
}

// Stand-ins for the compiler and the interpreter, recording what they saw.
struct Seen {
  std::string source, file_name;
  bool in_sys_modules = false;
  std::string package;
  Value globals, locals;
  bool fail = false;
};
Seen seen;

std::expected<std::shared_ptr<CodeObject>, std::string> refusing_compiler(Vm&, std::string_view source,
                                                                          std::string_view file_name) {
  seen.source = source;
  seen.file_name = file_name;
  return std::unexpected(std::string("invalid syntax (") + std::string(file_name) + ", line 1)");
}

std::expected<std::shared_ptr<CodeObject>, std::string> accepting_compiler(Vm&, std::string_view source,
                                                                           std::string_view file_name) {
  seen.source = source;
  seen.file_name = file_name;
  return std::shared_ptr<CodeObject>();
}

VmResult recording_run(Vm& vm, const std::shared_ptr<CodeObject>&, Value globals, Value locals) {
  seen.globals = globals;
  seen.locals = locals;
  std::optional<Value> name = vm.dict_get(globals, vm.names.name);
  seen.in_sys_modules = name && vm.dict_get(vm.sys_modules, *name).has_value();
  seen.package = text_of(vm, vm.dict_get(globals, vm.names.package).value_or(kNone));
  if (seen.fail) return VmResult::err(vm.new_error(ExceptionClass::value_error, "top level raised"));
  vm.dict_set(globals, vm.intern("defined"), Value::small_int(1));
  return VmResult::ok(kNone);
}

TEST(Registry, EmbeddedLoaderErrorPaths) {
  auto vm = make_vm();
  const EmbeddedModule* m = find_embedded_module(kFixtureModules, "html.parser");
  ASSERT_NE(m, nullptr);

  VmResult r = load_embedded_source(*vm, m->name, m->source);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "No compiler to load 'html.parser'");

  vm->compiler_hook = refusing_compiler;
  r = load_embedded_source(*vm, m->name, m->source);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "invalid syntax (<tessaran:html.parser>, line 1)");
  EXPECT_EQ(seen.file_name, "<tessaran:html.parser>");
  EXPECT_EQ(seen.source, m->source);
  EXPECT_FALSE(vm->dict_get_text(vm->sys_modules, "html.parser").has_value());

  // Through the registry's init: the pending name is taken out.
  vm->initialising_module = "no.such.module";
  r = load_embedded_module(*vm);
  ASSERT_TRUE(r.is_err());
  EXPECT_FALSE(vm->initialising_module.has_value());
  EXPECT_EQ(text_of(*vm, r.value), "No module named 'no.such.module'");
}

TEST(Registry, EmbeddedLoaderRunsTheModuleEnteredFirstAndRemovesItOnError) {
  auto vm = make_vm();
  vm->compiler_hook = accepting_compiler;
  const EmbeddedModule* m = find_embedded_module(kFixtureModules, "html.parser");

  VmResult r = load_embedded_source(*vm, m->name, m->source);  // no interpreter yet
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "no interpreter to run 'html.parser'");
  EXPECT_FALSE(vm->dict_get_text(vm->sys_modules, "html.parser").has_value());

  vm->hooks.run_code = recording_run;
  struct Case {
    const char* name;
    const char* package;
  };
  for (Case c : {Case{"html.parser", "html"}, Case{"zeta", ""}}) {
    SCOPED_TRACE(c.name);
    seen = Seen{};
    r = load_embedded_source(*vm, c.name, "x = 1\n");
    ASSERT_TRUE(r.is_ok());
    EXPECT_TRUE(seen.in_sys_modules);
    EXPECT_EQ(seen.package, c.package);
    EXPECT_EQ(seen.globals.bits(), seen.locals.bits());
    Value g = vm->module_dict(r.value);
    EXPECT_EQ(g.bits(), seen.globals.bits());
    EXPECT_EQ(text_of(*vm, *vm->dict_get(g, vm->names.name)), c.name);
    EXPECT_TRUE(vm->dict_get(g, vm->names.doc)->is_none());
    EXPECT_FALSE(vm->dict_get(g, vm->names.file).has_value());
    EXPECT_TRUE(vm->dict_get(g, vm->intern("defined")).has_value());
    EXPECT_EQ(vm->dict_get_text(vm->sys_modules, c.name)->bits(), r.value.bits());
  }

  seen = Seen{};
  seen.fail = true;
  r = load_embedded_source(*vm, "aaa.empty", "");
  ASSERT_TRUE(r.is_err());
  EXPECT_TRUE(seen.in_sys_modules);
  EXPECT_EQ(text_of(*vm, r.value), "top level raised");
  EXPECT_FALSE(vm->dict_get_text(vm->sys_modules, "aaa.empty").has_value());
}

}  // namespace
}  // namespace tessaran
