// Expressions: precedence climbing from `lambda`/conditional down to atoms,
// calls, subscripts, displays and comprehensions; string literals with
// implicit concatenation, f-strings and t-strings; assignment targets.
// Node offsets: from the first token of the construct to the end of its last
// token; a parenthesised expression keeps its inner offsets, while tuples,
// generator expressions and displays include their brackets.
#include <fmt/format.h>

#include <charconv>
#include <cmath>

#include "compile/parser_impl.h"
#include "compile/strings.h"
#include "compile/unicode.h"

namespace tessaran::compile::detail {

void Parser::fail(std::string msg, uint32_t start, uint32_t end) {
  throw Fail{ParseError{std::move(msg), start, end}};
}

void Parser::syntax_error() {
  if (at(Tok::Error)) fail(ts_.error.message, ts_.error.start, ts_.error.end);
  if (at(Tok::Indent)) fail_here("unexpected indent");
  if (at(Tok::Dedent) || (at(Tok::EndMarker) && false)) fail_here("unindent does not match any outer indentation level");
  // A later tokenizer error explains a generic failure better.
  if (ts_.has_error) fail(ts_.error.message, ts_.error.start, ts_.error.end);
  if (at(Tok::EndMarker) || (at(Tok::Newline) && tok().start == tok().end))
    fail("unexpected EOF while parsing", tok().start, tok().end);
  fail_here("invalid syntax");
}

void Parser::expect(Tok t) {
  if (!accept(t)) {
    if (at(Tok::Error)) syntax_error();
    switch (t) {
      case Tok::Colon: fail_here("expected ':'");
      case Tok::LPar: fail_here("expected '('");
      case Tok::Equal: fail_here("expected '='");
      case Tok::KwIn: fail_here("expected 'in'");
      case Tok::KwImport: fail_here("expected 'import'");
      default: syntax_error();
    }
  }
}

void Parser::expect_msg(Tok t, const char* msg) {
  if (!accept(t)) {
    if (at(Tok::Error)) syntax_error();
    fail_here(msg);
  }
}

std::string_view Parser::name_text(const Token& t) {
  std::string_view s = text(t);
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      std::string n = nfkc(s);
      return n == s ? s : a_.copy_text(n);
    }
  }
  return s;
}

std::string_view Parser::expect_name() {
  if (!at(Tok::Name)) syntax_error();
  std::string_view s = name_text(tok());
  next();
  return s;
}

const char* Parser::describe(Node* n) {
  switch (n->kind) {
    case NodeKind::Call: return "function call";
    case NodeKind::Constant: {
      auto k = node_as<Constant>(n)->ckind;
      if (k == ConstKind::True) return "True";
      if (k == ConstKind::False) return "False";
      if (k == ConstKind::None) return "None";
      if (k == ConstKind::Ellipsis) return "ellipsis";
      return "literal";
    }
    case NodeKind::Compare: return "comparison";
    case NodeKind::Lambda: return "lambda";
    case NodeKind::IfExp: return "conditional expression";
    case NodeKind::NamedExpr: return "named expression";
    case NodeKind::Await: return "await expression";
    case NodeKind::Yield: case NodeKind::YieldFrom: return "yield expression";
    case NodeKind::JoinedStr: return "f-string expression";
    case NodeKind::TemplateStr: return "t-string expression";
    case NodeKind::Dict: return "dict literal";
    case NodeKind::Set: return "set display";
    case NodeKind::ListComp: return "list comprehension";
    case NodeKind::SetComp: return "set comprehension";
    case NodeKind::DictComp: return "dict comprehension";
    case NodeKind::GeneratorExp: return "generator expression";
    case NodeKind::Starred: return "starred";
    case NodeKind::Attribute: return "attribute";
    case NodeKind::Subscript: return "subscript";
    case NodeKind::Tuple: return "tuple";
    case NodeKind::List: return "list";
    default: return "expression";
  }
}

void Parser::set_context(Node* n, ExprContext ctx, const char* verb, bool hint) {
  switch (n->kind) {
    case NodeKind::Name: node_as<Name>(n)->ctx = ctx; return;
    case NodeKind::Attribute: node_as<Attribute>(n)->ctx = ctx; return;
    case NodeKind::Subscript: node_as<Subscript>(n)->ctx = ctx; return;
    case NodeKind::Starred:
      if (ctx == ExprContext::Del) fail_node("cannot delete starred", n);
      node_as<Starred>(n)->ctx = ctx;
      set_context(node_as<Starred>(n)->value, ctx, verb, hint);
      return;
    case NodeKind::List: case NodeKind::Tuple: {
      auto* t = node_as<ListOrTuple>(n);
      t->ctx = ctx;
      for (Node* e : t->elts) set_context(e, ctx, verb, hint);
      return;
    }
    default: break;
  }
  const char* d = describe(n);
  bool keyword_const = n->kind == NodeKind::Constant && node_as<Constant>(n)->ckind <= ConstKind::False;
  if (hint && !keyword_const &&
      n->kind != NodeKind::NamedExpr && n->kind != NodeKind::Yield && n->kind != NodeKind::YieldFrom)
    fail_node(fmt::format("cannot assign to {} here. Maybe you meant '==' instead of '='?", d), n);
  fail_node(fmt::format("cannot {} {}", verb, d), n);
}

