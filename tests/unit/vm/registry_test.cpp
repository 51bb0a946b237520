// The module registry, native-module filling, the embedded-module table the
// build generates (checked byte for byte against a fixture folder), and the
// loader's paths through stand-in compilers.
#include "lib/modules/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "builder.h"
#include "lib/builtins/native_fn.h"
#include "test_host.h"

namespace tessaran {

// Declared in tessaran itself, above the unnamed namespace: inside that namespace the declaration
// would name a separate object local to this file, and the link to the generated table would fail.
extern const std::span<const EmbeddedModule> kFixtureModules;

namespace {

using testing::make_vm;

// Takes plain str values as well as exceptions: the tests pass it a module's __name__ and the pkg
// variable in the same way as an error.
std::string text_of(Vm& vm, Value v) { return testing::message_of(vm, v); }

TEST(Registry, GeneratedTableHoldsEachFileByteForByteInLibraryOrder) {
  std::vector<std::string> names;
  for (const EmbeddedModule& m : kFixtureModules) {
    names.emplace_back(m.name);
    // A dotted module name is used as it stands for the file name, so html.parser is read from
    // html.parser.py in the fixture folder, not from html/parser.py. Binary mode keeps line
    // endings untranslated, which a byte-for-byte comparison needs.
    std::ifstream in(std::string(TESSARAN_EMBED_FIXTURE) + "/" + std::string(m.name) + ".py", std::ios::binary);
    std::ostringstream buf;
    buf << in.rdbuf();
    EXPECT_EQ(m.source, buf.str()) << m.name;
  }
  // The library's fixed order first (html before html.parser), then the rest by name.
  EXPECT_EQ(names, (std::vector<std::string>{"html", "html.parser", "aaa.empty", "zeta"}));
  EXPECT_NE(find_embedded_module(kFixtureModules, "html.parser"), nullptr);
  // Lookup goes by the whole name: neither a prefix such as "html.pars" nor the last part,
  // "parser", may find html.parser.
  EXPECT_EQ(find_embedded_module(kFixtureModules, "html.pars"), nullptr);
  EXPECT_EQ(find_embedded_module(kFixtureModules, "parser"), nullptr);
}

TEST(Registry, InstallRegistersSysAndEveryEmbeddedModule) {
  auto vm = make_vm();
  ASSERT_TRUE(vm->modules.contains("sys"));
  EXPECT_EQ(vm->modules.at("sys"), init_sys_module);
  // All embedded modules share one init function, which gets just the Vm. It learns which module
  // to load from vm.initialising_module, as the loader error test below shows.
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
  // A count, not an iterator, is kept because adding roots may reallocate the vector. The searches
  // below start at this offset, so they accept only roots added after the module was made.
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
  // Both names were registered with native_noop, so differing bits show that an object is made per
  // registration and not shared per native function.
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
};
Seen seen;

std::expected<std::shared_ptr<CodeObject>, std::string> refusing_compiler(Vm&, std::string_view source,
                                                                          std::string_view file_name) {
  seen.source = source;
  seen.file_name = file_name;
  // The file name is worked into the message so that the test can see both directions at once:
  // what the loader passed in, and that the text comes back unchanged as the exception's message.
  return std::unexpected(std::string("invalid syntax (") + std::string(file_name) + ", line 1)");
}

// Compiles any source to: probe(); pkg = __package__; [no_such_name;]
// defined = 1; return None. The middle load (a NameError) is there when the
// source says "raise".
std::expected<std::shared_ptr<CodeObject>, std::string> accepting_compiler(Vm& vm, std::string_view source,
                                                                           std::string_view file_name) {
  seen.source = source;
  seen.file_name = file_name;
  test::CodeSpec c;
  c.filename = std::string(file_name);
  c.line(1);
  // The module doesn't define probe; the name is found in the builtins, where the test puts it
  // before loading.
  c.emit(Opcode::LoadName, c.name_index("probe"));
  c.emit(Opcode::Call, 0);
  c.emit(Opcode::PopTop);
  // Copying __package__ while the module runs shows that the loader sets it before execution;
  // reading it from the dict afterwards would not.
  c.emit(Opcode::LoadName, c.name_index("__package__"));
  c.emit(Opcode::StoreName, c.name_index("pkg"));
  // The source is a switch and isn't parsed: exactly "raise" adds the failing load, and other
  // text, such as "x = 1\n", gives the plain program.
  if (source == "raise") {
    c.emit(Opcode::LoadName, c.name_index("no_such_name"));
    c.emit(Opcode::PopTop);
  }
  // Comes after the possible NameError, so finding "defined" in the module's dict means the code
  // got past that point.
  c.emit(Opcode::LoadConst, c.konst(test::ConstSpec::integer(1)));
  c.emit(Opcode::StoreName, c.name_index("defined"));
  c.emit(Opcode::LoadConst, c.konst(test::ConstSpec::none()));
  c.emit(Opcode::ReturnValue);
  return test::build_code(vm, c);
}

// Called by the module's code: is the module already in sys.modules?
std::string probe_expects;
VmResult probe(Vm& vm, std::span<const Value>, std::span<const KwArg>) {
  // The compiled call passes no arguments, so the name to look for arrives through probe_expects,
  // which must be set before each load.
  seen.in_sys_modules = vm.dict_get_text(vm.sys_modules, probe_expects).has_value();
  return VmResult::ok(kNone);
}

TEST(Registry, EmbeddedLoaderErrorPaths) {
  auto vm = make_vm();
  const EmbeddedModule* m = find_embedded_module(kFixtureModules, "html.parser");
  ASSERT_NE(m, nullptr);

  // Has to come before a compiler_hook is set, since this checks the message given when there is
  // none.
  VmResult r = load_embedded_source(*vm, m->name, m->source);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "No compiler to load 'html.parser'");

