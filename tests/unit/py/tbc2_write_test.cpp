// The TBC2 writer against the loader: compiled modules survive write, load
// and re-write unchanged; hand-made code objects pin the byte layout of the
// awkward cases; unserialisable constants fail with the writer's texts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "compile/lib.h"
#include "compile/parser.h"
#include "lib/modules/native_host.h"
#include "lib/modules/runtime.h"
#include "py/tbc2_write.h"
#include "tests/unit/vm/test_host.h"
#include "vm/engine.h"
#include "vm/tbc2.h"
#include "vm/tbc2_format.h"
#include "vm/text.h"

namespace tessaran {
namespace {

// Structural equality of two code objects of one Vm, with the first
// difference as the failure message.
class SameCode {
 public:
  explicit SameCode(const Vm& vm) : vm_(vm) {}

  std::string diff(const CodeObject& a, const CodeObject& b, const std::string& at = "") {
    auto where = at + "/" + a.qualname;
    if (a.name != b.name || a.qualname != b.qualname) return where + ": names";
    if (!a.filename || !b.filename || *a.filename != *b.filename) return where + ": file name";
    if (a.firstlineno != b.firstlineno || a.argcount != b.argcount ||
        a.posonlyargcount != b.posonlyargcount || a.kwonlyargcount != b.kwonlyargcount ||
        a.flags != b.flags)
      return where + ": header fields";
    if (a.instructions.size() != b.instructions.size()) return where + ": instruction count";
    for (size_t i = 0; i < a.instructions.size(); ++i)
      if (a.instructions[i].op != b.instructions[i].op || a.instructions[i].arg != b.instructions[i].arg)
        return where + ": instruction " + std::to_string(i);
    if (a.line_table.size() != b.line_table.size()) return where + ": line table size";
    for (size_t i = 0; i < a.line_table.size(); ++i)
      if (a.line_table[i].index != b.line_table[i].index || a.line_table[i].line != b.line_table[i].line)
        return where + ": line row " + std::to_string(i);
    if (a.exception_table.size() != b.exception_table.size()) return where + ": exception table size";
    for (size_t i = 0; i < a.exception_table.size(); ++i) {
      const auto &x = a.exception_table[i], &y = b.exception_table[i];
      if (x.start != y.start || x.end != y.end || x.handler != y.handler || x.depth != y.depth ||
          x.handled_depth != y.handled_depth)
        return where + ": exception row " + std::to_string(i);
    }
    for (auto [x, y, what] : {std::tuple{&a.names, &b.names, "names"},
                              std::tuple{&a.varnames, &b.varnames, "varnames"},
                              std::tuple{&a.cellvars, &b.cellvars, "cellvars"},
                              std::tuple{&a.freevars, &b.freevars, "freevars"}}) {
      if (x->size() != y->size()) return where + ": " + what + " size";
      for (size_t i = 0; i < x->size(); ++i)
        if (text((*x)[i]) != text((*y)[i])) return where + ": " + what + " " + std::to_string(i);
    }
    if (a.cell_pairs.size() != b.cell_pairs.size()) return where + ": cell pairs size";
    for (size_t i = 0; i < a.cell_pairs.size(); ++i)
      if (a.cell_pairs[i].local_slot != b.cell_pairs[i].local_slot ||
          a.cell_pairs[i].cell_index != b.cell_pairs[i].cell_index)
        return where + ": cell pair " + std::to_string(i);
    if (a.nested.size() != b.nested.size()) return where + ": nested count";
    for (size_t i = 0; i < a.nested.size(); ++i)
      if (auto d = diff(*a.nested[i], *b.nested[i], where); !d.empty()) return d;
    if (a.constants.size() != b.constants.size()) return where + ": constant count";
    for (size_t i = 0; i < a.constants.size(); ++i)
      if (!same_const(a.constants[i], b.constants[i], a, b))
        return where + ": constant " + std::to_string(i);
    return "";
  }

 private:
  std::string text(Value v) const {
    return vm_.heap.is_kind(v, ObjectKind::Str) ? std::string(vm_.heap.get(v).str().view()) : std::string("<not str>");
  }