Node* Parser::make_tuple(std::vector<Node*>& elts, uint32_t start) {
  auto* t = make<ListOrTuple>(NodeKind::Tuple, start);
  t->elts = list(elts);
  return t;
}

// ---- top of the expression grammar

Node* Parser::named_expression() {
  if (at(Tok::Name) && type_at(1) == Tok::ColonEqual) {
    uint32_t s = tok().start;
    auto* target = make<Name>(NodeKind::Name, s);
    target->id = name_text(tok());
    next();
    target->end = prev_end_;
    target->ctx = ExprContext::Store;
    next();
    Node* v = expression();
    auto* n = make<NamedExpr>(NodeKind::NamedExpr, s);
    n->target = target;
    n->value = v;
    return n;
  }
  Node* e = expression();
  if (at(Tok::ColonEqual)) fail_node(fmt::format("cannot use assignment expressions with {}", describe(e)), e);
  return e;
}

Node* Parser::expression() {
  DepthGuard g(*this);
  if (at(Tok::KwLambda)) return lambdef();
  uint32_t s = tok().start;
  Node* body = disjunction();
  if (!at(Tok::KwIf)) return body;
  next();
  Node* test = disjunction();
  if (!accept(Tok::KwElse)) fail_here("expected 'else' after 'if' expression");
  Node* orelse = expression();
  auto* n = make<IfExp>(NodeKind::IfExp, s);
  n->test = test;
  n->body = body;
  n->orelse = orelse;
  return n;
}

Node* Parser::star_expression() {
  if (at(Tok::Star)) {
    uint32_t s = tok().start;
    next();
    Node* v = bitwise_or();
    auto* n = make<Starred>(NodeKind::Starred, s);
    n->value = v;
    return n;
  }
  return expression();
}

Node* Parser::star_named_expression() {
  if (at(Tok::Star)) return star_expression();
  return named_expression();
}

static bool starts_expression(Tok t) {
  switch (t) {
    case Tok::Name: case Tok::Number: case Tok::String: case Tok::FStringStart: case Tok::LPar:
    case Tok::LSqb: case Tok::LBrace: case Tok::Minus: case Tok::Plus: case Tok::Tilde: case Tok::Star:
    case Tok::Ellipsis: case Tok::KwNone: case Tok::KwTrue: case Tok::KwFalse: case Tok::KwNot:
    case Tok::KwLambda: case Tok::KwAwait:
      return true;
    default:
      return false;
  }
}

Node* Parser::star_expressions() {
  uint32_t s = tok().start;
  Node* first = star_expression();
  if (!at(Tok::Comma)) return first;
  std::vector<Node*> elts{first};
  while (accept(Tok::Comma)) {
    if (!starts_expression(type())) break;
    elts.push_back(star_expression());
  }
  return make_tuple(elts, s);
}

// `a or b or c` and `a and b and c`: one BoolOp over the whole chain.
Node* Parser::bool_chain(Tok keyword, BoolOperator op, Node* (Parser::*operand)()) {
  uint32_t s = tok().start;
  Node* first = (this->*operand)();
  if (!at(keyword)) return first;
  std::vector<Node*> vals{first};
  while (accept(keyword)) vals.push_back((this->*operand)());
  auto* n = make<BoolOp>(NodeKind::BoolOp, s);
  n->op = op;
  n->values = list(vals);
  return n;
}

Node* Parser::disjunction() { return bool_chain(Tok::KwOr, BoolOperator::Or, &Parser::conjunction); }

Node* Parser::conjunction() { return bool_chain(Tok::KwAnd, BoolOperator::And, &Parser::inversion); }

Node* Parser::inversion() {
  if (at(Tok::KwNot)) {
    DepthGuard g(*this);
    uint32_t s = tok().start;
    next();
    Node* v = inversion();
    auto* n = make<UnaryOp>(NodeKind::UnaryOp, s);
    n->op = UnaryOperator::Not;
    n->operand = v;
    return n;
  }
  return comparison();
}