  vm->compiler_hook = refusing_compiler;
  r = load_embedded_source(*vm, m->name, m->source);
  ASSERT_TRUE(r.is_err());
  EXPECT_EQ(text_of(*vm, r.value), "invalid syntax (<tessaran:html.parser>, line 1)");
  EXPECT_EQ(seen.file_name, "<tessaran:html.parser>");
  EXPECT_EQ(seen.source, m->source);
  // A compile error must leave no entry behind, or a later import would find a module that was not
  // loaded.
  EXPECT_FALSE(vm->dict_get_text(vm->sys_modules, "html.parser").has_value());

  // Through the registry's init: the pending name is taken out.
  vm->initialising_module = "no.such.module";
  // The pending name must be consumed on failure too; left in place, it could be taken for the
  // module of a later load.
  r = load_embedded_module(*vm);
  ASSERT_TRUE(r.is_err());
  EXPECT_FALSE(vm->initialising_module.has_value());
  EXPECT_EQ(text_of(*vm, r.value), "No module named 'no.such.module'");
}

TEST(Registry, EmbeddedLoaderRunsTheModuleEnteredFirstAndRemovesItOnError) {
  auto vm = test::make_vm();
  vm->compiler_hook = accepting_compiler;
  vm->dict_set(vm->builtins, vm->intern("probe"), vm->new_builtin_function("probe", probe));
  struct Case {
    const char* name;
    const char* package;
  };
  // __package__ is the part before the dot, "html" for html.parser, and the empty string for the
  // top-level zeta.
  for (Case c : {Case{"html.parser", "html"}, Case{"zeta", ""}}) {
    SCOPED_TRACE(c.name);
    seen = Seen{};
    probe_expects = c.name;
    VmResult r = load_embedded_source(*vm, c.name, "x = 1\n");
    ASSERT_TRUE(r.is_ok()) << vm->format_exception(r.value);
    EXPECT_TRUE(seen.in_sys_modules);
    EXPECT_EQ(seen.file_name, std::string("<tessaran:") + c.name + ">");
    Value g = vm->module_dict(r.value);
    EXPECT_EQ(text_of(*vm, *vm->dict_get(g, vm->names.name)), c.name);
    EXPECT_EQ(text_of(*vm, *vm->dict_get(g, vm->intern("pkg"))), c.package);
    // __doc__ must exist and hold None, while __file__ on the next line must be absent altogether.
    EXPECT_TRUE(vm->dict_get(g, vm->names.doc)->is_none());
    EXPECT_FALSE(vm->dict_get(g, vm->names.file).has_value());
    EXPECT_TRUE(vm->dict_get(g, vm->intern("defined")).has_value());
    // Equal bits mean that sys.modules holds the very module object the loader returned, not a
    // copy.
    EXPECT_EQ(vm->dict_get_text(vm->sys_modules, c.name)->bits(), r.value.bits());
  }

  // Top-level code that raises: the exception propagates and the half-made
  // module leaves sys.modules again.
  seen = Seen{};
  probe_expects = "aaa.empty";
  VmResult r = load_embedded_source(*vm, "aaa.empty", "raise");
  ASSERT_TRUE(r.is_err());
  // Together with the absence checked below, this shows that the entry was made before the code
  // ran and then removed, not that it was missing throughout.
  EXPECT_TRUE(seen.in_sys_modules);
  EXPECT_TRUE(vm->exception_matches(r.value, vm->exc_class(ExceptionClass::name_error)));
  EXPECT_FALSE(vm->dict_get_text(vm->sys_modules, "aaa.empty").has_value());
}

}  // namespace
}  // namespace tessaran