  bool same_const(Value x, Value y, const CodeObject& ca, const CodeObject& cb) const {
    if (x.is_double() && y.is_double()) {
      if (std::isnan(x.as_double())) return std::isnan(y.as_double());
      return std::bit_cast<uint64_t>(x.as_double()) == std::bit_cast<uint64_t>(y.as_double());
    }
    if (!x.is_ref() || !y.is_ref()) return x == y;
    const HeapObject &a = vm_.heap.get(x), &b = vm_.heap.get(y);
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case ObjectKind::Str: return a.str().view() == b.str().view();
      case ObjectKind::Int: return a.big_int() == b.big_int();
      case ObjectKind::Bytes: return a.bytes() == b.bytes();
      case ObjectKind::Ellipsis: return true;
      case ObjectKind::Tuple:
        if (a.items().size() != b.items().size()) return false;
        for (size_t i = 0; i < a.items().size(); ++i)
          if (!same_const(a.items()[i], b.items()[i], ca, cb)) return false;
        return true;
      case ObjectKind::Code: {
        auto pos = [](const CodeObject& c, const CodeRef& r) {
          for (size_t i = 0; i < c.nested.size(); ++i)
            if (c.nested[i] == r) return int64_t(i);
          return int64_t(-1);
        };
        int64_t i = pos(ca, a.code());
        return i >= 0 && i == pos(cb, b.code());
      }
      default: return false;
    }
  }