Node* Parser::comparison() {
  uint32_t s = tok().start;
  Node* left = bitwise_or();
  std::vector<CmpOperator> ops;
  std::vector<Node*> rest;
  for (;;) {
    CmpOperator op;
    switch (type()) {
      case Tok::Less: op = CmpOperator::Lt; break;
      case Tok::LessEqual: op = CmpOperator::LtE; break;
      case Tok::EqEqual: op = CmpOperator::Eq; break;
      case Tok::NotEqual: op = CmpOperator::NotEq; break;
      case Tok::Greater: op = CmpOperator::Gt; break;
      case Tok::GreaterEqual: op = CmpOperator::GtE; break;
      case Tok::KwIn: op = CmpOperator::In; break;
      case Tok::KwIs:
        op = type_at(1) == Tok::KwNot ? CmpOperator::IsNot : CmpOperator::Is;
        if (op == CmpOperator::IsNot) next();
        break;
      case Tok::KwNot:
        if (type_at(1) != Tok::KwIn) goto done;
        next();
        op = CmpOperator::NotIn;
        break;
      default: goto done;
    }
    next();
    ops.push_back(op);
    rest.push_back(bitwise_or());
  }
done:
  if (ops.empty()) return left;
  auto* n = make<Compare>(NodeKind::Compare, s);
  n->left = left;
  n->ops = list(ops);
  n->comparators = list(rest);
  return n;
}

Node* Parser::bitwise_or() { return binary(1); }

static int binop_prec(Tok t, Operator& op) {
  switch (t) {
    case Tok::VBar: op = Operator::BitOr; return 1;
    case Tok::Circumflex: op = Operator::BitXor; return 2;
    case Tok::Amper: op = Operator::BitAnd; return 3;
    case Tok::LeftShift: op = Operator::LShift; return 4;
    case Tok::RightShift: op = Operator::RShift; return 4;
    case Tok::Plus: op = Operator::Add; return 5;
    case Tok::Minus: op = Operator::Sub; return 5;
    case Tok::Star: op = Operator::Mult; return 6;
    case Tok::Slash: op = Operator::Div; return 6;
    case Tok::DoubleSlash: op = Operator::FloorDiv; return 6;
    case Tok::Percent: op = Operator::Mod; return 6;
    case Tok::At: op = Operator::MatMult; return 6;
    default: return 0;
  }
}

Node* Parser::binary(int min_prec) {
  uint32_t s = tok().start;
  int chain = chain_;
  Node* left = factor();
  for (;;) {
    Operator op;
    int p = binop_prec(type(), op);
    if (p < min_prec || p == 0) {
      chain_ = chain;
      return left;
    }
    chain_step();
    next();
    Node* right = p == 6 ? factor() : binary(p + 1);
    auto* n = make<BinOp>(NodeKind::BinOp, s);
    n->left = left;
    n->op = op;
    n->right = right;
    left = n;
  }
}

Node* Parser::factor() {
  UnaryOperator op;
  switch (type()) {
    case Tok::Minus: op = UnaryOperator::USub; break;
    case Tok::Plus: op = UnaryOperator::UAdd; break;
    case Tok::Tilde: op = UnaryOperator::Invert; break;
    default: return power();
  }
  DepthGuard g(*this);
  uint32_t s = tok().start;
  next();
  Node* v = factor();
  auto* n = make<UnaryOp>(NodeKind::UnaryOp, s);
  n->op = op;
  n->operand = v;
  return n;
}

Node* Parser::power() {
  uint32_t s = tok().start;
  Node* base;
  if (at(Tok::KwAwait)) {
    DepthGuard g(*this);
    next();
    Node* v = primary();
    auto* a = make<Await>(NodeKind::Await, s);
    a->value = v;
    base = a;
  } else {
    base = primary();
  }
  if (!at(Tok::DoubleStar)) return base;
  DepthGuard g(*this);
  next();
  Node* exp = factor();
  auto* n = make<BinOp>(NodeKind::BinOp, s);
  n->left = base;
  n->op = Operator::Pow;
  n->right = exp;
  return n;
}

Node* Parser::primary() {
  uint32_t s = tok().start;
  int chain = chain_;
  Node* e = atom();
  for (;;) {
    if (at(Tok::Dot) || at(Tok::LPar) || at(Tok::LSqb)) chain_step();
    if (at(Tok::Dot)) {
      next();
      std::string_view nm = expect_name();
      auto* n = make<Attribute>(NodeKind::Attribute, s);
      n->value = e;
      n->attr = nm;
      e = n;
    } else if (at(Tok::LPar)) {
      e = call(e, s);
    } else if (at(Tok::LSqb)) {
      DepthGuard g(*this);
      next();
      Node* sl = slices();
      expect(Tok::RSqb);
      auto* n = make<Subscript>(NodeKind::Subscript, s);
      n->value = e;
      n->slice = sl;
      e = n;
    } else {
      chain_ = chain;
      return e;
    }
  }
}

