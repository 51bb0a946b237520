// Code generation: instruction listings of small modules, error texts, and
// modules run in a Vm.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "compile/codegen.h"
#include "compile/lib.h"
#include "lib/modules/runtime.h"
#include "tests/unit/vm/test_host.h"
#include "vm/code.h"

namespace tessaran::compile {
namespace {

// Instruction names and arguments, one per line, without indexes.
std::string listing(const CodeObject& code) {
  std::string out;
  for (const Instruction& ins : code.instructions) {
    out += opcode_name(ins.op);
    if (kOpcodeInfo[uint8_t(ins.op)].arg != ArgKind::None) out += " " + std::to_string(ins.arg);
    out += "\n";
  }
  return out;
}

struct ListingCase {
  const char* source;
  const char* expected;
};

class Listings : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listings, Exact) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, GetParam().source, "t.py");
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(listing(**code), GetParam().expected) << GetParam().source;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Listings,
    ::testing::Values(
        ListingCase{"x = -5\n", "LoadConst 0\nUnaryOp 0\nStoreName 0\nLoadConst 1\nReturnValue\n"},
        // chained comparison: b evaluated once, the first false result is kept
        ListingCase{"a < b < c\n",
                    "LoadName 0\nLoadName 1\nDupTop\nRotThree\nCompareOp 0\nJumpIfFalseOrPop 9\n"
                    "LoadName 2\nCompareOp 0\nJump 11\nRotTwo\nPopTop\nPopTop\nLoadConst 0\nReturnValue\n"},
        // A lone *a or **kw goes to CallEx as it stands; anything more is
        // built into a tuple and a dict.
        ListingCase{"f(*a, k=1)\n",
                    "LoadName 0\nLoadName 1\nBuildMap 0\n"
                    "LoadConst 0\nLoadConst 1\nMapAdd 1\nCallEx 1\nPopTop\nLoadConst 2\nReturnValue\n"},
        ListingCase{"f(*a, **k)\n", "LoadName 0\nLoadName 1\nLoadName 2\nCallEx 1\nPopTop\nLoadConst 0\nReturnValue\n"},
        ListingCase{"f(**k)\n", "LoadName 0\nLoadConst 0\nLoadName 1\nCallEx 1\nPopTop\nLoadConst 1\nReturnValue\n"},
        ListingCase{"f(x, *a, **k, j=1)\n",
                    "LoadName 0\nBuildList 0\nLoadName 1\nListAppend 1\nLoadName 2\nListExtend 1\nListToTuple\n"
                    "BuildMap 0\nLoadName 3\nDictUpdate 1\nLoadConst 0\nLoadConst 1\nMapAdd 1\nCallEx 1\nPopTop\n"
                    "LoadConst 2\nReturnValue\n"},
        ListingCase{"f(1, k=2)\n",
                    "LoadName 0\nLoadConst 0\nLoadConst 1\nLoadConst 2\nCallKw 2\nPopTop\nLoadConst 3\n"
                    "ReturnValue\n"},
        ListingCase{"o.m(1)\n", "LoadName 0\nLoadMethod 1\nLoadConst 0\nCallMethod 1\nPopTop\nLoadConst 1\nReturnValue\n"},
        ListingCase{"(*a, 1)\n",
                    "BuildList 0\nLoadName 0\nListExtend 1\nLoadConst 0\nListAppend 1\nListToTuple\nPopTop\n"
                    "LoadConst 1\nReturnValue\n"},
        ListingCase{"{**a, 'k': 1}\n",
                    "BuildMap 0\nLoadName 0\nDictUpdate 1\nLoadConst 0\nLoadConst 1\nMapAdd 1\nPopTop\n"
                    "LoadConst 2\nReturnValue\n"},
        ListingCase{"f'a{x}b'\n",
                    "LoadConst 0\nLoadName 0\nFormatValue 0\nLoadConst 1\nBuildString 3\nPopTop\nLoadConst 2\n"
                    "ReturnValue\n"},
        ListingCase{"f'{x=}'\n", "LoadConst 0\nLoadName 0\nFormatValue 2\nBuildString 2\nPopTop\nLoadConst 1\nReturnValue\n"},
        ListingCase{"f'{x:{w}}'\n", "LoadName 0\nLoadName 1\nFormatValue 0\nFormatValue 4\nPopTop\nLoadConst 0\nReturnValue\n"},
        ListingCase{"a, *b, c = d\n",
                    "LoadName 0\nUnpackEx 65537\nStoreName 1\nStoreName 2\nStoreName 3\nLoadConst 0\nReturnValue\n"},
        ListingCase{"x[i] += 1\n",
                    "LoadName 0\nLoadName 1\nDupTopTwo\nBinarySubscr\nLoadConst 0\nInplaceOp 0\nRotThree\n"
                    "StoreSubscr\nLoadConst 1\nReturnValue\n"},
        ListingCase{"for i in r:\n  if i: break\n  continue\nelse:\n  pass\n",
                    "LoadName 0\nGetIter\nForIter 11\nStoreName 1\nLoadName 1\nPopJumpIfFalse 9\nPopTop\n"
                    "Jump 11\nJump 9\nJump 2\nJump 2\nLoadConst 0\nReturnValue\n"},
        ListingCase{"while a:\n  x = 1\n",
                    "LoadName 0\nPopJumpIfFalse 5\nLoadConst 0\nStoreName 1\nJump 0\nLoadConst 1\nReturnValue\n"},
        ListingCase{"if a:\n  pass\nelif b:\n  pass\nelse:\n  x = 1\n",
                    "LoadName 0\nPopJumpIfFalse 3\nJump 9\nLoadName 1\nPopJumpIfFalse 6\nJump 9\n"
                    "LoadConst 0\nStoreName 2\nJump 9\nLoadConst 1\nReturnValue\n"},
        ListingCase{"assert a, 'm'\n",
                    "LoadName 0\nPopJumpIfTrue 4\nLoadConst 0\nRaiseAssertion 1\nLoadConst 1\nReturnValue\n"},
        ListingCase{"'doc'\n1\n...\n", "LoadConst 1\nReturnValue\n"},
        ListingCase{"match x:\n  case 1:\n    pass\n  case None:\n    pass\n",
                    "LoadName 0\nStoreName 1\nLoadName 1\nLoadConst 0\nCompareOp 2\nPopJumpIfFalse 7\nJump 12\n"
                    "LoadName 1\nLoadConst 1\nIsOp 0\nPopJumpIfFalse 12\nJump 12\nLoadConst 1\nReturnValue\n"},
        ListingCase{"match x:\n  case P(1, y=v):\n    pass\n",
                    "LoadName 0\nStoreName 1\nLoadName 2\nLoadName 1\nLoadName 3\nLoadConst 0\nLoadConst 1\n"
                    "BuildTuple 1\nCall 4\nStoreName 4\nLoadName 4\nLoadConst 2\nIsOp 0\nPopJumpIfTrue 29\n"
                    "LoadName 4\nLoadConst 3\nBinarySubscr\nStoreName 5\nLoadName 5\nLoadConst 0\nCompareOp 2\n"
                    "PopJumpIfFalse 29\nLoadName 4\nLoadConst 0\nBinarySubscr\nStoreName 6\nLoadName 6\n"
                    "StoreName 7\nJump 29\nLoadConst 2\nReturnValue\n"},
        // break inside with inside for: __exit__(None, None, None), then the iterator
        ListingCase{"for x in y:\n  with m as v:\n    break\n",
                    "LoadName 0\nGetIter\nForIter 31\nStoreName 1\nLoadName 3\nDupTop\nLoadAttr 4\n"
                    "StoreName 2\nLoadAttr 5\nCall 0\nStoreName 6\n"
                    "LoadName 2\nLoadConst 0\nLoadConst 0\nLoadConst 0\nCall 3\nPopTop\nPopTop\nJump 31\n"
                    "LoadName 2\nLoadConst 0\nLoadConst 0\nLoadConst 0\nCall 3\nPopTop\nJump 30\n"
                    "LoadName 2\nRotTwo\nWithExceptExit 29\nPopExcept 0\nJump 2\nLoadConst 0\nReturnValue\n"},
        // the finally body once per exit: continue, normal, exceptional
        ListingCase{"while a:\n  try:\n    continue\n  finally:\n    f()\n",
                    "LoadName 0\nPopJumpIfFalse 15\nLoadName 1\nCall 0\nPopTop\nJump 0\n"
                    "LoadName 1\nCall 0\nPopTop\nJump 14\nLoadName 1\nCall 0\nPopTop\nReraise\n"
                    "Jump 0\nLoadConst 0\nReturnValue\n"},
        ListingCase{"import a.b as c\nimport a.b\n",
                    "LoadConst 0\nLoadConst 1\nImportName 0\nLoadAttr 1\nStoreName 2\n"
                    "LoadConst 0\nLoadConst 1\nImportName 0\nStoreName 3\nLoadConst 1\nReturnValue\n"},
        ListingCase{"from . import x\nfrom m import *\n",
                    "LoadConst 0\nLoadConst 1\nImportName 0\nImportFrom 1\nStoreName 1\nPopTop\n"
                    "LoadConst 2\nLoadConst 3\nImportName 2\nImportStar\nLoadConst 4\nReturnValue\n"}));

