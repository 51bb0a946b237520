// The recursive-descent parser's shared state, split over parser_expr.cpp
// (expressions, strings, targets) and parser_stmt.cpp (statements, patterns).
// Errors unwind with a private exception caught in parse_module; nesting depth
// is bounded so no input can exhaust the stack.
#pragma once

#include <string>
#include <vector>

#include "compile/parser.h"
#include "compile/token.h"

namespace tessaran::compile::detail {

struct Fail {
  ParseError err;
};

class Parser {
 public:
  Parser(std::string_view src, TokenStream& ts, Arena& arena) : src_(src), ts_(ts), toks_(ts.tokens), a_(arena) {}
  Module* module();

  // ---- token access
  const Token& tok() const { return toks_[i_]; }
  const Token& tok_at(size_t k) const { return toks_[std::min(i_ + k, toks_.size() - 1)]; }
  Tok type() const { return toks_[i_].type; }
  Tok type_at(size_t k) const { return tok_at(k).type; }
  bool at(Tok t) const { return toks_[i_].type == t; }
  bool at_name(std::string_view s) const { return at(Tok::Name) && text(tok()) == s; }
  std::string_view text(const Token& t) const { return src_.substr(t.start, t.end - t.start); }
  void next() {
    Tok t = toks_[i_].type;
    if (t != Tok::Newline && t != Tok::Indent && t != Tok::Dedent) prev_end_ = toks_[i_].end;
    if (toks_[i_].type != Tok::EndMarker && toks_[i_].type != Tok::Error) i_++;
  }
  bool accept(Tok t) {
    if (!at(t)) return false;
    next();
    return true;
  }
  void expect(Tok t);
  void expect_msg(Tok t, const char* msg);
  [[noreturn]] void fail(std::string msg, uint32_t start, uint32_t end);
  // At the end of input the error points just past the last real token.
  [[noreturn]] void fail_here(std::string msg) {
    if (at(Tok::EndMarker) || (tok().start == src_.size() && tok().end == tok().start))
      fail(std::move(msg), prev_end_, prev_end_);
    fail(std::move(msg), tok().start, tok().end);
  }
  [[noreturn]] void syntax_error();
  [[noreturn]] void fail_node(std::string msg, Node* n) { fail(std::move(msg), n->start, n->end); }
  uint32_t line(uint32_t off) const { return line_of(ts_.line_starts, off); }

  template <class T>
  T* make(NodeKind k, uint32_t start) {
    T* n = a_.make<T>(k);
    n->start = start;
    n->end = prev_end_;
    return n;
  }
  template <class T>
  std::span<T> list(const std::vector<T>& v) { return a_.copy(v); }
  std::string_view name_text(const Token& t);
  std::string_view expect_name();

  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxDepth) p.fail_here("too many nested parentheses");
    }
    ~DepthGuard() { p.depth_--; }
  };
  static constexpr int kMaxDepth = 500;
  // Left-nested chains (a+b+c..., a.b.c..., f()()...) build deep trees
  // without deep recursion; this bounds the depth of the tree itself so that
  // passes walking it recursively stay within their stack.
  static constexpr int kMaxChain = 4000;
  void chain_step() {
    if (++chain_ > kMaxChain) fail_here("expression too deeply nested");
  }

  // ---- expressions (parser_expr.cpp)
  Node* expression();          // expression: conditional or lambda
  Node* named_expression();    // NAME := expression | expression
  Node* star_expressions();    // a, *b, c  (tuple when a comma appears)
  Node* star_expression();
  Node* star_named_expression();
  Node* bool_chain(Tok keyword, BoolOperator op, Node* (Parser::*operand)());
  Node* disjunction();
  Node* conjunction();
  Node* inversion();
  Node* comparison();
  Node* bitwise_or();
  Node* binary(int min_prec);
  Node* factor();
  Node* power();
  Node* primary();
  Node* atom();
  Node* paren_atom();
  Node* element_comprehension(NodeKind kind, Node* elt, Tok close, uint32_t s);
  Node* list_atom();
  Node* brace_atom();
  void flush_literal(std::vector<Node*>& parts, std::string& lit, uint32_t start, uint32_t end);
  Node* strings();
  Node* number(const Token& t);
  Node* lambdef();
  Node* yield_expr();
  Node* slices();
  Node* slice();
  Node* call(Node* func, uint32_t start);
  NodeList<Comprehension> comprehensions();
  Node* star_targets();        // for-loop and comprehension targets
  Arguments* parameters(Tok close, bool annotations);
  Node* fstring(std::vector<Node*>& parts, std::string& lit, uint32_t& lit_start, uint32_t& lit_end, bool& is_t);
  Node* fstring_field(uint8_t flags);
  Node* fstring_spec(uint8_t flags, uint32_t start);
  void set_context(Node* n, ExprContext ctx, const char* verb, bool hint = false);
  const char* describe(Node* n);
  Node* make_tuple(std::vector<Node*>& elts, uint32_t start);

  // ---- statements (parser_stmt.cpp)
  void statement(std::vector<Node*>& out);
  void simple_statements(std::vector<Node*>& out);
  Node* simple_statement();
  Node* compound_statement();
  NodeList<Node> block(const char* what, uint32_t kw_start);
  Node* if_statement(bool elif);
  Node* while_statement();
  Node* for_statement(uint32_t start, bool is_async);
  Node* with_statement(uint32_t start, bool is_async);
  Node* try_statement();
  Node* function_def(uint32_t start, bool is_async, std::vector<Node*>& decorators);
  Node* class_def(uint32_t start, std::vector<Node*>& decorators);
  NodeList<Node> type_params();
  Node* import_statement();
  Node* from_import();
  Node* assignment_or_expr();
  Node* match_statement();
  bool looks_like_match() const;
  bool starts_expression_tok() const;
  Node* pattern();             // as_pattern | or_pattern
  Node* open_sequence_pattern();
  Node* closed_pattern();
  Node* value_pattern_expr();
  Node* signed_number();

  std::string_view src_;
  TokenStream& ts_;
  std::vector<Token>& toks_;
  Arena& a_;
  size_t i_ = 0;
  uint32_t prev_end_ = 0;
  int depth_ = 0;
  int fstring_depth_ = 0;
  int chain_ = 0;
  std::string scratch_;
};

}  // namespace tessaran::compile::detail