  const Vm& vm_;
};

std::unique_ptr<Vm> compiling_vm() {
  auto vm = testing::make_vm();
  compile::install_compiler(*vm);
  return vm;
}

// Compiles, writes, loads and re-writes; an empty text when everything
// matched, the compiler's refusal as "compile: ...".
std::string round_trip(Vm& vm, std::string_view source, std::string_view file) {
  auto code = compile::compile_source(vm, source, file);
  if (!code) return "compile: " + code.error();
  auto image = serialise(vm, **code);
  if (!image) return "write: " + image.error();
  auto loaded = load_bytecode(vm, *image);
  if (!loaded) return "load: " + loaded.error();
  if (auto d = SameCode(vm).diff(**code, **loaded); !d.empty()) return "differs at " + d;
  auto again = serialise(vm, **loaded);
  if (!again) return "rewrite: " + again.error();
  if (*again != *image) return "rewrite is not byte-identical";
  return "";
}

TEST(Tbc2Write, CompiledSnippetsRoundTrip) {
  const char* snippets[] = {
      "",
      "x = 1\n",
      "'''doc'''\nx = None\n",
      "a = (1, 2.5, 'three', b'four', (None, True, False, ...), -7, 2147483647, 2147483648)\n"
      "b = -9223372036854775807 - 1\nc = float('nan')\nd = -0.0\ne = 1e308 * 10\n",
      "def f(a, b=2, /, c=3, *args, d, e=5, **kw):\n    '''doc'''\n    return a\n",
      "def outer():\n    x = 1\n    def inner():\n        nonlocal x\n        x = 2\n        return x\n"
      "    return inner\n",
      "class C(object):\n    y = 1\n    def m(self):\n        return __class__\n"
      "    @staticmethod\n    def s(): pass\n",
      "try:\n    x = 1\nexcept ValueError as e:\n    x = 2\nelse:\n    x = 3\nfinally:\n    x = 4\n",
      "with open('f') as f, open('g') as g:\n    pass\n",
      "def g():\n    yield 1\n    yield from range(3)\n",
      "async def co():\n    await co()\n",
      "async def co():\n    async with co() as c:\n        pass\n",
      "async def co():\n    async with co() as c:\n        await co()\n",

      "async def ag():\n    yield 1\n",
      "l = [x for x in range(3) if x]\ns = {x for x in 'ab'}\nd = {k: v for k, v in {}.items()}\n"
      "g = (y for y in l)\nf = lambda q, *r: (q, r)\n",
      "match p:\n    case [1, *rest]:\n        pass\n    case {'k': v, **kw}:\n        pass\n"
      "    case Point(x=0) | None:\n        pass\n    case _:\n        pass\n",
      "import os.path as p\nfrom a.b import c as d, e\nfrom . import x\n",
      "for i in range(10):\n    if i:\n        continue\n    while i:\n        break\nelse:\n    pass\n",
      "global_name = 1\ndef h():\n    global global_name\n    global_name = 2\n    del global_name\n",
      "x = f'{a!r:>{w}} {b=}'\n",
      "x = (1,\n     2\n)\ny = [\n 3,\n]\nif x:\n\n\n    z = 1\n",
      "x: int = 1\ndef ann(a: 'A') -> 'B': pass\n",
      "assert x, 'msg'\nraise ValueError('v') from None\n",
      // exits that run a finally body holding a try: the rows of that try
      // count the operands and handlers still there once the exit has begun
      "def f():\n    try:\n        for x in y:\n            return x\n    finally:\n"
      "        try:\n            g()\n        except E:\n            pass\n",
      "def f():\n    try:\n        for x in y:\n            try:\n                pass\n            finally:\n"
      "                return x\n    finally:\n        try:\n            g()\n        except E:\n"
      "            pass\n",
      "s = '\\u00e9\\U0001f600 long text that is well over forty bytes in length ok'\n",
  };
  auto vm = compiling_vm();
  for (const char* src : snippets) {
    std::string r = round_trip(*vm, src, "snippet.py");
    // A snippet the compiler refuses tests nothing here; it must not be
    // a writer or loader failure.
    if (r.rfind("compile: ", 0) == 0) {
      ADD_FAILURE() << "snippet not accepted: " << r << "\n" << src;
      continue;
    }
    EXPECT_EQ(r, "") << src;
  }
}

// async for protects GetANext, which keeps its iterator on the stack.
TEST(Tbc2Write, AsyncForRoundTrip) {
  auto vm = compiling_vm();
  EXPECT_EQ(round_trip(*vm, "async def co():\n    async for i in co():\n        pass\n", "a.py"), "");
}

// The raw parse of a written image against its source code object, for the
// images the loader's verifier refuses: the writer's part must still hold.
std::string raw_diff(const CodeObject& c, const tbc2::RawCode& r) {
  if (c.instructions.size() != r.instructions.size()) return c.qualname + ": instruction count";
  for (size_t i = 0; i < c.instructions.size(); ++i)
    if (uint8_t(c.instructions[i].op) != r.instructions[i].op || c.instructions[i].arg != r.instructions[i].arg)
      return c.qualname + ": instruction " + std::to_string(i);
  if (c.exception_table.size() != r.handlers.size()) return c.qualname + ": exception rows";
  for (size_t i = 0; i < r.handlers.size(); ++i) {
    const auto& x = c.exception_table[i];
    const auto& y = r.handlers[i];
    if (x.start != y.start || x.end != y.end || x.handler != y.handler || x.depth != y.depth ||
        x.handled_depth != y.handled_depth)
      return c.qualname + ": exception row " + std::to_string(i);
  }
  if (c.nested.size() != r.nested.size() || c.constants.size() != r.constants.size())
    return c.qualname + ": nested or constant count";
  for (size_t i = 0; i < c.nested.size(); ++i)
    if (auto d = raw_diff(*c.nested[i], *r.nested[i]); !d.empty()) return d;
  return "";
}

// The compiler's refusals of source the parser accepts: constructs this
// runtime does not take, each with its own text. Anything else (an
// "internal:" text, an unbound label, a statement kind not compiled) is a
// compiler fault.
bool documented_refusal(const std::string& text) {
  static const std::regex kTexts[] = {
      std::regex(R"(line \d+: integer literal too large for this runtime \(64 bits\))"),
      std::regex(R"(complex literals are not supported)"),
      std::regex(R"(line \d+: can't use starred expression here)"),
      std::regex(R"(line \d+: super\(\): no arguments)"),
      std::regex(R"('return' outside function)"),
      std::regex(R"('break' outside loop)"),
      std::regex(R"('continue' outside loop)"),
      std::regex(R"(except\* is not supported)"),
      std::regex(R"(illegal augmented assignment target)"),
      std::regex(R"(starred assignment target must be in a list or tuple)"),
      std::regex(R"(line \d+: cannot assign to expression)"),
      std::regex(R"(cannot delete expression)"),
      std::regex(R"(line \d+: `\*\*kwargs` in a class statement is not supported)"),
      std::regex(R"(async comprehensions are not supported)"),
      std::regex(R"(an await inside a generator expression makes an async generator, which this runtime does not support: build a list)"),
      std::regex(R"(line \d+: a star pattern belongs in a sequence pattern)"),
      std::regex(R"(line \d+: too many expressions in star-unpacking assignment)"),
  };
  for (const std::regex& r : kTexts)
    if (std::regex_match(text, r)) return true;
  return false;
}

TEST(Tbc2Write, DocumentedRefusals) {
  struct Case {
    const char* source;
    bool documented;
  };
  const Case cases[] = {
      {"x = 1j\n", true},
      {"return 1\n", true},
      {"class K(**kw): pass\n", true},
      {"async def f():\n  return [x async for x in y]\n", true},
  };
  for (const Case& c : cases) {
    auto vm = testing::make_vm();
    auto code = compile::compile_source(*vm, c.source, "m.py");
    ASSERT_FALSE(code.has_value()) << c.source;
    EXPECT_EQ(documented_refusal(code.error()), c.documented) << code.error();
  }
  for (const char* text : {"internal: scope order mismatch at f in <module>", "unbound label in f",
                           "line 3: Print is not compiled by this version", "'return' outside function!"})
    EXPECT_FALSE(documented_refusal(text)) << text;
}

// Every .py file under TESSARAN_ROUND_TRIP_DIR (the build runs it on the
// system's Python library): each one the parser accepts either compiles or
// is refused with one of the compiler's documented texts, and what compiles
// is written, passes the loader's verifier and reads back the same.
TEST(Tbc2Write, LibraryRoundTrip) {
  const char* dir = std::getenv("TESSARAN_ROUND_TRIP_DIR");
  if (!dir) GTEST_SKIP() << "TESSARAN_ROUND_TRIP_DIR not set";
  size_t accepted = 0, unparsed = 0, refused = 0, unverified = 0, unwritable = 0;
  std::map<std::string, size_t> refusals;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file() || it->path().extension() != ".py") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string source = ss.str();
    if (!is_valid_utf8(source)) continue;
    // Parser refusals are the parser's business (its own comparison with
    // CPython's covers them).
    auto tree = compile::parse_module(source);
    if (!tree.ok()) {
      ++unparsed;
      continue;
    }
    auto vm = compiling_vm();
    auto table = compile::SymbolTable::build(tree.module->body);
    auto code = compile::compile_module(*vm, tree.module->body, table, source, it->path().string());
    if (!code) {
      ++refused;
      EXPECT_TRUE(documented_refusal(code.error())) << it->path() << ": " << code.error();
      std::string kind = std::regex_replace(code.error(), std::regex(R"(^line \d+: )"), "");
      ++refusals[kind];
      continue;
    }
    ++accepted;
    auto image = serialise(*vm, **code);
    if (!image && image.error() == "cannot serialise a str constant that is not UTF-8") {
      ++unwritable;
      continue;
    }
    ASSERT_TRUE(image) << it->path() << ": " << image.error();
    tbc2::RawFile raw;
    std::string err;
    ASSERT_TRUE(tbc2::parse_file(*image, raw, err)) << it->path() << ": " << err;
    if (!tbc2::verify_code(*raw.code, err)) {
      ++unverified;
      std::cerr << "verifier refuses " << it->path().string() << ": " << err << "\n";
      EXPECT_EQ(raw_diff(**code, *raw.code), "") << it->path();
      continue;
    }
    EXPECT_EQ(round_trip(*vm, source, it->path().string()), "") << it->path();
  }
  std::cerr << accepted << " accepted, " << unparsed << " not parsed, " << refused << " refused by the compiler, "
            << unverified << " refused by the verifier, " << unwritable << " with surrogates\n";
  for (const auto& [text, n] : refusals) std::cerr << "  " << n << " x " << text << "\n";
  EXPECT_GT(accepted, 100u);
  // Everything the compiler makes must pass the loader's verifier.
  EXPECT_EQ(unverified, 0u);
}