Node* Parser::slice() {
  uint32_t s = tok().start;
  Node* lower = nullptr;
  if (!at(Tok::Colon)) {
    if (at(Tok::Star)) return star_expression();
    lower = named_expression();
    if (!at(Tok::Colon)) return lower;
  }
  next();
  Node* upper = nullptr;
  Node* step = nullptr;
  if (!at(Tok::Colon) && !at(Tok::Comma) && !at(Tok::RSqb)) upper = expression();
  if (accept(Tok::Colon)) {
    if (!at(Tok::Comma) && !at(Tok::RSqb)) step = expression();
  }
  auto* n = make<Slice>(NodeKind::Slice, s);
  n->lower = lower;
  n->upper = upper;
  n->step = step;
  return n;
}

Node* Parser::slices() {
  uint32_t s = tok().start;
  Node* first = slice();
  std::vector<Node*> elts{first};
  if (!at(Tok::Comma)) return first->kind == NodeKind::Starred ? make_tuple(elts, s) : first;
  while (accept(Tok::Comma)) {
    if (at(Tok::RSqb)) break;
    elts.push_back(slice());
  }
  return make_tuple(elts, s);
}

Node* Parser::call(Node* func, uint32_t start) {
  DepthGuard g(*this);
  uint32_t open = tok().start;
  uint32_t fstart = start;
  next();
  std::vector<Node*> args;
  std::vector<Keyword*> kws;
  bool seen_kw = false, seen_kwunpack = false;
  while (!at(Tok::RPar)) {
    uint32_t s = tok().start;
    if (at(Tok::Star)) {
      if (seen_kwunpack) fail_here("iterable argument unpacking follows keyword argument unpacking");
      args.push_back(star_expression());
    } else if (at(Tok::DoubleStar)) {
      next();
      Node* v = expression();
      auto* k = make<Keyword>(NodeKind::Keyword, s);
      k->value = v;
      kws.push_back(k);
      seen_kwunpack = true;
    } else if (at(Tok::Name) && type_at(1) == Tok::Equal) {
      std::string_view nm = name_text(tok());
      next();
      next();
      Node* v = expression();
      auto* k = make<Keyword>(NodeKind::Keyword, s);
      k->arg = nm;
      k->value = v;
      kws.push_back(k);
      seen_kw = true;
    } else {
      Node* e = named_expression();
      if (at(Tok::KwFor) || at(Tok::KwAsync)) {
        auto gens = comprehensions();
        bool sole = args.empty() && kws.empty() && at(Tok::RPar);
        if (!sole) fail("Generator expression must be parenthesized", e->start, prev_end_);
        expect(Tok::RPar);
        auto* ge = make<Comp>(NodeKind::GeneratorExp, open);
        ge->elt = e;
        ge->generators = gens;
        args.push_back(ge);
        auto* c = make<Call>(NodeKind::Call, fstart);
        c->func = func;
        c->args = list(args);
        return c;
      }
      if (at(Tok::Equal)) fail("expression cannot contain assignment, perhaps you meant \"==\"?", e->start, tok().end);
      if (seen_kwunpack) fail_node("positional argument follows keyword argument unpacking", e);
      if (seen_kw) fail_node("positional argument follows keyword argument", e);
      args.push_back(e);
    }
    if (!accept(Tok::Comma)) break;
  }
  if (!at(Tok::RPar)) syntax_error();
  next();
  auto* c = make<Call>(NodeKind::Call, fstart);
  c->func = func;
  c->args = list(args);
  c->keywords = list(kws);
  return c;
}

NodeList<Comprehension> Parser::comprehensions() {
  std::vector<Comprehension*> gens;
  while (at(Tok::KwFor) || (at(Tok::KwAsync) && type_at(1) == Tok::KwFor)) {
    uint32_t s = tok().start;
    bool is_async = accept(Tok::KwAsync);
    next();
    Node* target = star_targets();
    expect(Tok::KwIn);
    Node* iter = disjunction();
    std::vector<Node*> ifs;
    while (accept(Tok::KwIf)) ifs.push_back(disjunction());
    auto* c = make<Comprehension>(NodeKind::Comprehension, s);
    c->target = target;
    c->iter = iter;
    c->ifs = list(ifs);
    c->is_async = is_async;
    gens.push_back(c);
  }
  return list(gens);
}

Node* Parser::star_targets() {
  uint32_t s = tok().start;
  auto one = [&]() -> Node* {
    if (at(Tok::Star)) {
      uint32_t ss = tok().start;
      next();
      Node* v = bitwise_or();
      auto* n = make<Starred>(NodeKind::Starred, ss);
      n->value = v;
      return n;
    }
    return bitwise_or();
  };
  Node* first = one();
  Node* result = first;
  if (at(Tok::Comma)) {
    std::vector<Node*> elts{first};
    while (accept(Tok::Comma)) {
      if (at(Tok::KwIn) || at(Tok::Equal)) break;
      elts.push_back(one());
    }
    result = make_tuple(elts, s);
  }
  set_context(result, ExprContext::Store, "assign to");
  return result;
}