struct TableCase {
  const char* source;
  std::vector<ExceptionTableEntry> rows;
};

// Exception-table rows, inner rows first.
TEST(Codegen, ExceptionTables) {
  const TableCase cases[] = {
      {"try:\n  a\nexcept E as e:\n  b\n",
       {{0, 2, 3, 0, 0}}},
      {"try:\n  try:\n    a\n  except E:\n    b\nfinally:\n  c\n",
       {{0, 2, 3, 0, 0}, {0, 12, 15, 0, 0}}},
      {"for i in r:\n  with m:\n    try:\n      a\n    except E:\n      pass\n",
       {{11, 13, 14, 1, 0}, {11, 21, 28, 1, 0}}},
  };
  for (const TableCase& c : cases) {
    auto vm = testing::make_vm();
    auto code = compile_source(*vm, c.source, "t.py");
    ASSERT_TRUE(code.has_value()) << code.error();
    const auto& t = (*code)->exception_table;
    ASSERT_EQ(t.size(), c.rows.size()) << c.source << disassemble(**code);
    for (size_t i = 0; i < t.size(); ++i) {
      EXPECT_EQ(t[i].start, c.rows[i].start) << c.source << i;
      EXPECT_EQ(t[i].end, c.rows[i].end) << c.source << i;
      EXPECT_EQ(t[i].handler, c.rows[i].handler) << c.source << i;
      EXPECT_EQ(t[i].depth, c.rows[i].depth) << c.source << i;
      EXPECT_EQ(t[i].handled_depth, c.rows[i].handled_depth) << c.source << i;
    }
  }
}

TEST(Codegen, Errors) {
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {"x = 9223372036854775808\n", "line 1: integer literal too large for this runtime (64 bits)"},
      {"\n\nx = -9223372036854775808\n", "line 3: integer literal too large for this runtime (64 bits)"},
      {"x = 1j\n", "complex literals are not supported"},
      {"break\n", "'break' outside loop"},
      {"continue\n", "'continue' outside loop"},
      {"return 1\n", "'return' outside function"},
      {"x = 1\n*a = b\n", "starred assignment target must be in a list or tuple (m.py, line 2)"},
      {"x = (", "'(' was never closed (m.py, line 1)"},
      {"def f():\n  super()\n", "line 2: super(): no arguments"},
      {"class K(**kw): pass\n", "line 1: `**kwargs` in a class statement is not supported"},
      {"async def f():\n  return [x async for x in y]\n", "async comprehensions are not supported"},
      {"async def f():\n  return (await x for x in y)\n",
       "an await inside a generator expression makes an async generator, which this runtime does not support: build a list"},
      {"try:\n  pass\nexcept* E:\n  pass\n", "except* is not supported"},
      {"match x:\n  case *a:\n    pass\n", "line 1: a star pattern belongs in a sequence pattern"},
      {"def f():\n  for x in y:\n    def g():\n      break\n", "'break' outside loop"},
  };
  for (const Case& c : cases) {
    auto vm = testing::make_vm();
    auto code = compile_source(*vm, c.source, "m.py");
    ASSERT_FALSE(code.has_value()) << c.source;
    EXPECT_EQ(code.error(), c.error) << c.source;
  }
}

TEST(Codegen, Definitions) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, "def f(a, b=1, *args, c, d=2, **kw):\n  x = a\n  def g():\n    return x\n  return g\n", "t.py");
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(listing(**code),
            "LoadConst 0\nBuildTuple 1\nLoadConst 1\nLoadConst 2\nBuildMap 1\nLoadConst 3\nLoadConst 4\n"
            "MakeFunction 3\nStoreName 0\nLoadConst 5\nReturnValue\n");
  const CodeObject& f = *(*code)->nested.at(0);
  EXPECT_EQ(f.argcount, 2u);
  EXPECT_EQ(f.kwonlyargcount, 2u);
  EXPECT_EQ(f.flags, kCoVarargs | kCoVarkw);
  EXPECT_EQ(f.qualname, "f");
  // x is a cell of f, captured by g
  EXPECT_EQ(listing(f),
            "LoadFast 0\nStoreDeref 0\nLoadClosure 0\nBuildTuple 1\nLoadConst 0\nLoadConst 1\n"
            "MakeFunction 4\nStoreFast 6\nLoadFast 6\nReturnValue\nLoadConst 2\nReturnValue\n");
  EXPECT_EQ(f.nested.at(0)->qualname, "f.<locals>.g");
  EXPECT_EQ(listing(*f.nested.at(0)), "LoadDeref 0\nReturnValue\nLoadConst 0\nReturnValue\n");
}

TEST(Codegen, Comprehension) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, "r = [x * 2 for x in a if x]\n", "t.py");
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(listing(**code),
            "LoadName 0\nGetIter\nLoadConst 0\nLoadConst 1\nMakeFunction 0\nRotTwo\nCall 1\nStoreName 1\n"
            "LoadConst 2\nReturnValue\n");
  const CodeObject& c = *(*code)->nested.at(0);
  EXPECT_EQ(listing(c),
            "BuildList 0\nLoadFast 0\nForIter 11\nStoreFast 1\nLoadFast 1\nPopJumpIfFalse 2\nLoadFast 1\n"
            "LoadConst 0\nBinaryOp 2\nListAppend 2\nJump 2\nReturnValue\n");
  EXPECT_EQ(c.argcount, 1u);
  auto gen = compile_source(*vm, "g = (x for x in a)\n", "t.py");
  ASSERT_TRUE(gen.has_value()) << gen.error();
  const CodeObject& g = *(*gen)->nested.at(0);
  EXPECT_EQ(g.flags, kCoGenerator);
  EXPECT_EQ(listing(g), "LoadFast 0\nForIter 7\nStoreFast 1\nLoadFast 1\nYieldValue\nPopTop\nJump 1\n"
                        "LoadConst 0\nReturnValue\n");
}