// --- the byte layout of hand-made code objects -------------------------

CodeRef module_code(Vm& vm, std::vector<Value> constants) {
  auto c = std::make_shared<CodeObject>();
  c->name = c->qualname = "<module>";
  c->filename = std::make_shared<const std::string>("m.py");
  c->constants = std::move(constants);
  c->instructions = {{0, Opcode::LoadConst}, {0, Opcode::ReturnValue}};
  (void)vm;
  return c;
}

std::vector<uint8_t> body_of(Vm& vm, const CodeObject& code) {
  BytecodeWriter w(vm);
  EXPECT_EQ(write_code_object(w, code), std::nullopt);
  return w.body;
}

// The bytes of the constants part: everything after the nested-code count 0.
std::vector<uint8_t> constants_bytes(Vm& vm, std::vector<Value> constants) {
  auto code = module_code(vm, {});
  std::vector<uint8_t> empty = body_of(vm, *code);
  code->constants = std::move(constants);
  std::vector<uint8_t> full = body_of(vm, *code);
  // The empty form ends with the constant count 0.
  return std::vector<uint8_t>(full.begin() + long(empty.size()) - 1, full.end());
}

TEST(Tbc2Write, ConstantEncodings) {
  auto vm = testing::make_vm();
  Value nested = vm->new_tuple({vm->new_tuple({Value::small_int(1)}), vm->permanent_bytes("ab")});
  struct Case {
    const char* what;
    std::vector<Value> constants;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"None only", {Value::none()}, {1, 0}},
      {"bools and undef", {Value::boolean(true), Value::boolean(false), Value::undef()}, {3, 1, 2, 10}},
      {"small int max", {Value::small_int(INT32_MAX)}, {1, 3, 0xfe, 0xff, 0xff, 0xff, 0x0f}},
      {"boxed 2^31", {vm->new_int(int64_t{1} << 31)}, {1, 3, 0x80, 0x80, 0x80, 0x80, 0x10}},
      {"negative", {Value::small_int(-2)}, {1, 3, 3}},
      {"float", {Value::number(1.0)}, {1, 4, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}},
      {"tuple of tuple and bytes", {nested}, {1, 7, 2, 7, 1, 3, 2, 6, 2, 'a', 'b'}},
  };
  for (const auto& c : cases) EXPECT_EQ(constants_bytes(*vm, c.constants), c.bytes) << c.what;

  // A NaN keeps the bits it is stored with; the loader canonicalises.
  double nan = std::bit_cast<double>(uint64_t{0x7ff8000000000001});
  auto b = constants_bytes(*vm, {Value::from_bits(std::bit_cast<uint64_t>(nan))});
  ASSERT_EQ(b.size(), 10u);
  EXPECT_EQ(b[2], 0x01);
  EXPECT_EQ(b[9], 0x7f);
}