Node* Parser::lambdef() {
  uint32_t s = tok().start;
  next();
  Arguments* args = parameters(Tok::Colon, false);
  expect(Tok::Colon);
  Node* body = expression();
  auto* n = make<Lambda>(NodeKind::Lambda, s);
  n->args = args;
  n->body = body;
  return n;
}

Arguments* Parser::parameters(Tok close, bool annotations) {
  uint32_t s = tok().start;
  std::vector<Arg*> posonly, args, kwonly;
  std::vector<Node*> defaults, kwdefaults;
  Arg* vararg = nullptr;
  Arg* kwarg = nullptr;
  bool seen_star = false, seen_slash = false, bare_star = false;
  uint32_t bare_star_pos = 0;
  auto param = [&](bool star_annotation) {
    uint32_t ps = tok().start;
    std::string_view nm = expect_name();
    Node* ann = nullptr;
    if (annotations && accept(Tok::Colon)) ann = star_annotation ? star_expression() : expression();
    auto* a = make<Arg>(NodeKind::Arg, ps);
    a->arg = nm;
    a->annotation = ann;
    return a;
  };
  while (!at(close)) {
    if (kwarg) fail_here("arguments cannot follow var-keyword argument");
    if (at(Tok::Slash)) {
      if (seen_slash) fail_here("/ may appear only once");
      if (seen_star) fail_here("/ must be ahead of *");
      if (args.empty()) fail_here("at least one argument must precede /");
      next();
      seen_slash = true;
      posonly = std::move(args);
      args.clear();
    } else if (at(Tok::Star)) {
      if (seen_star) fail_here("* argument may appear only once");
      seen_star = true;
      bare_star_pos = tok().start;
      next();
      if (at(Tok::Comma) || at(close)) bare_star = true;
      else vararg = param(true);
    } else if (at(Tok::DoubleStar)) {
      next();
      kwarg = param(false);
      if (at(Tok::Equal)) fail_here("var-keyword argument cannot have default value");
    } else {
      Arg* a = param(false);
      Node* def = nullptr;
      if (accept(Tok::Equal)) def = expression();
      if (seen_star) {
        kwonly.push_back(a);
        kwdefaults.push_back(def);
      } else {
        args.push_back(a);
        if (def) defaults.push_back(def);
        else if (!defaults.empty()) fail_node("parameter without a default follows parameter with a default", a);
      }
    }
    if (!accept(Tok::Comma)) break;
  }
  if (bare_star && kwonly.empty()) fail("named arguments must follow bare *", bare_star_pos, bare_star_pos + 1);
  if (!at(close)) syntax_error();
  auto* n = make<Arguments>(NodeKind::Arguments, s);
  n->posonlyargs = list(posonly);
  n->args = list(args);
  n->vararg = vararg;
  n->kwonlyargs = list(kwonly);
  n->kw_defaults = list(kwdefaults);
  n->kwarg = kwarg;
  n->defaults = list(defaults);
  return n;
}

Node* Parser::yield_expr() {
  uint32_t s = tok().start;
  next();
  if (accept(Tok::KwFrom)) {
    Node* v = expression();
    auto* n = make<Yield>(NodeKind::YieldFrom, s);
    n->value = v;
    return n;
  }
  Node* v = nullptr;
  if (starts_expression(type())) v = star_expressions();
  auto* n = make<Yield>(NodeKind::Yield, s);
  n->value = v;
  return n;
}

// ---- atoms

Node* Parser::atom() {
  uint32_t s = tok().start;
  switch (type()) {
    case Tok::Name: {
      auto* n = make<Name>(NodeKind::Name, s);
      n->id = name_text(tok());
      next();
      n->end = prev_end_;
      return n;
    }
    case Tok::Number: {
      Node* n = number(tok());
      next();
      n->end = prev_end_;
      return n;
    }
    case Tok::String: case Tok::FStringStart: return strings();
    case Tok::KwNone: case Tok::KwTrue: case Tok::KwFalse: case Tok::Ellipsis: {
      Tok t = type();
      next();
      auto* c = make<Constant>(NodeKind::Constant, s);
      c->ckind = t == Tok::KwNone ? ConstKind::None : t == Tok::KwTrue ? ConstKind::True
                 : t == Tok::KwFalse ? ConstKind::False : ConstKind::Ellipsis;
      return c;
    }
    case Tok::LPar: return paren_atom();
    case Tok::LSqb: return list_atom();
    case Tok::LBrace: return brace_atom();
    default: syntax_error();
  }
}