TEST(Codegen, ClassCellAndSuper) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, "class K(A, metaclass=M):\n  def m(self):\n    return super().m()\n", "t.py");
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(listing(**code),
            "LoadConst 0\nLoadConst 1\nMakeFunction 0\nLoadConst 1\nLoadName 0\nLoadConst 2\nLoadName 1\n"
            "BuildMap 1\nBuildClass 2147483649\nStoreName 2\nLoadConst 3\nReturnValue\n");
  const CodeObject& k = *(*code)->nested.at(0);
  EXPECT_EQ(k.flags, kCoModuleBody);
  // the method is made with the class cell; the body stores it as __classcell__
  EXPECT_EQ(listing(k),
            "LoadClosure 0\nBuildTuple 1\nLoadConst 0\nLoadConst 1\nMakeFunction 4\nStoreName 0\n"
            "LoadClosure 0\nStoreName 1\nLoadConst 2\nReturnValue\n");
  const CodeObject& m = *k.nested.at(0);
  EXPECT_EQ(m.qualname, "K.m");
  EXPECT_EQ(listing(m),
            "LoadGlobal 0\nLoadDeref 0\nLoadFast 0\nCall 2\nLoadMethod 1\nCallMethod 0\nReturnValue\n"
            "LoadConst 0\nReturnValue\n");
}

// Each copy of a finally body compiles its definitions from the same scope.
TEST(Codegen, FinallyCopiesReenterScopes) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, "try:\n  pass\nfinally:\n  def h(): pass\ndef k(): pass\n", "t.py");
  ASSERT_TRUE(code.has_value()) << code.error();
  const auto& nested = (*code)->nested;
  ASSERT_EQ(nested.size(), 3u);
  EXPECT_EQ(nested[0]->name, "h");
  EXPECT_EQ(nested[1]->name, "h");
  EXPECT_EQ(nested[2]->name, "k");
}

// Star unpacking keeps each count in 16 bits of the argument.
TEST(Codegen, StarUnpackingLimits) {
  auto vm = testing::make_vm();
  auto targets = [](size_t before, size_t after) {
    std::string s;
    for (size_t i = 0; i < before; ++i) s += "a, ";
    s += "*m";
    for (size_t i = 0; i < after; ++i) s += ", z";
    return s + ", = v\n";  // the trailing comma makes *m alone a tuple
  };
  struct Case {
    size_t before, after;
    bool ok;
    uint32_t arg;
  };
  const Case cases[] = {{0, 0, true, 0}, {65535, 0, true, 65535}, {0, 65535, true, 65535u * 65536u},
                        {65536, 0, false, 0}, {0, 65536, false, 0}};
  for (const Case& c : cases) {
    auto code = compile_source(*vm, "x = 1\n" + targets(c.before, c.after), "t.py");
    ASSERT_EQ(code.has_value(), c.ok) << c.before << " " << c.after;
    if (c.ok) {
      EXPECT_EQ((*code)->instructions.at(3).op, Opcode::UnpackEx);
      EXPECT_EQ((*code)->instructions.at(3).arg, c.arg);
    } else {
      EXPECT_EQ(code.error(), "line 2: too many expressions in star-unpacking assignment");
    }
  }
}

TEST(Codegen, ParseErrorLine) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, "a = 1\nb = 2\nc = = 3\n", "m.py");
  ASSERT_FALSE(code.has_value());
  EXPECT_TRUE(code.error().ends_with("(m.py, line 3)")) << code.error();
}

TEST(Codegen, ConstantsAndLineTable) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, "a = 1\nb = 1.0\nc = True\nd = 1\ne = 2147483647\nf = 2147483648\n", "m.py");
  ASSERT_TRUE(code.has_value()) << code.error();
  const auto& k = (*code)->constants;
  ASSERT_EQ(k.size(), 6u);
  EXPECT_EQ(k[0], Value::small_int(1));
  EXPECT_TRUE(k[1].is_double());
  EXPECT_EQ(k[2], kTrue);
  EXPECT_EQ(k[3], Value::small_int(2147483647));
  EXPECT_FALSE(k[4].is_small_int());
  EXPECT_EQ(k[5], kNone);
  ASSERT_EQ((*code)->line_table.size(), 6u);
  EXPECT_EQ((*code)->line_table[3].index, 6u);
  EXPECT_EQ((*code)->line_table[3].line, 4u);
  EXPECT_EQ((*code)->flags, kCoModuleBody);
}

TEST(Codegen, Docstring) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, "'''  Summary\n      Detail\n    Body\n'''\nx = 1\n", "m.py");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ((*code)->flags, kCoModuleBody | kCoDocstring);
  EXPECT_EQ(clean_docstring("  Summary\n      Detail\n    Body\n"), "Summary\n  Detail\nBody\n");
  EXPECT_EQ(clean_docstring("x\n\tA\n    B"), "x\n    A\nB");
  vm->keep_docstrings = 0;
  auto plain = compile_source(*vm, "'doc'\n", "m.py");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ((*plain)->flags, kCoModuleBody);
  EXPECT_EQ((*plain)->constants.size(), 1u);
}

}  // namespace
}  // namespace tessaran::compile

namespace tessaran::compile {
namespace {

// Runs a module as __main__ and gives the integer bound to a global name.
struct ModuleRun {
  std::unique_ptr<Vm> vm = testing::make_vm();
  Value globals = kUndef;

