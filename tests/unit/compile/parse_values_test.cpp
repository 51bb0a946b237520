// What the compiler reads from the tree: decoded string values, number
// values, node offsets and the f-string field texts.
#include <gtest/gtest.h>

#include <cmath>

#include "compile/parser.h"

using namespace tessaran::compile;

namespace {

// Checks the values that parse_module leaves in the tree. first_expr takes the first statement and
// returns its expression, either a bare one or the right side of an assignment, and the tests cast
// that node with node_as and compare its fields. The source must therefore begin with one of those
// two statements, as any other kind would be cast to Assign.
Node* first_expr(const ParseResult& t) {
  Node* s = t.module->body[0];
  if (s->kind == NodeKind::Expr) return node_as<ExprStmt>(s)->value;
  return node_as<Assign>(s)->value;
}

struct StrCase {
  const char* source;
  // A std::string and not a C string, so that an expected value can contain NUL bytes.
  std::string value;
  ConstKind kind;
};

TEST(ParseValues, StringLiteralsAreDecoded) {
  const StrCase cases[] = {
      {"'a' \"b\" '''c'''\n", "abc", ConstKind::Str},
      {"'\\x41\\u00e9\\U0001F600\\101\\n\\t\\\\\\''\n", "A\xc3\xa9\xf0\x9f\x98\x80" "A\n\t\\'", ConstKind::Str},
      {"'\\N{BULLET}\\N{latin small letter a}'\n", "\xe2\x80\xa2" "a", ConstKind::Str},
      {"'\\q'\n", "\\q", ConstKind::Str},
      {"r'\\n\\d'\n", "\\n\\d", ConstKind::Str},
      {"'a\\\nb'\n", "ab", ConstKind::Str},
      {"'''a\r\nb\rc'''\n", "a\nb\nc", ConstKind::Str},
      {"'\\ud800'\n", "\xed\xa0\x80", ConstKind::Str},
      {"b'\\x00\\xff\\101' rb'\\z'\n", std::string("\0\xff" "A\\z", 5), ConstKind::Bytes},
  };
  for (const auto& c : cases) {
    auto t = parse_module(c.source);
    ASSERT_TRUE(t.ok()) << c.source << ": " << t.error.message;
    auto* k = node_as<Constant>(first_expr(t));
    ASSERT_EQ(k->kind, NodeKind::Constant) << c.source;
    EXPECT_EQ(k->ckind, c.kind) << c.source;
    EXPECT_EQ(std::string(k->value), c.value) << c.source;
  }
}

TEST(ParseValues, Numbers) {
  struct NumCase {
    const char* source;
    ConstKind kind;
    uint64_t ival;
    bool fits;
    double fval;
  };
  // Underscores are dropped, so 0b1_01 is binary 101, or 5. 9223372036854775808 is one more than a
  // signed 64-bit integer can hold but still fits the unsigned field; the long run of nines does
  // not, and gives int_fits false with value 0.
  const NumCase cases[] = {
      {"1_000\n", ConstKind::Int, 1000, true, 0},
      {"0x_ff\n", ConstKind::Int, 255, true, 0},
      {"0o17\n", ConstKind::Int, 15, true, 0},
      {"0b1_01\n", ConstKind::Int, 5, true, 0},
      {"9223372036854775808\n", ConstKind::Int, 9223372036854775808ull, true, 0},
      {"99999999999999999999999\n", ConstKind::Int, 0, false, 0},
      {"1.5e-3\n", ConstKind::Float, 0, false, 1.5e-3},
      {"1_0.2_5\n", ConstKind::Float, 0, false, 10.25},
      {"1e400\n", ConstKind::Float, 0, false, HUGE_VAL},
      {"3j\n", ConstKind::Imag, 0, false, 3.0},
  };
  for (const auto& c : cases) {
    auto t = parse_module(c.source);
    ASSERT_TRUE(t.ok()) << c.source;
    auto* k = node_as<Constant>(first_expr(t));
    EXPECT_EQ(k->ckind, c.kind) << c.source;
    // For floats and imaginaries the ival and fits columns are fillers and are not compared.
    if (c.kind == ConstKind::Int) {
      EXPECT_EQ(k->int_fits, c.fits) << c.source;
      EXPECT_EQ(k->int_value, c.ival) << c.source;
    } else {
      // Exact comparison is intended: 1.5e-3 must give the very double the C++ literal gives, and
      // 1e400 must give infinity.
      EXPECT_EQ(k->float_value, c.fval) << c.source;
    }
  }
}

TEST(ParseValues, OffsetsAreBytesFromSourceStart) {
  // The byte order mark fills bytes 0 to 2, so x is at 3. The string literal spans 7 to 11, as its
  // é takes two bytes; '(' is at 14 and y at 15. The assignment ends at 17, after the ')',
  // although its right operand ends at 16.
  std::string src = "\xef\xbb\xbfx = '\xc3\xa9' + (y)\n";
  auto t = parse_module(src);
  ASSERT_TRUE(t.ok());
  auto* a = node_as<Assign>(t.module->body[0]);
  EXPECT_EQ(a->start, 3u);
  EXPECT_EQ(a->end, src.size() - 1);
  auto* b = node_as<BinOp>(a->value);
  EXPECT_EQ(b->left->start, 7u);
  EXPECT_EQ(b->left->end, 11u);
  EXPECT_EQ(b->right->start, 15u);  // inside the parentheses
  EXPECT_EQ(b->right->end, 16u);
}

TEST(ParseValues, FStringFields) {
  std::string src = "f'a{x=}b{ y !s:>{w}}' 'c'\n";
  auto t = parse_module(src);
  ASSERT_TRUE(t.ok()) << t.error.message;
  auto* j = node_as<JoinedStr>(first_expr(t));
  ASSERT_EQ(j->kind, NodeKind::JoinedStr);
  // The five parts are "a", the x field, "b", the y field and "c".
  ASSERT_EQ(j->values.size(), 5u);
  EXPECT_EQ(node_as<Constant>(j->values[0])->value, "a");
  auto* f1 = node_as<FormattedValue>(j->values[1]);
  EXPECT_EQ(f1->debug_text, "x=");
  // Nobody wrote !r: a field with = and neither conversion nor format spec gets it by default.
  EXPECT_EQ(f1->conversion, 'r');
  auto* f2 = node_as<FormattedValue>(j->values[3]);
  EXPECT_EQ(f2->conversion, 's');
  EXPECT_EQ(f2->expr_text, " y ");
  ASSERT_NE(f2->format_spec, nullptr);
  // The spec >{w} is itself a joined string, made of the text ">" and a field for w.
  EXPECT_EQ(node_as<JoinedStr>(f2->format_spec)->values.size(), 2u);
  EXPECT_EQ(node_as<Constant>(j->values[4])->value, "c");  // concatenated part joined
}

TEST(ParseValues, TemplateStrings) {
  auto t = parse_module("t'a{x}b{y!r}'\n");
  ASSERT_TRUE(t.ok());
  // Template strings share the f-string node layouts, so the same casts work and only the kind
  // tells them apart.
  auto* j = node_as<JoinedStr>(first_expr(t));
  ASSERT_EQ(j->kind, NodeKind::TemplateStr);
  ASSERT_EQ(j->values.size(), 4u);
  EXPECT_EQ(j->values[1]->kind, NodeKind::Interpolation);
  EXPECT_EQ(node_as<FormattedValue>(j->values[3])->conversion, 'r');
}

TEST(ParseValues, SoftKeywordsStayNames) {
  // What follows the word decides its role: "match = 1" assigns, "match(x)" is a call, and "match
  // x:" with a block is a match statement.
  auto t = parse_module("match = 1\ncase = 2\ntype = 3\nmatch(x)\ntype X = int\nmatch x:\n    case _:\n        pass\n");
  ASSERT_TRUE(t.ok()) << t.error.message;
  auto body = t.module->body;
  ASSERT_EQ(body.size(), 6u);
  EXPECT_EQ(body[0]->kind, NodeKind::Assign);
  EXPECT_EQ(body[3]->kind, NodeKind::Expr);
  EXPECT_EQ(body[4]->kind, NodeKind::TypeAlias);
  ASSERT_EQ(body[5]->kind, NodeKind::Match);
  auto* m = node_as<Match>(body[5]);
  auto* p = node_as<MatchAs>(m->cases[0]->pattern);
  EXPECT_EQ(p->kind, NodeKind::MatchAs);
  // The wildcard _ is stored as a MatchAs with neither a subpattern nor a name.
  EXPECT_EQ(p->pattern, nullptr);
  EXPECT_TRUE(p->name.empty());
}

}  // namespace