Node* Parser::paren_atom() {
  DepthGuard g(*this);
  uint32_t s = tok().start;
  next();
  if (accept(Tok::RPar)) {
    std::vector<Node*> none;
    return make_tuple(none, s);
  }
  if (at(Tok::KwYield)) {
    Node* y = yield_expr();
    expect(Tok::RPar);
    return y;
  }
  Node* first = star_named_expression();
  if (at(Tok::KwFor) || at(Tok::KwAsync)) {
    return element_comprehension(NodeKind::GeneratorExp, first, Tok::RPar, s);
  }
  if (accept(Tok::RPar)) {
    if (first->kind == NodeKind::Starred) fail_node("cannot use starred expression here", first);
    return first;
  }
  if (!at(Tok::Comma)) {
    if (at(Tok::Equal) || at(Tok::ColonEqual)) syntax_error();
    syntax_error();
  }
  std::vector<Node*> elts{first};
  while (accept(Tok::Comma)) {
    if (at(Tok::RPar)) break;
    elts.push_back(star_named_expression());
  }
  expect(Tok::RPar);
  return make_tuple(elts, s);
}

// The rest of `(elt for ...)`, `[elt for ...]` or `{elt for ...}` once its
// element is read.
Node* Parser::element_comprehension(NodeKind kind, Node* elt, Tok close, uint32_t s) {
  if (elt->kind == NodeKind::Starred) fail_node("iterable unpacking cannot be used in comprehension", elt);
  auto gens = comprehensions();
  expect(close);
  auto* n = make<Comp>(kind, s);
  n->elt = elt;
  n->generators = gens;
  return n;
}

Node* Parser::list_atom() {
  DepthGuard g(*this);
  uint32_t s = tok().start;
  next();
  std::vector<Node*> elts;
  if (!at(Tok::RSqb)) {
    Node* first = star_named_expression();
    if (at(Tok::KwFor) || at(Tok::KwAsync)) {
      return element_comprehension(NodeKind::ListComp, first, Tok::RSqb, s);
    }
    elts.push_back(first);
    while (accept(Tok::Comma)) {
      if (at(Tok::RSqb)) break;
      elts.push_back(star_named_expression());
    }
  }
  expect(Tok::RSqb);
  auto* n = make<ListOrTuple>(NodeKind::List, s);
  n->elts = list(elts);
  return n;
}

Node* Parser::brace_atom() {
  DepthGuard g(*this);
  uint32_t s = tok().start;
  next();
  if (accept(Tok::RBrace)) {
    auto* d = make<Dict>(NodeKind::Dict, s);
    return d;
  }
  std::vector<Node*> keys, values;
  bool is_dict;
  if (at(Tok::DoubleStar)) {
    next();
    keys.push_back(nullptr);
    values.push_back(bitwise_or());
    is_dict = true;
  } else {
    Node* first = star_named_expression();
    if (at(Tok::Colon) && first->kind != NodeKind::Starred) {
      next();
      Node* v = expression();
      if (at(Tok::KwFor) || at(Tok::KwAsync)) {
        auto gens = comprehensions();
        expect(Tok::RBrace);
        auto* n = make<Comp>(NodeKind::DictComp, s);
        n->key = first;
        n->value = v;
        n->generators = gens;
        return n;
      }
      keys.push_back(first);
      values.push_back(v);
      is_dict = true;
    } else {
      if (at(Tok::KwFor) || at(Tok::KwAsync)) {
        return element_comprehension(NodeKind::SetComp, first, Tok::RBrace, s);
      }
      values.push_back(first);
      is_dict = false;
    }
  }
  while (accept(Tok::Comma)) {
    if (at(Tok::RBrace)) break;
    if (is_dict) {
      if (accept(Tok::DoubleStar)) {
        keys.push_back(nullptr);
        values.push_back(bitwise_or());
      } else {
        keys.push_back(expression());
        expect_msg(Tok::Colon, "':' expected after dictionary key");
        values.push_back(expression());
      }
    } else {
      values.push_back(star_named_expression());
    }
  }
  expect(Tok::RBrace);
  if (is_dict) {
    auto* d = make<Dict>(NodeKind::Dict, s);
    d->keys = list(keys);
    d->values = list(values);
    return d;
  }
  auto* n = make<Set>(NodeKind::Set, s);
  n->elts = list(values);
  return n;
}