  void exec(const char* src) {
    install_compiler(*vm);
    auto code = vm->compiler_hook(*vm, src, "run.py");
    ASSERT_TRUE(code.has_value()) << code.error();
    VmResult r = vm->run_main(*code, "run.py");
    ASSERT_TRUE(r.is_ok()) << src;
    auto mod = vm->dict_get_text(vm->sys_modules, "__main__");
    ASSERT_TRUE(mod.has_value());
    globals = vm->module_dict(*mod);
  }
  std::optional<int64_t> integer(std::string_view name) {
    auto v = vm->dict_get_text(globals, name);
    if (!v) return std::nullopt;
    return vm->as_i64(*v);
  }
};

TEST(CodegenRun, Behaviour) {
  struct Case {
    const char* source;
    const char* name;
    int64_t expected;
  };
  const Case cases[] = {
      {"t = 0\nfor i in [1, 2, 3]:\n  t += i\nelse:\n  t += 100\n", "t", 106},
      {"t = 0\nfor i in [1, 2, 3]:\n  if i == 2:\n    break\n  t += i\nelse:\n  t += 100\n", "t", 1},
      {"n = 0\nt = 0\nwhile n < 5:\n  n += 1\n  if n == 2:\n    continue\n  t += n\nelse:\n  t += 1000\n", "t", 1013},
      // the chain stops at the first false result
      {"a = 1\nb = 2\nr = a < b < 3\ns = a < b > 5 < undefined_name\nq = 0 if s else 7\n", "q", 7},
      {"a, *b, c = [1, 2, 3, 4]\nr = a * 100 + c * 10 + b[1]\n", "r", 143},
      {"x = {'k': 5}\nx['k'] += 20\nr = x['k']\n", "r", 25},
      {"r = (0 or 4) and 9\n", "r", 9},
      {"r = 0\ntry:\n  r += 1\n  raise ValueError('x')\nexcept TypeError:\n  r += 10\nexcept ValueError as e:\n  r += 100\nelse:\n  r += 1000\n", "r", 101},
      {"r = 0\nfor i in [1, 2]:\n  try:\n    if i == 1:\n      continue\n    r += 10\n  finally:\n    r += 1\n", "r", 12},
      {"def make():\n  n = 0\n  def inc():\n    nonlocal n\n    n += 1\n    return n\n  return inc\nc = make()\nc()\nc()\nr = c()\n", "r", 3},
      {"g = 1\ndef setg():\n  global g\n  g = 42\nsetg()\nr = g\n", "r", 42},
      {"def f(a, b=10, *, c=100):\n  return a + b + c\nr = f(1) + f(1, 2, c=3)\n", "r", 117},
      {"def outer(x):\n  return lambda y: x * y\nr = outer(6)(7)\n", "r", 42},
      {"r = sum_ = 0\nfor v in [x * 2 for x in [1, 2, 3] if x != 2]:\n  r += v\n", "r", 8},
      {"d = {k: k + 1 for k in [1, 2]}\nr = d[1] * 10 + d[2]\n", "r", 23},
      {"def f():\n  try:\n    return 1\n  finally:\n    global side\n    side = 9\nr = f() + side\n", "r", 10},
      {"r = 0\nfor x in [1, 2, 3]:\n  match x:\n    case 1 | 2:\n      r += 1\n    case _:\n      r += 10\n", "r", 12},
      // the test supplies the sequence matcher: the subject is its own item list
      {"def __match_seq__(s, before, after, star):\n  return s\nr = 0\nmatch [5, 1]:\n  case [a, 0]:\n    r = 1\n  case [b, c] if c == 1:\n    r = 2\nr = r * 100 + a * 10 + b\n", "r", 255},
      {"r = 0\ntry:\n  try:\n    raise ValueError('k')\n  finally:\n    r += 1\nexcept ValueError:\n  r += 5\n", "r", 6},
      // a handled exception inside a finally body keeps the pending one on the stack
      {"r = 0\ntry:\n  try:\n    raise ValueError('a')\n  finally:\n    try:\n      raise TypeError('b')\n    except TypeError:\n      r += 1\nexcept ValueError:\n  r += 10\n", "r", 11},
      // break out of a finally body drops the pending exception
      {"r = 0\nfor i in [1, 2]:\n  try:\n    raise ValueError('a')\n  finally:\n    r += 1\n    break\nr += 100\n", "r", 101},
      {"d = {'a': 1}\nd2 = {**d, 'b': 2}\nr = d2['a'] + d2['b']\ndel d2['a']\n", "r", 3},
      // what an outer finally body raises during an exit from an inner try
      // reaches the handlers around the finally, never the inner one
      {"r = 0\ndef f():\n  global r\n  try:\n    try:\n      return 1\n    except ValueError:\n      r += 100\n"
       "  finally:\n    raise ValueError('outer')\ntry:\n  f()\nexcept ValueError:\n  r += 1\n", "r", 1},
      {"r = 0\nfor i in [1, 2]:\n  try:\n    try:\n      try:\n        break\n      except KeyError:\n"
       "        r += 100\n    finally:\n      raise KeyError('f')\n  except KeyError:\n    r += 1\n", "r", 2},
      {"r = 0\nfor i in [1, 2, 3]:\n  try:\n    try:\n      try:\n        continue\n      except KeyError:\n"
       "        r += 100\n    finally:\n      if i == 2:\n        raise KeyError('f')\n  except KeyError:\n"
       "    r += 10\n  r += 1\n", "r", 11},
      // a finally body that raises during a return runs once
      {"r = 0\ndef h():\n  global r\n  try:\n    return 1\n  finally:\n    r += 1\n    raise KeyError('k')\n"
       "try:\n  h()\nexcept KeyError:\n  r += 10\n", "r", 11},
      // after a return from an except body, the finally body runs with that
      // exception no longer handled: a new exception gets no context from it
      {"r = 0\ndef k():\n  global r\n  try:\n    try:\n      raise KeyError('a')\n    except KeyError:\n"
       "      return 1\n  finally:\n    try:\n      raise ValueError('b')\n    except ValueError:\n      pass\n"
       "    try:\n      raise TypeError('c')\n    except TypeError as e:\n"
       "      r = 1 if e.__context__ is None else 2\nk()\n", "r", 1},
      // a return from a loop runs the finally body with the iterator gone
      {"def f():\n  try:\n    for x in [4, 5]:\n      return x\n  finally:\n    try:\n      raise KeyError\n"
       "    except KeyError:\n      pass\nr = f()\n", "r", 4},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    run.exec(c.source);
    EXPECT_EQ(run.integer(c.name), c.expected) << c.source;
  }
}

// Calls of built-in functions and methods from the call instructions, and
// closures: arguments past the inline count, exceptions, Python code run from
// inside a native, isinstance's fast cases.
TEST(CodegenRun, BuiltinCalls) {
  struct Case {
    const char* source;
    int64_t expected;
  };
  const Case cases[] = {
      // a native method past the inline argument count
      {"r = len('{}{}{}{}{}{}{}{}'.format(1, 2, 3, 4, 5, 6, 7, 8))\n", 8},
      // a native raising on the direct path
      {"r = 0\ntry:\n  [].pop()\nexcept IndexError:\n  r = 1\n", 1},
      {"r = 0\ntry:\n  {}.get()\nexcept TypeError:\n  r = 2\n", 2},
      // an unhashable key: the TypeError of dict.get
      {"r = 0\ntry:\n  {}.get([], 0)\nexcept TypeError:\n  r = 3\n", 3},
      // comparisons that run deep Python code (the value stack grows under the native)
      {"def deep(n):\n  return 0 if n == 0 else deep(n - 1)\nclass K:\n  def __init__(self, v):\n"
       "    self.v = v\n  def __lt__(self, o):\n    deep(400)\n    return self.v < o.v\n"
       "r = min(K(7), K(3)).v * 10 + max(K(7), K(3)).v\n", 37},
      // a bound native method object
      {"lst = []\nm = lst.append\nm(5)\nm(6)\nr = lst[0] * 10 + lst[1]\n", 56},
      // isinstance: exact types, subclasses of built-ins, bool, flat and nested tuples, the empty tuple
      {"class L(list):\n  pass\nclass I(int):\n  pass\n"
       "checks = [isinstance(True, int), isinstance(1, bool), isinstance(1, (str, (float, int))),\n"
       "  isinstance(1, ()), isinstance(L(), list), isinstance([], L), isinstance(I(2), int),\n"
       "  isinstance(2, I), isinstance(1.5, (int, float)), isinstance('s', (int, (list, (bytes,)))"
       ")]\nr = 0\nfor c in checks:\n  r = r * 2 + (1 if c else 0)\n", 682},
      // a missing argument
      {"r = 0\ntry:\n  isinstance(1)\nexcept TypeError:\n  r = 5\n", 5},
      // built-in classes called: the library's constructors, their errors, keywords, type()
      // itself and a metaclass (type's subclass) that builds its class the ordinary way
      {"r = len(str(12345)) * 100 + int('42') + (type(3) is int) * 1000\n", 1542},
      {"r = 0\ntry:\n  int('x')\nexcept ValueError:\n  r = 7\n", 7},
      {"r = int('101', base=2) + sum(i for i, _ in enumerate(range(3, 6)))\n", 8},
      {"X = type('X', (), {'v': 9})\nclass M(type):\n  pass\nclass Y(metaclass=M):\n  v = 4\n"
       "Z = M('Z', (), {'v': 5})\nr = X().v * 1000 + Y().v * 10 + Z().v + (type(Z) is M) * 100\n", 9145},
      // f(*args, **kwargs): a tuple passed as it stands, a dict with a removed entry, a
      // generator, more keywords than the inline few, a native given *args, a non-str key
      {"def f(*a, **k):\n  return len(a) * 100 + len(k) * 10 + sum(k.values())\nd = {'a': 1, 'b': 2}\n"
       "del d['a']\nr = f(*(1, 2), **{'x': 3}) * 1000 + f(**d) + f(*(i for i in range(3)))\n", 213312},
      {"def f(**k):\n  return sorted(k.items())[-1][1] * 100 + len(k)\n"
       "r = f(**{('k%d' % i): i for i in range(10)}) + max(*(3, 9, 4)) * 10000\n", 90910},
      {"def f(**k):\n  return 0\nr = 0\ntry:\n  f(**{1: 2})\nexcept TypeError:\n  r = 4\n", 4},
      // a closure writing its outer variable through its cell
      {"def counter():\n  n = 0\n  def inc(by):\n    nonlocal n\n    n += by\n    return n\n"
       "  return inc\nc = counter()\nfor i in range(5):\n  c(i)\nr = c(100)\n", 110},
      // super() in __init__: the method's closure holds __class__
      {"class A:\n  def __init__(self, v):\n    self.v = v\nclass B(A):\n"
       "  def __init__(self, v):\n    super().__init__(v * 2)\nr = B(21).v\n", 42},
      // a closure given the wrong count takes the general binding and its TypeError
      {"def make(k):\n  def add(x):\n    return x + k\n  return add\nr = 0\ntry:\n"
       "  make(1)(1, 2)\nexcept TypeError:\n  r = 6\n", 6},
      // a recursive closure (its own name is its free variable)
      {"def outer():\n  def walk(n):\n    return 0 if n == 0 else 1 + walk(n - 1)\n  return walk\n"
       "r = outer()(500)\n", 500},
      // closures called in a loop
      {"def make(k):\n  def add(x):\n    return x + k\n  return add\n"
       "fs = [make(k) for k in range(5)]\nr = 0\nfor f in fs:\n  r = f(r)\n", 10},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    run.exec(c.source);
    EXPECT_EQ(run.integer("r"), c.expected) << c.source;
  }
}

// Dict displays: plain keys go straight into the table, the first other key
// and the rest through the full protocol, in order either way.
TEST(CodegenRun, DictDisplays) {
  struct Case {
    const char* source;
    int64_t expected;
  };
  const Case cases[] = {
      // a repeated key keeps its first place and takes the last value
      {"d = {'a': 1, 'b': 2, 'a': 3}\nr = list(d).index('a') * 100 + d['a'] * 10 + len(d)\n", 32},
      // equal numbers are one key: the first key object, the last value
      {"d = {1: 'x', 1.0: 'y', True: 'z'}\nr = len(d) * 100 + (d[1] == 'z') * 10 + (type(list(d)[0]) is int)\n",
       111},
      // a tuple made at run time equals the constant one
      {"x = 2\nd = {(1, x): 1, (1, 2): 5, 'k': (x, x)}\nr = len(d) * 10 + d[(1, 2)]\n", 25},
      // more keys than the smallest table holds
      {"d = {0: 1, 1: 2, 2: 3, 3: 4, 4: 5, 5: 6, 6: 7, 7: 8, 8: 9}\n"
       "r = sum(k * v for k, v in d.items()) + len(d) * 1000\n", 9240},
      // user keys after plain ones and plain ones after them, repeats in both parts
      {"class K:\n  def __init__(self, t):\n    self.t = t\n  def __hash__(self):\n    return 7\n"
       "  def __eq__(self, o):\n    return isinstance(o, K) and o.t == self.t\n"
       "d = {'a': 1, K(1): 2, 'b': 3, K(1): 4, 'a': 5, K(2): 6}\n"
       "r = len(d) * 1000 + d['a'] * 100 + d[K(1)] * 10 + list(d.values())[-1]\n", 4546},
      // an unhashable key after plain ones: the TypeError, the display never made
      {"d = None\nr = 0\ntry:\n  d = {'a': 1, 'b': [], []: 2}\nexcept TypeError:\n  r = 1 if d is None else 2\n", 1},
      {"r = 0\ntry:\n  d = {'a': 1, (1, []): 2}\nexcept TypeError:\n  r = 3\n", 3},
      // a display built in a loop: each one a dict of its own
      {"ds = [{'i': i, 'sq': i * i} for i in range(30)]\nds[0]['i'] = 100\n"
       "r = sum(d['sq'] for d in ds) + ds[0]['i'] + ds[1]['i']\n", 8656},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    run.exec(c.source);
    EXPECT_EQ(run.integer("r"), c.expected) << c.source;
  }
}

// Tuple keys made apart from the stored ones: items of the same words, and
// items that only compare equal (a float and an int, a bool, strs made
// apart, nested tuples, a user __eq__), each bit one look-up.
TEST(CodegenRun, TupleKeysMadeApart) {
  ModuleRun run;
  run.exec(
      "s1 = 'a' * 3\ns2 = 'aa' + 'a'\nx = 1\n"
      "d = {(1, 2): 'ii', (s1, 1): 'si', ((1, 2), 3): 'ti', (1, 2.5): 'if', (True, 0): 'b'}\n"
      "class E:\n  def __init__(self, v):\n    self.v = v\n  def __hash__(self):\n    return hash(self.v)\n"
      "  def __eq__(self, o):\n    return isinstance(o, E) and o.v == self.v\n"
      "d2 = {(1, E(5)): 'e'}\ncells = {(i, j) for i in range(20) for j in range(20)}\n"
      "checks = [d.get((x, 2.0)) == 'ii', d.get((s2, x)) == 'si', d[((x, 2), 3)] == 'ti',\n"
      "  d.get((x, 2.5)) == 'if', d.get((1, 0)) == 'b', d.get((x, 3)) is None, (x, 2) in d,\n"
      "  (2, x) not in d, d2.get((x, E(5))) == 'e',\n"
      "  sum(1 for i in range(-1, 21) for j in range(20) if (i, j) in cells) == 400]\n"
      "r = 0\nfor c in checks:\n  r = r * 2 + (1 if c else 0)\n");
  EXPECT_EQ(run.integer("r"), 1023);
}

// o.a op= x, whose copy of o and final store the loop takes with the
// instructions next to them when the attribute caches hold: the results
// must be those of the plain sequence, whatever the attribute turns out to be.
TEST(CodegenRun, AttributeAugmentedAssignment) {
  struct Case {
    const char* source;
    int64_t expected;
  };
  const Case cases[] = {
      // floats and ints through one site, many rounds (the caches warm up), two layouts in turn
      {"class P:\n  def __init__(self, x):\n    self.x = x\nclass Q:\n"
       "  def __init__(self, x):\n    self.pad = 0\n    self.x = x\ndef run():\n"
       "  ps = [P(1.5), Q(2), P(3), Q(0.25)]\n  for i in range(50):\n    for p in ps:\n"
       "      p.x += i\n      p.x *= 1.0 if i % 2 else 1\n      p.x -= 0.5\n"
       "  return int(sum(p.x for p in ps) * 4)\nr = run()\n",
       19227},
      // a property: the getter reads, the setter stores (and counts)
      {"class C:\n  def __init__(self):\n    self._v = 1\n    self.sets = 0\n  @property\n"
       "  def v(self):\n    return self._v\n  @v.setter\n  def v(self, x):\n"
       "    self.sets += 1\n    self._v = x * 2\ndef run():\n  c = C()\n"
       "  for i in range(10):\n    c.v += 1\n  return c._v * 100 + c.sets\nr = run()\n",
       307010},
      // __setattr__ sees every store
      {"class S:\n  def __init__(self):\n    object.__setattr__(self, 'n', 0)\n"
       "    object.__setattr__(self, 'seen', 0)\n  def __setattr__(self, k, v):\n"
       "    object.__setattr__(self, 'seen', self.seen + 1)\n"
       "    object.__setattr__(self, k, v + 10)\ndef run():\n  s = S()\n"
       "  for i in range(5):\n    s.n += 1\n  return s.n * 100 + s.seen\nr = run()\n",
       5505},
      // a class attribute read first, an own one stored; other instances keep the class value
      {"class K:\n  n = 5\ndef run():\n  ks = [K() for _ in range(3)]\n"
       "  for i in range(4):\n    ks[0].n += 1\n    k = ks[1]\n    k.n += 2\n"
       "  return ks[0].n * 10000 + ks[1].n * 100 + ks[2].n + K.n * 1000000\nr = run()\n",
       5091305},
      // strs and lists take the general path; a swap followed by stores
      {"class B:\n  def __init__(self):\n    self.s = ''\n    self.l = []\n    self.a = 1\n"
       "    self.b = 2\ndef run():\n  o = B()\n  for i in range(3):\n    o.s += 'ab'\n"
       "    o.l += [i]\n    o.a, o.b = o.b, o.a\n    x, y = o.a, o.b\n    y, x = x, y\n"
       "  return len(o.s) * 1000 + sum(o.l) * 100 + o.a * 10 + o.b + x - y\nr = run()\n",
       6320},
      // an error in the operator leaves the attribute as it was
      {"class E:\n  def __init__(self):\n    self.v = 7\ndef run():\n  e = E()\n  r = 0\n"
       "  for d in [1, 0, 2]:\n    try:\n      e.v += 1 / d\n    except ZeroDivisionError:\n"
       "      r += 100\n  return r + int(e.v * 10)\nr = run()\n",
       185},
      // a deleted attribute: the cached read misses and raises AttributeError
      {"class D:\n  def __init__(self):\n    self.v = 1\ndef run():\n"
       "  ds = [D(), D(), D()]\n  del ds[1].v\n  r = 0\n  for d in ds:\n    try:\n"
       "      d.v += 1\n    except AttributeError:\n      r += 1000\n"
       "  return r + sum(getattr(d, 'v', 0) for d in ds)\nr = run()\n",
       1004},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    run.exec(c.source);
    EXPECT_EQ(run.integer("r"), c.expected) << c.source;
  }
}

// Integer expressions whose intermediates pass 32 bits, which the loop
// carries on in 64 bits through the constants and operators that follow:
// the values, kinds and errors of doing each operation in turn.
TEST(CodegenRun, WideIntegerChains) {
  struct Case {
    const char* source;
    int64_t expected;
  };
  const Case cases[] = {
      // an LCG: the product passes 32 bits, the result is small again
      {"def run():\n  x = 12345\n  t = 0\n  for _ in range(1000):\n"
       "    x = (x * 1103515245 + 12345) % 2147483648\n    t ^= x\n  return t\nr = run()\n",
       349105568},
      // results past 32 bits, then past 64 bits, where the runtime's ints stop:
      // the OverflowError comes from the step that overflows, x keeps its last value
      {"def run():\n  x = 3\n  t = 0\n  n = 0\n  for i in range(8):\n    try:\n"
       "      x = x * 4000000007 + 1 - 5\n    except OverflowError:\n      n += 1\n"
       "    t = (t + x % 1000000009) % 1000000009\n  return t * 10 + n\nr = run()\n",
       9999992817},
      // floor division and modulo of negatives, and the bitwise operators, past 32 bits
      {"def run():\n  t = 0\n  for a in [-7, 7, -3000000000, 3000000000]:\n"
       "    t += (a * 2000000000 // 3 % 1000003) + ((a * 70000 & 0xFFFFF) | 3)\n"
       "    t += (a * 9000000 ^ 12345) % 7\n"
       "  return t\nr = run()\n",
       4097186},
      // a zero divisor in the middle of a chain raises where it stands
      {"def run():\n  r = 0\n  for d in [0, 3]:\n    try:\n"
       "      r += (d * 3000000000 + 7) // d % 11\n    except ZeroDivisionError:\n"
       "      r += 1000\n    try:\n      r += (d * 3000000000 + 7) % 0\n"
       "    except ZeroDivisionError:\n      r += 100000\n  return r\nr = run()\n",
       201010},
      // locals in the chain: ints small and boxed, a float, one not yet bound
      {"def run():\n  t = 0\n  m = 1000000007\n  big = 5000000000\n  f = 0.5\n"
       "  for i in range(50):\n    t = (t * 31 + i) % m\n    t = (t * 3000000 + big - i) % m\n"
       "  u = t * 3000000 + f\n  v = 0\n  try:\n    v = t * 3000000 + later\n"
       "  except UnboundLocalError:\n    v = -1\n  later = 1\n"
       "  return t * 1000 + int(u) % 1000 + v + (type(u) is float) * 7\nr = run()\n",
       624357374006},
      // shifts of small and boxed ints: counts past the word, negative counts
      {"def run():\n  t = 0\n  for a in [-5, 5, -3000000000, 3000000000, 0]:\n"
       "    t += (a << 3) + (a << 30 >> 29) + (a >> 1) + (a >> 70) + (a * 7 >> 2 & 0xFFFF)\n"
       "    t += (0 << 200) + (a << 62 >> 62 if -2 <= a <= 1 else 0)\n    for k in [-1, 2]:\n"
       "      try:\n        t += a >> k\n      except ValueError:\n        t += 1000\n"
       "      try:\n        t += a << k\n      except ValueError:\n        t += 100000\n"
       "  return t\nr = run()\n",
       636067},
      // a float or a bool constant stops the chain; its operations keep their kinds
      {"def run():\n  x = 100000\n  y = x * 300000 + 0.5\n  z = x * 300000 + True\n"
       "  w = (x * 300000 - 1) % 3000000000 * 2\n"
       "  return int(y * 2) + z + w + (type(y) is float) + (type(z) is int) * 10\n"
       "r = run()\n",
       96000000011},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    run.exec(c.source);
    EXPECT_EQ(run.integer("r"), c.expected) << c.source;
  }
}

// f-string fields: conversions, specs (nested too) and the built-in formatters.
TEST(CodegenRun, FormattedFields) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"r = f'{3.14159:.2f}|{42:>5}|{-7:+05}|{255:#x}|{1234567:,}'", "3.14|   42|-0007|0xff|1,234,567"},
      {"s = 'h\u00e9'\nr = f'{s!r}|{s!a}|{s!s}|{s:*^7}'", "'h\u00e9'|'h\\xe9'|h\u00e9|**h\u00e9***"},
      {"w = 6\np = 3\nr = f'{2.5:{w}.{p}f}|{True}|{None}|{[1, (2,)]}'", " 2.500|True|None|[1, (2,)]"},
      {"r = f'{1e22}|{0.1}|{1/3:g}|{12:%}'", "1e+22|0.1|0.333333|1200.000000%"},
      // one field's spec reused with other values, and more specs than are
      // kept parsed, cycled twice
      {"r = ''\nfor v in [5, -5, 12345]:\n  r += f'{v:05d};{v:+,}|{v/4:08.2f}|'",
       "00005;+5|00001.25|-0005;-5|-0001.25|12345;+12,345|03086.25|"},
      {"r = ''\nfor k in range(2):\n  for s in ['>3', '<3', '^3', '03', '+', 'x', 'o', 'b', 'e', '.1f']:\n"
       "    r += format(7, s) + '|'",
       "  7|7  | 7 |007|+7|7|7|111|7.000000e+00|7.0|  7|7  | 7 |007|+7|7|7|111|7.000000e+00|7.0|"},
      // pieces joined: non-ASCII, empty and one-character results
      {"a = '\u00e9'\nr = f'{a}' + f'{a}{a}x' + f'{\"\"}' + f'{\"q\"}' + f'{7}{a:>2}'", "\u00e9\u00e9\u00e9xq7 \u00e9"},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    run.exec(c.source);
    auto v = run.vm->dict_get_text(run.globals, "r");
    ASSERT_TRUE(v.has_value()) << c.source;
    EXPECT_EQ(run.vm->heap.as_str(*v).value_or("<not a str>"), c.expected) << c.source;
  }
  // A bad spec is a ValueError with the formatter's message, every time it
  // is met (a failed parse is not kept).
  for (const char* source : {"r = f'{3:.}'", "for i in range(3):\n  try:\n    f'{i:.}'\n  except ValueError:\n    pass\n"
                                             "r = f'{3:.}'"}) {
    ModuleRun run;
    install_compiler(*run.vm);
    auto code = run.vm->compiler_hook(*run.vm, source, "run.py");
    ASSERT_TRUE(code.has_value());
    VmResult r = run.vm->run_main(*code, "run.py");
    ASSERT_TRUE(r.is_err()) << source;
    EXPECT_NE(run.vm->format_exception(r.value).find("ValueError: Format specifier missing precision"),
              std::string::npos)
        << run.vm->format_exception(r.value);
  }
}