TEST(Tbc2Write, StringTableSharesFirstUse) {
  auto vm = testing::make_vm();
  auto inner = std::make_shared<CodeObject>();
  inner->name = inner->qualname = "f";
  inner->filename = std::make_shared<const std::string>("m.py");
  inner->names = {vm->intern("shared")};
  auto top = module_code(*vm, {vm->intern("shared"), vm->permanent_code(inner)});
  top->nested = {inner};
  BytecodeWriter w(*vm);
  ASSERT_EQ(write_code_object(w, *top), std::nullopt);
  EXPECT_EQ(w.strings, (std::vector<std::string>{"<module>", "m.py", "f", "shared"}));
  // The body ends with: 2 constants, tag 5 index 3, tag 8 nested 0.
  std::vector<uint8_t> tail(w.body.end() - 5, w.body.end());
  EXPECT_EQ(tail, (std::vector<uint8_t>{2, 5, 3, 8, 0}));
  auto image = assemble_image(w);
  EXPECT_EQ(std::string(image.begin(), image.begin() + 5), std::string("TBC2\x04", 5));
}

TEST(Tbc2Write, LinesGoingBackwardsAndExceptionRows) {
  auto vm = testing::make_vm();
  auto code = module_code(*vm, {Value::none()});
  code->firstlineno = 5;
  code->line_table = {{0, 7}, {1, 3}};
  code->exception_table = {{0, 1, 1, 0, 0}};
  auto body = body_of(*vm, *code);
  // Header: 3 names, 5 header varints, count 2, 2 instructions of 2 bytes.
  size_t at = 3 + 5 + 1 + 4;
  std::vector<uint8_t> lines(body.begin() + long(at), body.begin() + long(at) + 5);
  EXPECT_EQ(lines, (std::vector<uint8_t>{2, 0, 4, 1, 7}));  // +2, then -4
  std::vector<uint8_t> rows(body.begin() + long(at) + 5, body.begin() + long(at) + 11);
  EXPECT_EQ(rows, (std::vector<uint8_t>{1, 0, 1, 1, 0, 0}));
  auto image = serialise(*vm, *code);
  ASSERT_TRUE(image);
  auto loaded = load_bytecode(*vm, *image);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(SameCode(*vm).diff(*code, **loaded), "");
}