Node* Parser::number(const Token& t) {
  std::string_view txt = text(t);
  auto* c = a_.make<Constant>(NodeKind::Constant);
  c->start = t.start;
  c->end = t.end;
  c->text = txt;
  char buf[128];
  std::string big;
  char* clean = buf;
  size_t len = 0;
  if (txt.size() >= sizeof buf) {
    big.resize(txt.size());
    clean = big.data();
  }
  for (char ch : txt)
    if (ch != '_') clean[len++] = ch;
  char last = clean[len - 1];
  if (last == 'j' || last == 'J') {
    c->ckind = ConstKind::Imag;
    std::from_chars(clean, clean + len - 1, c->float_value);
    return c;
  }
  int base = 10;
  size_t skip = 0;
  if (len > 1 && clean[0] == '0') {
    char r = static_cast<char>(std::tolower(static_cast<unsigned char>(clean[1])));
    if (r == 'x') base = 16;
    else if (r == 'o') base = 8;
    else if (r == 'b') base = 2;
    if (base != 10) skip = 2;
  }
  if (base == 10) {
    for (size_t i = 0; i < len; i++) {
      char ch = clean[i];
      if (ch == '.' || ch == 'e' || ch == 'E') {
        c->ckind = ConstKind::Float;
        auto r = std::from_chars(clean, clean + len, c->float_value);
        if (r.ec == std::errc::result_out_of_range) {
          // Overflow gives inf, underflow 0, as CPython's float parsing does.
          bool neg_exp = false;
          for (size_t k = 0; k < len; k++)
            if ((clean[k] == 'e' || clean[k] == 'E') && k + 1 < len && clean[k + 1] == '-') neg_exp = true;
          c->float_value = neg_exp ? 0.0 : HUGE_VAL;
        }
        return c;
      }
    }
  }
  c->ckind = ConstKind::Int;
  uint64_t v = 0;
  auto r = std::from_chars(clean + skip, clean + len, v, base);
  c->int_fits = r.ec == std::errc{};
  c->int_value = c->int_fits ? v : 0;
  return c;
}

// ---- strings

// Ends a run of literal text in an f-string: a str constant over
// [start, end) when there is any text, which is then cleared.
void Parser::flush_literal(std::vector<Node*>& parts, std::string& lit, uint32_t start, uint32_t end) {
  if (lit.empty()) return;
  auto* c = a_.make<Constant>(NodeKind::Constant);
  c->ckind = ConstKind::Str;
  c->value = a_.copy_text(lit);
  c->start = start;
  c->end = end;
  parts.push_back(c);
  lit.clear();
}

Node* Parser::strings() {
  uint32_t s = tok().start;
  bool any_f = false, any_t = false, any_bytes = false, any_str = false;
  std::vector<Node*> parts;
  std::string lit;
  uint32_t lit_start = 0, lit_end = 0;
  bool lit_open = false;
  std::string value;
  while (at(Tok::String) || at(Tok::FStringStart)) {
    const Token& t = tok();
    if (at(Tok::String)) {
      bool bytes = t.flags & kStrBytes;
      (bytes ? any_bytes : any_str) = true;
      size_t ql = (t.flags & kStrTriple) ? 3 : 1;
      std::string_view body = src_.substr(t.start + t.aux, t.end - t.start - t.aux - ql);
      StringDecodeError err;
      std::string& dst = (any_f || any_t) ? lit : value;
      if (!decode_string_body(body, t.flags & kStrRaw, bytes, dst, err))
        fail(err.message, static_cast<uint32_t>(t.start + t.aux + err.offset),
             static_cast<uint32_t>(t.start + t.aux + err.offset + err.length));
      if (any_f || any_t) {
        if (!lit_open) lit_start = t.start;
        lit_open = true;
        lit_end = t.end;
      }
      next();
    } else {
      bool is_t = t.flags & kStrT;
      if (!any_f && !any_t) {
        // earlier plain parts become the first literal
        lit = std::move(value);
        value.clear();
        if (!lit.empty() || any_str) {
          lit_open = !lit.empty();
          lit_start = s;
          lit_end = t.start;
        }
      }
      (is_t ? any_t : any_f) = true;
      fstring(parts, lit, lit_start, lit_end, is_t);
      lit_open = !lit.empty();
    }
    if (any_bytes && (any_str || any_f || any_t)) fail("cannot mix bytes and nonbytes literals", s, prev_end_);
    if (any_t && (any_str || any_f)) fail("cannot mix t-string literals with string or bytes literals", s, prev_end_);
  }
  if (!any_f && !any_t) {
    auto* c = make<Constant>(NodeKind::Constant, s);
    c->ckind = any_bytes ? ConstKind::Bytes : ConstKind::Str;
    c->value = a_.copy_text(value);
    return c;
  }
  flush_literal(parts, lit, lit_start, lit_end);
  auto* j = make<JoinedStr>(any_t ? NodeKind::TemplateStr : NodeKind::JoinedStr, s);
  j->values = list(parts);
  return j;
}