// A comparison, `is` or `in` followed by a conditional jump branches on the
// result at once; the slow paths (user methods, non-bool results, errors)
// and NaN must branch as before.
TEST(CodegenRun, ComparisonsThatBranch) {
  struct Case {
    const char* source;
    const char* name;
    int64_t expected;
  };
  const Case cases[] = {
      {"nan = float('nan')\nr = 0\nif nan < 1.0:\n  r += 1\nif not nan < 1.0:\n  r += 10\nif nan != nan:\n  r += 100\nif nan == nan:\n  r += 1000\n", "r", 110},
      {"r = 0\nfor a in [-2, 0, 3]:\n  for b in [-2.5, 0.0, 3]:\n    if a < b:\n      r += 1\n    if a <= b:\n      r += 10\n    if a == b:\n      r += 100\n    if a >= b:\n      r += 1000\n    if not a > b:\n      r += 10000\n", "r", 56253},
      {"r = 0\ni = 0\nwhile i < 7:\n  i += 1\n  if i % 2 == 0 and i != 4:\n    r += i\nr = r * 10 + i\n", "r", 87},
      {"x = None\ny = []\nr = 0\nif x is None:\n  r += 1\nif y is not None:\n  r += 10\nif x is not None:\n  r += 100\nif not y is y:\n  r += 1000\n", "r", 11},
      {"class Odd:\n  def __contains__(self, v):\n    return v % 2\nr = 0\nfor v in [1, 2, 3]:\n  if v in Odd():\n    r += v\n  if v not in Odd():\n    r += 10 * v\n", "r", 24},
      {"class E:\n  def __init__(self, v):\n    self.v = v\n  def __eq__(self, o):\n    return [self.v] if self.v else []\n  def __lt__(self, o):\n    return self.v\nr = 0\nif E(1) == 0:\n  r += 1\nif E(0) == 0:\n  r += 10\nif E(3) < 1:\n  r += 100\nif not E(0) < 1:\n  r += 1000\n", "r", 1101},
      {"class Bad:\n  def __lt__(self, o):\n    raise KeyError('k')\nr = 0\ntry:\n  if Bad() < 1:\n    r += 1\nexcept KeyError:\n  r += 10\ntry:\n  if 'a' < 1:\n    r += 100\nexcept TypeError:\n  r += 1000\n", "r", 1010},
      {"big = 2 ** 40\nr = 0\nif big > 2 ** 31:\n  r += 1\nif -big < -2 ** 31:\n  r += 10\nif big == 2.0 ** 40:\n  r += 100\nt = 1 < 2\nf = 2 < 1\nr += 1000 * (t + 2 * f)\n", "r", 1111},
      {"r = 0\nfor a in range(5):\n  if 1 < a < 4:\n    r += a\n  if a < 2 or a > 3:\n    r += 10\nr += 100 * (3 > 2 > 1)\n", "r", 135},
      {"def f(n):\n  r = 0\n  i = 0\n  while i < n:\n    if i is not None and i in (1, 2):\n      r += i\n    i += 1\n  return r\nr = f(5) * 100 + f(0)\n", "r", 300},
  };
  for (const Case& c : cases) {
    ModuleRun run;
    run.exec(c.source);
    EXPECT_EQ(run.integer(c.name), c.expected) << c.source;
  }
}

