// Module import through a host that serves sources from a table, with the
// compiler installed.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compile/lib.h"
#include "lib/modules/runtime.h"
#include "tests/unit/vm/test_host.h"

namespace tessaran::compile {
namespace {

// Runs Vm::import_module against module sources held in memory. Importer moves a table of names
// and sources into a SourceHost, gives that host to Vm::create and keeps a raw pointer, so a test
// can later read which names the VM asked for. Each test imports a dotted name, then looks at the
// returned VmResult, the cache in vm->sys_modules and the globals in the module dictionaries.
class SourceHost : public testing::TestHost {
 public:
  std::map<std::string, ModuleSource> files;
  std::vector<std::string> asked;
  std::optional<ModuleSource> find_module_source(std::string_view name) override {
    // Recorded before the search, so a name that is missing from the table still shows up in
    // asked.
    asked.emplace_back(name);
    auto it = files.find(std::string(name));
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

struct Importer {
  // Borrowed: ownership goes to Vm::create, so this pointer is good only as long as the VM keeps
  // its host.
  SourceHost* host;
  std::unique_ptr<Vm> vm;

  explicit Importer(std::map<std::string, ModuleSource> files, bool compiler = true) {
    auto h = std::make_unique<SourceHost>();
    h->files = std::move(files);
    // Must be read before the move below, which leaves h null.
    host = h.get();
    vm = Vm::create(std::move(h), install_runtime);
    if (compiler) install_compiler(*vm);
  }
  std::string text(Value v) { return std::string(vm->heap.get(v).str().view()); }
  Value cached(std::string_view name) { return vm->dict_value_text(vm->sys_modules, name); }
  Value global(Value module, std::string_view name) {
    return vm->dict_value_text(vm->module_dict(module), name);
  }
  // EXPECT_TRUE does not stop the test, so a value that is no exception yields "?" instead of
  // being read as one. The first argument has to be a string, since text() reads it as such.
  std::string error_text(const VmResult& r) {
    EXPECT_TRUE(r.is_err());
    if (!vm->heap.is_kind(r.value, ObjectKind::Exception)) return "?";
    const auto& args = vm->heap.get(r.value).exception()->args;
    return args.empty() ? "" : text(args[0]);
  }
};

TEST(Import, UnreadableFileIsReportedAsSuch) {
  // The fourth field carries the host's own complaint, which must reach the exception text
  // unchanged.
  Importer im({{"bad", {"/p/bad.py", "", false, "module file '/p/bad.py' is not valid UTF-8"}}});
  VmResult r = im.vm->import_module("bad");
  EXPECT_EQ(im.error_text(r), "module file '/p/bad.py' is not valid UTF-8");
  EXPECT_TRUE(im.vm->exception_matches(r.value, im.vm->exc_class(ExceptionClass::import_error)));
  // A file that was found but can't be read must stay distinct from a module that does not exist.
  EXPECT_FALSE(im.vm->exception_matches(r.value, im.vm->exc_class(ExceptionClass::module_not_found_error)));
  EXPECT_TRUE(im.cached("bad").is_undef());
}

TEST(Import, ParentsFirstAndBound) {
  Importer im({{"a", {"/p/a/__init__.py", "w = 1\n", true, {}}},
               {"a.b", {"/p/a/b/__init__.py", "import a\n", true, {}}},
               {"a.b.c", {"/p/a/b/c.py", "v = 7\n", false, {}}}});
  VmResult r = im.vm->import_module("a.b.c");
  ASSERT_TRUE(r.is_ok()) << im.error_text(r);
  // Three requests, one per dotted prefix. The "import a" inside a.b adds no fourth, because a is
  // already cached by then.
  EXPECT_EQ(im.host->asked, (std::vector<std::string>{"a", "a.b", "a.b.c"}));
  Value a = im.cached("a"), ab = im.cached("a.b"), abc = im.cached("a.b.c");
  EXPECT_EQ(r.value, abc);
  // A child is bound in its parent's dictionary under the last part of its name.
  EXPECT_EQ(im.global(a, "b"), ab);
  EXPECT_EQ(im.global(ab, "c"), abc);
  EXPECT_EQ(im.global(abc, "v"), Value::small_int(7));
  // packages get __path__ and __package__; a plain module only __package__
  EXPECT_EQ(im.text(im.global(abc, "__package__")), "a.b");
  EXPECT_EQ(im.text(im.global(ab, "__package__")), "a.b");
  EXPECT_TRUE(im.global(abc, "__path__").is_undef());
  auto path = im.vm->heap.get(im.global(ab, "__path__")).items();
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(im.text(path[0]), "/p/a/b");
  // a second import is the cached object, without asking the host
  im.host->asked.clear();
  ASSERT_TRUE(im.vm->import_module("a.b.c").is_ok());
  EXPECT_TRUE(im.host->asked.empty());
}

TEST(Import, Errors) {
  Importer im({{"a", {"a.py", "x = 1\n", false, {}}},
               {"bad", {"bad.py", "x = (\n", false, {}}},
               {"boom", {"boom.py", "import a\nraise ValueError('no')\n", false, {}}}});
  EXPECT_EQ(im.error_text(im.vm->import_module("a.b")), "No module named 'a.b'");
  EXPECT_EQ(im.error_text(im.vm->import_module("nope")), "No module named 'nope'");
  std::string syntax = im.error_text(im.vm->import_module("bad"));
  EXPECT_TRUE(syntax.ends_with("(bad.py, line 1)")) << syntax;
  EXPECT_EQ(im.error_text(im.vm->import_module("boom")), "no");
  // the failing module is gone, what it imported stays
  EXPECT_TRUE(im.cached("boom").is_undef());
  EXPECT_FALSE(im.cached("a").is_undef());
  // After clearing, the retry asks for boom alone: its cache entry was dropped, while a is still
  // cached.
  im.host->asked.clear();
  EXPECT_TRUE(im.vm->import_module("boom").is_err());
  EXPECT_EQ(im.host->asked, std::vector<std::string>{"boom"});

  // The source is in the table, so the suffix in the message comes from the absent compiler and
  // not from a failed lookup.
  Importer bare({{"m", {"m.py", "x = 1\n", false, {}}}}, false);
  EXPECT_EQ(bare.error_text(bare.vm->import_module("m")), "No module named 'm' (no compiler in this runtime)");
}

TEST(Import, SelfImportSeesPartialModule) {
  // The module has to be cached before its body runs. The inner import then returns the
  // half-filled module, where before is already 1.
  Importer im({{"s", {"s.py", "before = 1\nimport s\nseen = s.before\n", false, {}}}});
  VmResult r = im.vm->import_module("s");
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(im.global(r.value, "seen"), Value::small_int(1));
}

TEST(Import, FromImportAndRelative) {
  // Both relative forms run while pkg is still executing its own body, and the dot resolves to pkg
  // itself because the entry is marked as a package.
  Importer im({{"pkg", {"pkg/__init__.py", "from . import sub\nfrom .sub import val as v\n", true, {}}},
               {"pkg.sub", {"pkg/sub.py", "val = 5\n", false, {}}}});
  VmResult r = im.vm->import_module("pkg");
  ASSERT_TRUE(r.is_ok());
  EXPECT_EQ(im.global(r.value, "v"), Value::small_int(5));
  EXPECT_EQ(im.global(r.value, "sub"), im.cached("pkg.sub"));
}

}  // namespace
}  // namespace tessaran::compile