// One f-string or t-string from FStringStart to FStringEnd. Literal text is
// accumulated in lit (shared with neighbouring parts for concatenation) and
// flushed as a Constant before each field.
Node* Parser::fstring(std::vector<Node*>& parts, std::string& lit, uint32_t& lit_start, uint32_t& lit_end, bool& is_t) {
  DepthGuard g(*this);
  uint8_t flags = tok().flags;
  next();
  for (;;) {
    if (at(Tok::FStringMiddle)) {
      const Token& t = tok();
      std::string_view raw = text(t);
      scratch_.clear();
      for (size_t i = 0; i < raw.size(); i++) {
        scratch_ += raw[i];
        if ((raw[i] == '{' || raw[i] == '}') && i + 1 < raw.size() && raw[i + 1] == raw[i]) i++;
      }
      if (lit.empty()) lit_start = t.start;
      StringDecodeError err;
      if (!decode_string_body(scratch_, flags & kStrRaw, false, lit, err))
        fail(err.message, static_cast<uint32_t>(t.start + err.offset), static_cast<uint32_t>(t.start + err.offset + err.length));
      lit_end = t.end;
      next();
    } else if (at(Tok::LBrace)) {
      flush_literal(parts, lit, lit_start, lit_end);
      parts.push_back(fstring_field(flags));
    } else if (at(Tok::FStringEnd)) {
      next();
      (void)is_t;
      return nullptr;
    } else {
      syntax_error();
    }
  }
}

Node* Parser::fstring_field(uint8_t flags) {
  DepthGuard g(*this);
  const char* what = (flags & kStrT) ? "t-string" : "f-string";
  uint32_t s = tok().start;
  uint32_t expr_start = tok().end;
  next();
  if (at(Tok::RBrace) || at(Tok::Exclamation) || at(Tok::Colon) || at(Tok::Equal))
    fail_here(fmt::format("{}: valid expression required before '{}'", what, token_text(type())));
  Node* v = at(Tok::KwYield) ? yield_expr() : star_expressions();
  uint32_t expr_end = tok().start;
  std::string_view debug;
  if (at(Tok::Equal)) {
    next();
    debug = src_.substr(expr_start, tok().start - expr_start);
  }
  int conversion = -1;
  if (at(Tok::Exclamation)) {
    uint32_t bang = tok().end;
    next();
    if (!at(Tok::Name) || tok().start != bang)
      fail_here(fmt::format("{}: missing conversion character", what));
    std::string_view c = text(tok());
    if (c != "s" && c != "r" && c != "a")
      fail_here(fmt::format("{}: invalid conversion character '{}': expected 's', 'r', or 'a'", what, c));
    conversion = c[0];
    next();
  }
  Node* spec = nullptr;
  if (at(Tok::Colon)) {
    uint32_t ss = tok().end;
    next();
    spec = fstring_spec(flags, ss);
  }
  if (!at(Tok::RBrace)) {
    if (at(Tok::Error)) syntax_error();
    if (v->kind == NodeKind::Lambda)
      fail_node(fmt::format("{}: lambda expressions are not allowed without parentheses", what), v);
    fail_here(fmt::format("{}: expecting '}}'", what));
  }
  next();
  if (!debug.empty() && conversion == -1 && !spec) conversion = 'r';
  auto* f = make<FormattedValue>((flags & kStrT) ? NodeKind::Interpolation : NodeKind::FormattedValue, s);
  f->value = v;
  f->conversion = conversion;
  f->format_spec = spec;
  f->debug_text = debug;
  f->expr_text = src_.substr(expr_start, expr_end - expr_start);
  return f;
}

Node* Parser::fstring_spec(uint8_t flags, uint32_t start) {
  if (++fstring_depth_ > 2) fail_here("f-string: expressions nested too deeply");
  std::vector<Node*> parts;
  std::string lit;
  uint32_t ls = 0, le = 0;
  while (at(Tok::FStringMiddle) || at(Tok::LBrace)) {
    if (at(Tok::FStringMiddle)) {
      const Token& t = tok();
      if (lit.empty()) ls = t.start;
      StringDecodeError err;
      if (!decode_string_body(text(t), flags & kStrRaw, false, lit, err))
        fail(err.message, static_cast<uint32_t>(t.start + err.offset), static_cast<uint32_t>(t.start + err.offset + err.length));
      le = t.end;
      next();
    } else {
      flush_literal(parts, lit, ls, le);
      parts.push_back(fstring_field(flags));
    }
  }
  flush_literal(parts, lit, ls, le);
  fstring_depth_--;
  auto* j = a_.make<JoinedStr>(NodeKind::JoinedStr);
  j->start = start;
  j->end = tok().start;
  j->values = list(parts);
  return j;
}

}  // namespace tessaran::compile::detail