TEST(CodegenRun, AssertRaises) {
  auto vm = testing::make_vm();
  auto code = compile_source(*vm, "x = 1\nassert x == 2, 'no'\n", "run.py");
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(vm->run_main(*code, "run.py").is_err());
}

}  // namespace
}  // namespace tessaran::compile

namespace tessaran::compile {
namespace {

// Exits through outer blocks: the code an exit runs for a block outside a
// protected range (an outer finally body, __exit__, the rest of the exit) is
// cut out of that range's rows, so only handlers around it can see what it
// raises. Listings and rows of the first nested function.
struct ExitCase {
  const char* source;
  const char* listing;
  const char* rows;  // start end handler depth handled, one row a line
};

std::string rows_text(const CodeObject& code) {
  std::string out;
  for (const ExceptionTableEntry& r : code.exception_table)
    out += fmt::format("{} {} {} {} {}\n", r.start, r.end, r.handler, r.depth, r.handled_depth);
  return out;
}

TEST(Codegen, ExitsLeaveInnerRanges) {
  const ExitCase cases[] = {
      // the outer finally copy of the return lies outside the inner try's row
      {"def f():\n  try:\n    try:\n      return g()\n    except E:\n      pass\n  finally:\n    h()\n",
       "LoadGlobal 0\nCall 0\nStoreFast 0\nLoadGlobal 1\nCall 0\nPopTop\n"
       "LoadFast 0\nReturnValue\nJump 16\nLoadGlobal 2\nCheckExcMatch\nPopJumpIfFalse 15\n"
       "PopTop\nPopExcept 0\nJump 16\nReraise\nLoadGlobal 1\nCall 0\n"
       "PopTop\nJump 24\nLoadGlobal 1\nCall 0\nPopTop\nReraise\n"
       "LoadConst 0\nReturnValue\n",
       "0 3 9 0 0\n0 3 20 0 0\n8 16 20 0 0\n"},
      // a finally body run by a return is outside its own row: it runs once
      {"def f():\n  try:\n    return 1\n  finally:\n    h()\n",
       "LoadConst 0\nStoreFast 0\nLoadGlobal 0\nCall 0\nPopTop\nLoadFast 0\n"
       "ReturnValue\nLoadGlobal 0\nCall 0\nPopTop\nJump 15\nLoadGlobal 0\n"
       "Call 0\nPopTop\nReraise\nLoadConst 1\nReturnValue\n",
       "0 2 11 0 0\n"},
      // __exit__ run by a return is outside the inner try's row and the with's
      {"def f():\n  with m:\n    try:\n      return 1\n    except E:\n      pass\n",
       "LoadGlobal 0\nDupTop\nLoadAttr 1\nStoreFast 0\nLoadAttr 2\nCall 0\n"
       "PopTop\nLoadConst 0\nStoreFast 1\nLoadFast 0\nLoadConst 1\nLoadConst 1\n"
       "LoadConst 1\nCall 3\nPopTop\nLoadFast 1\nReturnValue\nJump 25\n"
       "LoadGlobal 3\nCheckExcMatch\nPopJumpIfFalse 24\nPopTop\nPopExcept 0\nJump 25\n"
       "Reraise\nLoadFast 0\nLoadConst 1\nLoadConst 1\nLoadConst 1\nCall 3\n"
       "PopTop\nJump 36\nLoadFast 0\nRotTwo\nWithExceptExit 35\nPopExcept 0\n"
       "LoadConst 1\nReturnValue\n",
       "7 9 18 0 0\n7 9 32 0 0\n17 25 32 0 0\n"},
      // break: the inner try keeps no row, the finally row only its handlers
      {"def f():\n  for x in y:\n    try:\n      try:\n        break\n      except E:\n        pass\n    finally:\n      h()\n",
       "LoadGlobal 0\nGetIter\nForIter 26\nStoreFast 0\nLoadGlobal 1\nCall 0\n"
       "PopTop\nPopTop\nJump 26\nJump 17\nLoadGlobal 2\nCheckExcMatch\n"
       "PopJumpIfFalse 16\nPopTop\nPopExcept 0\nJump 17\nReraise\nLoadGlobal 1\n"
       "Call 0\nPopTop\nJump 25\nLoadGlobal 1\nCall 0\nPopTop\n"
       "Reraise\nJump 2\nLoadConst 0\nReturnValue\n",
       "9 17 21 1 0\n"},
      // a return from an except body: the finally copy's own try is at the
      // handled depth outside that except body
      {"def f():\n  try:\n    try:\n      raise A\n    except A:\n      return 1\n  finally:\n    try:\n      g()\n    except B:\n      pass\n",
       "LoadGlobal 0\nRaise 1\nJump 26\nLoadGlobal 0\nCheckExcMatch\nPopJumpIfFalse 25\n"
       "PopTop\nLoadConst 0\nStoreFast 0\nPopExcept 0\nLoadGlobal 1\nCall 0\n"
       "PopTop\nJump 21\nLoadGlobal 2\nCheckExcMatch\nPopJumpIfFalse 20\nPopTop\n"
       "PopExcept 0\nJump 21\nReraise\nLoadFast 0\nReturnValue\nPopExcept 0\n"
       "Jump 26\nReraise\nLoadGlobal 1\nCall 0\nPopTop\nJump 37\n"
       "LoadGlobal 2\nCheckExcMatch\nPopJumpIfFalse 36\nPopTop\nPopExcept 0\nJump 37\n"
       "Reraise\nJump 50\nLoadGlobal 1\nCall 0\nPopTop\nJump 49\n"
       "LoadGlobal 2\nCheckExcMatch\nPopJumpIfFalse 48\nPopTop\nPopExcept 1\nJump 49\n"
       "Reraise\nReraise\nLoadConst 1\nReturnValue\n",
       "0 2 3 0 0\n10 13 14 0 0\n26 29 30 0 0\n"
       "0 10 38 0 0\n23 26 38 0 0\n38 41 42 1 1\n"},
      // a return from a for loop: the finally copy's own try no longer counts
      // the iterator
      {"def f():\n  try:\n    for x in y:\n      return x\n  finally:\n    try:\n      g()\n    except B:\n      pass\n",
       "LoadGlobal 0\nGetIter\nForIter 21\nStoreFast 0\nLoadFast 0\nStoreFast 1\n"
       "PopTop\nLoadGlobal 1\nCall 0\nPopTop\nJump 18\nLoadGlobal 2\n"
       "CheckExcMatch\nPopJumpIfFalse 17\nPopTop\nPopExcept 0\nJump 18\nReraise\n"
       "LoadFast 1\nReturnValue\nJump 2\nLoadGlobal 1\nCall 0\nPopTop\n"
       "Jump 32\nLoadGlobal 2\nCheckExcMatch\nPopJumpIfFalse 31\nPopTop\nPopExcept 0\n"
       "Jump 32\nReraise\nJump 45\nLoadGlobal 1\nCall 0\nPopTop\n"
       "Jump 44\nLoadGlobal 2\nCheckExcMatch\nPopJumpIfFalse 43\nPopTop\nPopExcept 1\n"
       "Jump 44\nReraise\nReraise\nLoadConst 0\nReturnValue\n",
       "7 10 11 0 0\n21 24 25 0 0\n0 7 33 0 0\n"
       "20 21 33 0 0\n33 36 37 1 1\n"},
      // async with: a return awaits __aexit__, and that call and the finally
      // copy after it leave the ranges they pass
      {"async def f():\n  try:\n    async with m:\n      return 1\n  finally:\n    h()\n",
       "LoadGlobal 0\nStoreFast 1\nLoadFast 1\nLoadAttr 1\nStoreFast 0\n"
       "LoadFast 1\nLoadAttr 2\nCall 0\nGetAwaitable\nLoadConst 0\nYieldFrom\n"
       "PopTop\nLoadConst 1\nStoreFast 2\nLoadFast 0\nLoadConst 0\n"
       "LoadConst 0\nLoadConst 0\nCall 3\nGetAwaitable\nLoadConst 0\n"
       "YieldFrom\nPopTop\nLoadGlobal 3\nCall 0\nPopTop\nLoadFast 2\n"
       "ReturnValue\nLoadFast 0\nLoadConst 0\nLoadConst 0\nLoadConst 0\n"
       "Call 3\nGetAwaitable\nLoadConst 0\nYieldFrom\nPopTop\nJump 52\n"
       "StoreFast 3\nLoadFast 0\nLoadFast 3\nLoadAttr 4\nLoadFast 3\n"
       "LoadConst 0\nCall 3\nGetAwaitable\nLoadConst 0\nYieldFrom\n"
       "PopJumpIfTrue 51\nLoadFast 3\nReraise\nPopExcept 0\nLoadGlobal 3\n"
       "Call 0\nPopTop\nJump 60\nLoadGlobal 3\nCall 0\nPopTop\nReraise\n"
       "LoadConst 0\nReturnValue\n",
       "12 14 38 0 0\n0 23 56 0 0\n28 52 56 0 0\n"},
  };
  for (const ExitCase& c : cases) {
    auto vm = testing::make_vm();
    auto code = compile_source(*vm, c.source, "t.py");
    ASSERT_TRUE(code.has_value()) << code.error();
    const CodeObject& f = *(*code)->nested.at(0);
    EXPECT_EQ(listing(f), c.listing) << c.source << disassemble(f);
    EXPECT_EQ(rows_text(f), c.rows) << c.source << disassemble(f);
  }
}

}  // namespace
}  // namespace tessaran::compile

