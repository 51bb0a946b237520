// Scope analysis over small modules: bindings, cells, free variables, order.
#include "compile/symtable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile/parser.h"

namespace tessaran::compile {
namespace {

using Names = std::vector<std::string>;

// Parses small Python modules, runs SymbolTable over them and checks how names and scopes are
// resolved. build() returns the tree together with its table, and tests reach a scope through
// scope_named or by its index in scopes, where 0 is the module. The parameterized Bindings suite
// compares one name in one scope per case; the other tests look at cell and free variable lists,
// parameter slots, scope order and the generator and coroutine flags.
struct Built {
  ParseResult tree;
  SymbolTable table;
};

Built build(std::string_view src) {
  auto tree = parse_module(src);
  EXPECT_TRUE(tree.ok()) << tree.error.message;
  // EXPECT_TRUE only records the failure, and ASSERT_TRUE can't be used in a function that returns
  // a value. Aborting keeps the next line from using the body of a failed parse.
  if (!tree.ok()) std::abort();
  SymbolTable t = SymbolTable::build(tree.module->body);
  return Built{std::move(tree), std::move(t)};
}

// The first scope with this name, in creation order.
size_t scope_named(const SymbolTable& t, std::string_view name) {
  for (size_t i = 0; i < t.scopes.size(); ++i)
    if (t.scopes[i].name == name) return i;
  // A missing name fails the test but still returns index 0, the module scope, so callers can
  // index scopes with the result.
  ADD_FAILURE() << "no scope " << name;
  return 0;
}

// Turns a binding into text so that a failed comparison prints names instead of numbers. With no
// default label, compilers can warn when a new enumerator is not handled; "?" is left for values
// outside the enum.
const char* binding_text(Binding b) {
  switch (b) {
    case Binding::Local: return "Local";
    case Binding::Cell: return "Cell";
    case Binding::Free: return "Free";
    case Binding::Global: return "Global";
    case Binding::Name: return "Name";
  }
  return "?";
}

struct BindingCase {
  const char* source;
  const char* scope;
  // Passed to binding_of along with the scope index, and it matters when the scope has no entry
  // for the name: zz gives Name for a module but Global for a function.
  ScopeKind kind;
  const char* name;
  Binding expected;
};

class Bindings : public ::testing::TestWithParam<BindingCase> {};

TEST_P(Bindings, Resolve) {
  const BindingCase& c = GetParam();
  auto b = build(c.source);
  size_t s = scope_named(b.table, c.scope);
  EXPECT_STREQ(binding_text(b.table.binding_of(s, c.kind, c.name)), binding_text(c.expected))
      << c.source << "\nscope " << c.scope << " name " << c.name;
}

constexpr auto M = ScopeKind::Module;
constexpr auto C = ScopeKind::Class;
constexpr auto F = ScopeKind::Function;
constexpr auto Cm = ScopeKind::Comprehension;

// A variable read by an inner function is Cell in the scope that owns it and Free in the reader: x
// in f and g. If no enclosing function owns the name, even a nonlocal resolves to Global. The
// walrus y belongs to f, so f holds it as Cell and the comprehension sees it as Free; at module
// level the same pair is Name and Global. The name .0 is the comprehension's implicit argument,
// its outermost iterable. Deleting, augmenting or merely annotating a name, catching an exception
// under it or capturing it in a pattern makes it Local to the function.
INSTANTIATE_TEST_SUITE_P(
    Table, Bindings,
    ::testing::Values(
        BindingCase{"x = 1\nprint(x)\nimport os.path\n", "<module>", M, "x", Binding::Name},
        BindingCase{"import os.path\n", "<module>", M, "os", Binding::Name},
        BindingCase{"global g\ng = 1\n", "<module>", M, "g", Binding::Global},
        BindingCase{"def f(a):\n  b = a\n  return c\n", "f", F, "b", Binding::Local},
        BindingCase{"def f(a):\n  b = a\n  return c\n", "f", F, "a", Binding::Local},
        BindingCase{"def f(a):\n  b = a\n  return c\n", "f", F, "c", Binding::Global},
        BindingCase{"def f():\n  x = 1\n  def g():\n    return x\n", "f", F, "x", Binding::Cell},
        BindingCase{"def f():\n  x = 1\n  def g():\n    return x\n", "g", F, "x", Binding::Free},
        // class scopes are not searched by methods
        BindingCase{"class K:\n  y = 1\n  def m(self):\n    return y\n", "m", F, "y", Binding::Global},
        BindingCase{"class K:\n  y = 1\n", "K", C, "y", Binding::Name},
        // the class body's assignment writes f's cell
        BindingCase{"def f():\n  x = 1\n  class K:\n    x = 2\n    def m(self):\n      return x\n",
                    "K", C, "x", Binding::Free},
        BindingCase{"def f():\n  x = 1\n  class K:\n    x = 2\n    def m(self):\n      return x\n",
                    "m", F, "x", Binding::Free},
        BindingCase{"def f():\n  def g():\n    nonlocal x\n    x = 1\n", "g", F, "x", Binding::Global},
        BindingCase{"def f():\n  x = 1\n  def g():\n    nonlocal x\n    x = 2\n", "g", F, "x", Binding::Free},
        BindingCase{"def f():\n  x = 1\n  def g():\n    nonlocal x\n    x = 2\n", "f", F, "x", Binding::Cell},
        // a global declaration in g is replaced when h reaches past it
        BindingCase{"def f():\n  x = 1\n  def g():\n    global x\n    def h():\n      return x\n",
                    "h", F, "x", Binding::Free},
        BindingCase{"def f():\n  x = 1\n  def g():\n    global x\n    def h():\n      return x\n",
                    "g", F, "x", Binding::Free},
        BindingCase{"def f():\n  global x\n  x = 1\n", "f", F, "x", Binding::Global},
        // walrus in a comprehension binds in the enclosing function or module
        BindingCase{"def f(d):\n  [y := v for v in d]\n", "f", F, "y", Binding::Cell},
        BindingCase{"def f(d):\n  [y := v for v in d]\n", "<listcomp>", Cm, "y", Binding::Free},
        BindingCase{"[y := v for v in d]\n", "<module>", M, "y", Binding::Name},
        BindingCase{"[y := v for v in d]\n", "<listcomp>", Cm, "y", Binding::Global},
        BindingCase{"[v for v in d]\n", "<listcomp>", Cm, "v", Binding::Local},
        BindingCase{"[v for v in d]\n", "<listcomp>", Cm, ".0", Binding::Local},
        BindingCase{"[v for v in d]\n", "<module>", M, "d", Binding::Name},
        // no entry: Name in module and class units, Global elsewhere
        BindingCase{"pass\n", "<module>", M, "zz", Binding::Name},
        BindingCase{"def f(): pass\n", "f", F, "zz", Binding::Global},
        BindingCase{"class K:\n  def m(self):\n    return super().m()\n", "m", F, "__class__", Binding::Free},
        BindingCase{"class K:\n  __class__\n", "K", C, "__class__", Binding::Name},
        BindingCase{"def f(x):\n  del x\n", "f", F, "x", Binding::Local},
        BindingCase{"def f():\n  try: pass\n  except E as e: pass\n", "f", F, "e", Binding::Local},
        BindingCase{"def f(s):\n  match s:\n    case [a, *r] | {'k': a, **r}: pass\n", "f", F, "r",
                    Binding::Local},
        BindingCase{"def f():\n  n += 1\n", "f", F, "n", Binding::Local},
        BindingCase{"def f():\n  n: int\n", "f", F, "n", Binding::Local}));

TEST(SymbolTable, CellOrderFollowsCaptureOrder) {
  // f assigns a before b, but g captures b before h captures a, so the cell order is b, a.
  auto b = build("def f():\n  a = 1\n  b = 2\n  def g():\n    return b\n  def h():\n    return a\n");
  const Scope& f = b.table.scopes[scope_named(b.table, "f")];
  EXPECT_EQ(f.cellvars, (Names{"b", "a"}));
  EXPECT_EQ(b.table.scopes[scope_named(b.table, "g")].freevars, (Names{"b"}));
  EXPECT_EQ(b.table.scopes[scope_named(b.table, "h")].freevars, (Names{"a"}));
}

TEST(SymbolTable, ParametersInSlotOrder) {
  auto b = build("def f(a, /, b, *c, d, **e): pass\nlambda: 0\nlambda q, *, r=1: q\n");
  // Slots don't follow the source order: the keyword-only d comes before *c, and **e is last.
  EXPECT_EQ(b.table.scopes[scope_named(b.table, "f")].parameters, (Names{"a", "b", "d", "c", "e"}));
  // Indexed by number because both lambdas have the same name and scope_named would find just the
  // first. The module is 0, f is 1, and the lambdas are 2 and 3.
  EXPECT_EQ(b.table.scopes[2].parameters, Names{});
  EXPECT_EQ(b.table.scopes[3].parameters, (Names{"q", "r"}));
}

TEST(SymbolTable, ClassCell) {
  // A call to super() without arguments needs the hidden __class__ variable, so m and o capture
  // it. n passes its arguments explicitly and captures nothing.
  auto b = build(
      "class K:\n"
      "  def m(self):\n"
      "    return super().m()\n"
      "  def n(self):\n"
      "    return super(K, self).n()\n"
      "  def o(self):\n"
      "    return [super().o() for _ in ()]\n");
  const auto& t = b.table;
  EXPECT_EQ(t.scopes[scope_named(t, "K")].cellvars, Names{"__class__"});
  // K owns the cell but has no resolution entry for the name. A plain __class__ in a class body is
  // thus looked up as an ordinary Name, as the Bindings table also expects.
  EXPECT_TRUE(t.scopes[scope_named(t, "K")].resolution.find("__class__") ==
              t.scopes[scope_named(t, "K")].resolution.end());
  EXPECT_EQ(t.scopes[scope_named(t, "m")].freevars, Names{"__class__"});
  EXPECT_EQ(t.scopes[scope_named(t, "n")].freevars, Names{});
  // the comprehension reaches the cell through the method
  EXPECT_EQ(t.scopes[scope_named(t, "o")].freevars, Names{"__class__"});
  EXPECT_EQ(t.scopes[scope_named(t, "<listcomp>")].freevars, Names{"__class__"});
}

// Creation order is the order the code generator enters scopes in.
TEST(SymbolTable, CreationOrder) {
  struct Case {
    const char* source;
    std::vector<std::string> names;
  };
  // The order differs from the source in places. Function defaults and decorators come before the
  // function, but a class body comes before the lambda in its bases. The else block of a try comes
  // before its handlers, so e precedes h. A comprehension's outermost iterable belongs to the
  // enclosing scope and is visited first, which puts <genexpr> ahead of <listcomp>.
  const Case cases[] = {
      {"def f(x=lambda: 0):\n  pass\n", {"<module>", "<lambda>", "f"}},
      {"class K((lambda: object)()):\n  def m(self): pass\n", {"<module>", "K", "m", "<lambda>"}},
      {"try:\n  pass\nexcept E:\n  def h(): pass\nelse:\n  def e(): pass\nfinally:\n  def z(): pass\n",
       {"<module>", "e", "h", "z"}},
      {"[x for x in (y for y in a)]\n", {"<module>", "<genexpr>", "<listcomp>"}},
      {"{k: v for k, v in d}\n{s for s in d}\n", {"<module>", "<dictcomp>", "<setcomp>"}},
      {"@dec(lambda: 1)\ndef f(): pass\n", {"<module>", "<lambda>", "f"}},
  };
  for (const Case& c : cases) {
    auto b = build(c.source);
    std::vector<std::string> got;
    for (auto& s : b.table.scopes) got.push_back(s.name);
    EXPECT_EQ(got, c.names) << c.source;
  }
}

TEST(SymbolTable, GeneratorAndCoroutineFlags) {
  // w is a plain def whose only coroutine trait is its await, so the flag has to come from the
  // body as well as from async def.
  auto b = build(
      "def g():\n  yield 1\n"
      "async def a():\n  pass\n"
      "def w():\n  await x\n"
      "(v for v in d)\n"
      "async def o():\n  [[await z for z in q] for q in d]\n");
  const auto& t = b.table;
  EXPECT_TRUE(t.scopes[scope_named(t, "g")].is_generator);
  EXPECT_FALSE(t.scopes[scope_named(t, "g")].is_coroutine);
  EXPECT_TRUE(t.scopes[scope_named(t, "a")].is_coroutine);
  EXPECT_TRUE(t.scopes[scope_named(t, "w")].is_coroutine);
  EXPECT_TRUE(t.scopes[scope_named(t, "<genexpr>")].is_generator);
  // the inner comprehension's await makes the outer one a coroutine too
  size_t outer = scope_named(t, "<listcomp>");
  // Both comprehensions are called <listcomp>. The outer one is created first, so scope_named
  // returns it, and the inner one is reached through children, which holds indices into scopes.
  EXPECT_TRUE(t.scopes[outer].is_coroutine);
  EXPECT_TRUE(t.scopes[t.scopes[outer].children.at(0)].is_coroutine);
  // The coroutine flag must not spread from the functions up to the module.
  EXPECT_FALSE(t.scopes[0].is_coroutine);
}

TEST(SymbolTable, KindText) {
  // The formatter takes an optional kind and wraps a present value in Some(...), whereas
  // scope_kind_name below gives the bare name.
  EXPECT_EQ(scope_kind_fmt(ScopeKind::Comprehension), "Some(Comprehension)");
  EXPECT_EQ(scope_kind_fmt(std::nullopt), "None");
  EXPECT_STREQ(scope_kind_name(ScopeKind::Lambda), "Lambda");
}

}  // namespace
}  // namespace tessaran::compile