TEST(Tbc2Write, Refusals) {
  auto vm = testing::make_vm();
  auto stray = std::make_shared<CodeObject>();
  struct Case {
    Value constant;
    std::string error;
  };
  std::vector<Case> cases = {
      {vm->new_list({}), "cannot serialise a constant of kind list"},
      {vm->new_dict_value(), "cannot serialise a constant of kind dict"},
      {vm->new_tuple({Value::none(), vm->new_list({})}), "cannot serialise a constant of kind list"},
      {vm->new_range(0, 1, 1), "cannot serialise a constant of kind range"},
      {vm->permanent_code(stray), "code constant not among the nested codes"},
      {vm->new_str("a\xed\xb2\x80"), "cannot serialise a str constant that is not UTF-8"},
  };
  for (const auto& c : cases) {
    auto code = module_code(*vm, {c.constant});
    BytecodeWriter w(*vm);
    EXPECT_EQ(write_code_object(w, *code), c.error);
    auto image = serialise(*vm, *code);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.error);
  }
  EXPECT_EQ(kind_name(ObjectKind::Instance, false), "object");
  EXPECT_EQ(kind_name(ObjectKind::Generator, true), "coroutine");
  EXPECT_EQ(kind_name(ObjectKind::Generator, false), "generator");
  EXPECT_EQ(kind_name(ObjectKind::ReactiveNode, false), "node");
  EXPECT_EQ(kind_name(ObjectKind::FrozenSet, false), "frozenset");
}

// A host that supplies one module as bytecode.
class BytecodeHost : public testing::TestHost {
 public:
  std::vector<uint8_t> image;
  std::optional<std::vector<uint8_t>> module_bytecode(std::string_view name) override {
    if (name == "m") return image;
    return std::nullopt;
  }
};

TEST(Tbc2Write, WrittenModuleImportsAsHostBytecode) {
  auto host = std::make_unique<BytecodeHost>();
  BytecodeHost* h = host.get();
  auto vm = Vm::create(std::move(host), install_runtime);
  compile::install_compiler(*vm);
  auto m = compile::compile_source(*vm, "def f(a, b='two'):\n    return (a, b)\nx = f(1)\n", "m.py");
  ASSERT_TRUE(m) << m.error();
  auto image = serialise(*vm, **m);
  ASSERT_TRUE(image) << image.error();
  h->image = *image;
  auto main = compile::compile_source(*vm, "import m\ny = m.x\n", "main.py");
  ASSERT_TRUE(main) << main.error();
  VmResult r = vm->run_main(*main, "main.py");
  ASSERT_TRUE(r.is_ok()) << vm->format_exception(r.value);
  Value globals = vm->module_dict(*vm->dict_get_text(vm->sys_modules, "__main__"));
  Value y = vm->dict_value_text(globals, "y");
  ASSERT_EQ(vm->tuple_size(y), 2u);
  EXPECT_EQ(vm->tuple_item(y, 0), Value::small_int(1));
  EXPECT_EQ(vm->heap.get(vm->tuple_item(y, 1)).str().view(), "two");
}

}  // namespace
}  // namespace tessaran