namespace tessaran::compile {
namespace {

// Serves the module cm, whose functions stand in for a context manager whose
// __exit__ raises.
class ContextHost : public testing::TestHost {
 public:
  std::optional<ModuleSource> find_module_source(std::string_view name) override {
    if (name != "cm") return std::nullopt;
    return ModuleSource{"cm.py", "def __enter__():\n  return 1\ndef __exit__(t, v, tb):\n  raise KeyError('exit')\n",
                        false, {}};
  }
};

// __exit__ run by a return or break out of an inner try raises past that
// try's handler.
TEST(CodegenRun, ExitCallOutsideInnerHandler) {
  auto vm = Vm::create(std::make_unique<ContextHost>(), install_runtime);
  install_compiler(*vm);
  const char* src =
      "import cm\nr = 0\ndef g():\n  global r\n  with cm:\n    try:\n      return 1\n    except KeyError:\n"
      "      r += 100\ntry:\n  g()\nexcept KeyError:\n  r += 1\n"
      "for i in [1]:\n  try:\n    with cm:\n      try:\n        break\n      except KeyError:\n        r += 100\n"
      "  except KeyError:\n    r += 10\n";
  auto code = vm->compiler_hook(*vm, src, "run.py");
  ASSERT_TRUE(code.has_value()) << code.error();
  VmResult r = vm->run_main(*code, "run.py");
  ASSERT_TRUE(r.is_ok()) << vm->format_exception(r.value);
  auto mod = vm->dict_get_text(vm->sys_modules, "__main__");
  ASSERT_TRUE(mod.has_value());
  auto v = vm->dict_get_text(vm->module_dict(*mod), "r");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(vm->as_i64(*v), 11);
}

}  // namespace
}  // namespace tessaran::compile
