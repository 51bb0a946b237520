// Statements, blocks and match patterns, and the parse_module entry point.
// Compound statements end where their last block ends; a decorated
// definition starts at its `def`, `async` or `class` keyword.
#include <fmt/format.h>

#include "compile/parser_impl.h"

namespace tessaran::compile::detail {

// Reads statements until EndMarker. The vector is passed down rather than a node returned, because
// one source line can add several statements.
Module* Parser::module() {
  std::vector<Node*> body;
  while (!at(Tok::EndMarker)) {
    // next() does not move past an Error token, so it is turned into a failure here instead of
    // being handed on to statement().
    if (at(Tok::Error)) syntax_error();
    if (at(Tok::Newline)) {  // a file of only a trailing continuation or comments
      next();
      continue;
    }
    statement(body);
  }
  // Built with a_.make instead of make(), since the module spans the whole source, including
  // leading and trailing blank space, and not just the range of its tokens.
  auto* m = a_.make<Module>(NodeKind::Module);
  m->start = 0;
  m->end = static_cast<uint32_t>(src_.size());
  m->body = list(body);
  return m;
}

// Picks the compound or simple path from the current token and appends to `out`, because a line
// such as `a; b` yields two nodes. `match` arrives as a plain Name, so looks_like_match() has to
// scan ahead before it counts as a keyword.
void Parser::statement(std::vector<Node*>& out) {
  // block() and match_statement() consume the Indent that opens their body, so one that turns up
  // here belongs to no header.
  if (at(Tok::Indent)) fail_here("unexpected indent");
  if (at(Tok::Dedent)) syntax_error();
  switch (type()) {
    case Tok::KwDef: case Tok::KwIf: case Tok::KwClass: case Tok::KwWith: case Tok::KwFor:
    case Tok::KwTry: case Tok::KwWhile: case Tok::At:
      out.push_back(compound_statement());
      return;
    case Tok::KwAsync:
      // compound_statement() relies on this lookahead: once past `async` it tests for `def` and
      // `for` and takes anything else to be `with`.
      if (type_at(1) == Tok::KwDef || type_at(1) == Tok::KwFor || type_at(1) == Tok::KwWith) {
        out.push_back(compound_statement());
        return;
      }
      break;
    case Tok::Name:
      if (looks_like_match()) {
        out.push_back(match_statement());
        return;
      }
      break;
    default: break;
  }
  simple_statements(out);
}

// Reads one logical line. For `x; y;` it adds x, takes the semicolon, adds y, takes the second
// semicolon, sees Newline and stops, so a trailing semicolon adds no empty statement.
void Parser::simple_statements(std::vector<Node*>& out) {
  for (;;) {
    out.push_back(simple_statement());
    if (accept(Tok::Semi)) {
      if (at(Tok::Newline)) break;
      continue;
    }
    break;
  }
  // Leftover tokens are caught here: in `a b`, simple_statement() returns after `a`, and `b`
  // stands where Newline is required.
  if (!accept(Tok::Newline)) syntax_error();
}

// Accepts either an indented body on the following lines or simple statements on the same line as
// the colon. `what` and `kw_start` serve only the error message, which names the header and its
// line.
NodeList<Node> Parser::block(const char* what, uint32_t kw_start) {
  expect(Tok::Colon);
  std::vector<Node*> body;
  if (accept(Tok::Newline)) {
    if (!at(Tok::Indent)) {
      if (at(Tok::Error)) syntax_error();
      fail_here(fmt::format("expected an indented block after {} on line {}", what, line(kw_start)));
    }
    next();
    // EndMarker also ends the body, because next() does not step past it and the loop would
    // otherwise have nothing left to consume.
    while (!at(Tok::Dedent) && !at(Tok::EndMarker)) {
      if (at(Tok::Error)) syntax_error();
      statement(body);
    }
    // Optional, since the loop may have stopped at EndMarker. Newline, Indent and Dedent leave
    // prev_end_ alone, so a node made right after block() ends at the last real token of the body.
    accept(Tok::Dedent);
  } else {
    if (at(Tok::Error)) syntax_error();
    // The one-line form goes straight to simple_statements(), so a compound statement such as
    // `while` cannot follow the colon on the same line.
    simple_statements(body);
  }
  return list(body);
}

Node* Parser::compound_statement() {
  // Nested blocks recurse through statement(), compound_statement() and block(). Each level holds
  // one unit of depth until it returns, which is what bounds that recursion.
  DepthGuard g(*this);
  // Taken before `async` is skipped, so async nodes start at that keyword while the helper finds
  // `for`, `with` or `def` as its current token.
  uint32_t s = tok().start;
  switch (type()) {
    case Tok::KwIf: return if_statement(false);
    case Tok::KwWhile: return while_statement();
    case Tok::KwFor: return for_statement(s, false);
    case Tok::KwWith: return with_statement(s, false);
    case Tok::KwTry: return try_statement();
    case Tok::KwDef: {
      std::vector<Node*> none;
      return function_def(s, false, none);
    }
    case Tok::KwClass: {
      std::vector<Node*> none;
      return class_def(s, none);
    }
    case Tok::KwAsync:
      next();
      if (at(Tok::KwDef)) {
        std::vector<Node*> none;
        return function_def(s, true, none);
      }
      if (at(Tok::KwFor)) return for_statement(s, true);
      // statement() sends `async` here only before `def`, `for` or `with`, so `with` is the one
      // case left.
      return with_statement(s, true);
    case Tok::At: {
      std::vector<Node*> decorators;
      while (accept(Tok::At)) {
        decorators.push_back(named_expression());
        if (!accept(Tok::Newline)) syntax_error();
      }
      uint32_t ds = tok().start;
      if (at(Tok::KwDef)) return function_def(ds, false, decorators);
      if (at(Tok::KwAsync) && type_at(1) == Tok::KwDef) {
        // function_def() expects to stand on `def`, so `async` is stepped over here; ds still
        // points at `async` and becomes the node's start.
        next();
        return function_def(ds, true, decorators);
      }
      if (at(Tok::KwClass)) return class_def(ds, decorators);
      syntax_error();
    }
    default: syntax_error();
  }
}

// An elif chain is read in a loop (long chains must not recurse) and then
// linked back to front, each If ending where the whole chain ends.
Node* Parser::if_statement(bool) {
  std::vector<If*> chain;
  NodeList<Node> last_else;
  do {
    uint32_t s = tok().start;
    bool elif = at(Tok::KwElif);
    next();
    // make() would stamp an end position now, but the end is known only after the last clause, so
    // the loop below fills it in.
    auto* n = a_.make<If>(NodeKind::If);
    n->start = s;
    n->test = named_expression();
    n->body = block(elif ? "'elif' statement" : "'if' statement", s);
    chain.push_back(n);
    // Reading the chain does not recurse, but each If is stored inside the orelse of the one
    // before it, so the tree gets as deep as the chain is long. The count includes the opening
    // `if`; the 4001st clause fails.
    if (chain.size() > kMaxChain) fail_here("too many 'elif' clauses");
  } while (at(Tok::KwElif));
  if (at(Tok::KwElse)) {
    uint32_t es = tok().start;
    next();
    last_else = block("'else' statement", es);
  }
  // Runs from the last clause to the first. For `if a`, `elif b`, `else`, the chain holds two
  // nodes: index 1 receives last_else, then index 0 receives a one-element orelse holding node 1.
  // prev_end_ does not change here, so both get the same end.
  for (size_t k = chain.size(); k-- > 0;) {
    chain[k]->end = prev_end_;
    if (k + 1 < chain.size()) {
      Node* nx = chain[k + 1];
      chain[k]->orelse = a_.copy(&nx, 1);
    } else {
      chain[k]->orelse = last_else;
    }
  }
  return chain[0];
}

Node* Parser::while_statement() {
  uint32_t s = tok().start;
  next();
  Node* test = named_expression();
  auto body = block("'while' statement", s);
  NodeList<Node> orelse;
  if (at(Tok::KwElse)) {
    uint32_t es = tok().start;
    next();
    orelse = block("'else' statement", es);
  }
  // A while loop uses the If layout (test, body, orelse) and differs only in its kind. make()
  // copies prev_end_ into the node, so it must run after the last block has been read.
  auto* n = make<If>(NodeKind::While, s);
  n->test = test;
  n->body = body;
  n->orelse = orelse;
  return n;
}

// `s` is where the node starts, at `async` if there is one, while `fs` is the `for` keyword itself
// and is used for the line number in the error about a missing block.
Node* Parser::for_statement(uint32_t s, bool is_async) {
  uint32_t fs = tok().start;
  next();
  Node* target = star_targets();
  expect(Tok::KwIn);
  Node* iter = star_expressions();
  auto body = block("'for' statement", fs);
  NodeList<Node> orelse;
  if (at(Tok::KwElse)) {
    uint32_t es = tok().start;
    next();
    orelse = block("'else' statement", es);
  }
  auto* n = make<For>(is_async ? NodeKind::AsyncFor : NodeKind::For, s);
  n->target = target;
  n->iter = iter;
  n->body = body;
  n->orelse = orelse;
  return n;
}

Node* Parser::with_statement(uint32_t s, bool is_async) {
  uint32_t ws = tok().start;
  next();
  std::vector<WithItem*> items;
  // Reads one `expr [as target]` and appends it to items. Both readings of the header below share
  // it.
  auto item = [&]() {
    uint32_t is = tok().start;
    Node* e = expression();
    Node* t = nullptr;
    if (accept(Tok::KwAs)) {
      uint32_t ts = tok().start;
      // bitwise_or() stops before a comma, so in `with a as b, c:` the target is `b` and `c`
      // begins a new item.
      Node* one = at(Tok::Star) ? star_expression() : bitwise_or();
      t = one;
      if (at(Tok::Comma) && false) (void)ts;
      set_context(t, ExprContext::Store, "assign to");
    }
    auto* w = make<WithItem>(NodeKind::WithItem, is);
    w->context_expr = e;
    w->optional_vars = t;
    items.push_back(w);
  };
  bool done = false;
  // An opening parenthesis is ambiguous. `with (a, b):` lists two items, whereas in `with (a, b)
  // as c:` or `with (a).b:` it merely starts an expression. The item list is tried first and kept
  // only if a colon follows the closing parenthesis.
  if (at(Tok::LPar)) {
    // `with (a as b, c):` — items in parentheses, if that reading works.
    size_t save_i = i_;
    // make() takes each node's end from prev_end_, so it has to be rewound together with the token
    // index.
    uint32_t save_end = prev_end_;
    // Unwinding runs the destructors of completed DepthGuards, but a guard that fails inside its
    // own constructor gets no destructor call and leaves its increment behind. Restoring the saved
    // value covers that case.
    int save_depth = depth_;
    try {
      next();
      for (;;) {
        item();
        if (!accept(Tok::Comma)) break;
        if (at(Tok::RPar)) break;
      }
      expect(Tok::RPar);
      // An empty Fail serves as a jump to the handler below. It is caught there, so its blank
      // error does not reach the caller.
      if (!at(Tok::Colon)) throw Fail{};
      done = true;
    } catch (Fail&) {
      // Errors from the first attempt are dropped. The second reading starts again at the
      // parenthesis and reports its own error if that fails too.
      i_ = save_i;
      prev_end_ = save_end;
      depth_ = save_depth;
      items.clear();
    }
  }
  // Plain item list, also used when the parenthesized reading was given up. A trailing comma is
  // not accepted here, because item() then has to find another expression.
  if (!done) {
    for (;;) {
      item();
      if (!accept(Tok::Comma)) break;
    }
  }
  auto body = block("'with' statement", ws);
  auto* n = make<With>(is_async ? NodeKind::AsyncWith : NodeKind::With, s);
  n->items = list(items);
  n->body = body;
  return n;
}

Node* Parser::try_statement() {
  uint32_t s = tok().start;
  next();
  auto body = block("'try' statement", s);
  std::vector<ExceptHandler*> handlers;
  // Each handler sets one of these flags. Once both are set, the handler that introduced the
  // second form is reported, from its `except` up to the last token consumed.
  bool star = false, plain = false;
  while (at(Tok::KwExcept)) {
    uint32_t hs = tok().start;
    next();
    bool is_star = accept(Tok::Star);
    (is_star ? star : plain) = true;
    if (star && plain) fail("cannot have both 'except' and 'except*' on the same 'try'", hs, prev_end_);
    Node* type = nullptr;
    std::string_view name;
    if (!at(Tok::Colon)) {
      uint32_t ts = tok().start;
      type = expression();
      // `except A, B:` builds a tuple without parentheses, but only when no `as` follows. The
      // inner loop also stops at `as` after a comma, so `except A, as e:` reaches the same error
      // as `except A, B as e:`.
      if (at(Tok::Comma)) {
        std::vector<Node*> elts{type};
        while (accept(Tok::Comma)) {
          if (at(Tok::Colon) || at(Tok::KwAs)) break;
          elts.push_back(expression());
        }
        if (at(Tok::KwAs)) fail("multiple exception types must be parenthesized", ts, prev_end_);
        type = make_tuple(elts, ts);
      }
      if (accept(Tok::KwAs)) name = expect_name();
    } else if (is_star) {
      fail_here("expected one or more exception types");
    }
    auto hbody = block(is_star ? "'except*' statement" : "'except' statement", hs);
    auto* h = make<ExceptHandler>(NodeKind::ExceptHandler, hs);
    h->type = type;
    h->name = name;
    h->body = hbody;
    handlers.push_back(h);
  }
  NodeList<Node> orelse, finalbody;
  if (at(Tok::KwElse)) {
    // An `else` block needs at least one handler before it; a following `finally` does not make up
    // for a missing `except`.
    if (handlers.empty()) syntax_error();
    uint32_t es = tok().start;
    next();
    orelse = block("'else' statement", es);
  }
  if (at(Tok::KwFinally)) {
    uint32_t fs = tok().start;
    next();
    finalbody = block("'finally' statement", fs);
  }
  // Either handlers or a finally body is enough. The check waits until both have been looked for,
  // because `try` with only `finally` is valid.
  if (handlers.empty() && finalbody.empty()) fail_here("expected 'except' or 'finally' block");
  auto* n = make<Try>(star ? NodeKind::TryStar : NodeKind::Try, s);
  n->body = body;
  n->handlers = list(handlers);
  n->orelse = orelse;
  n->finalbody = finalbody;
  return n;
}

// Returns an empty list when there is no `[`, so callers can call it unconditionally after a name.
// A trailing comma is allowed, as the loop tests for `]` before each parameter.
NodeList<Node> Parser::type_params() {
  if (!accept(Tok::LSqb)) return {};
  std::vector<Node*> ps;
  while (!at(Tok::RSqb)) {
    uint32_t s = tok().start;
    NodeKind k = NodeKind::TypeVar;
    if (accept(Tok::Star)) k = NodeKind::TypeVarTuple;
    else if (accept(Tok::DoubleStar)) k = NodeKind::ParamSpec;
    std::string_view nm = expect_name();
    Node* bound = nullptr;
    Node* def = nullptr;
    if (at(Tok::Colon)) {
      // Only a plain parameter may carry a bound: `T: int` passes, while `*Ts: int` and `**P: int`
      // are refused at the colon.
      if (k != NodeKind::TypeVar)
        fail_here(k == NodeKind::TypeVarTuple ? "cannot use bound with TypeVarTuple" : "cannot use bound with ParamSpec");
      next();
      bound = expression();
    }
    // Only the `*` form may have a starred default, as in `*Ts = *X`; the other two take an
    // ordinary expression.
    if (accept(Tok::Equal)) def = k == NodeKind::TypeVarTuple ? star_expression() : expression();
    auto* t = make<TypeParam>(k, s);
    t->name = nm;
    t->bound = bound;
    t->default_value = def;
    ps.push_back(t);
    if (!accept(Tok::Comma)) break;
  }
  // For `[]` the loop body does not run, so the empty list is detected here, before the closing
  // bracket is consumed.
  if (ps.empty()) fail_here("Type parameter list cannot be empty");
  expect(Tok::RSqb);
  return list(ps);
}

// Must be entered with `def` as the current token. `s` is the node's start and may point at an
// earlier `async`; `ds` is `def` itself, used to report a missing body.
Node* Parser::function_def(uint32_t s, bool is_async, std::vector<Node*>& decorators) {
  uint32_t ds = tok().start;
  next();
  std::string_view name = expect_name();
  auto tps = type_params();
  expect(Tok::LPar);
  Arguments* args = parameters(Tok::RPar, true);
  expect(Tok::RPar);
  Node* returns = nullptr;
  if (accept(Tok::RArrow)) returns = expression();
  auto body = block("function definition", ds);
  auto* f = make<FunctionDef>(is_async ? NodeKind::AsyncFunctionDef : NodeKind::FunctionDef, s);
  f->name = name;
  f->type_params = tps;
  f->args = args;
  f->body = body;
  f->decorator_list = list(decorators);
  f->returns = returns;
  return f;
}

Node* Parser::class_def(uint32_t s, std::vector<Node*>& decorators) {
  uint32_t cs = tok().start;
  next();
  std::string_view name = expect_name();
  auto tps = type_params();
  NodeList<Node> bases;
  NodeList<Keyword> kws;
  if (at(Tok::LPar)) {
    // The parenthesized part of a class header has the form of call arguments, so call() parses it
    // with no callee and only its two lists are kept. `class C(A, metaclass=M)` gives bases `A`
    // and keyword `metaclass=M`.
    auto* c = node_as<Call>(call(nullptr, tok().start));
    bases = c->args;
    kws = c->keywords;
  }
  auto body = block("class definition", cs);
  auto* n = make<ClassDef>(NodeKind::ClassDef, s);
  n->name = name;
  n->type_params = tps;
  n->bases = bases;
  n->keywords = kws;
  n->body = body;
  n->decorator_list = list(decorators);
  return n;
}

// Each case consumes its tokens before calling make(), so that the node's end is the last token of
// the statement. Anything that is not a recognized keyword form falls through to
// assignment_or_expr().
Node* Parser::simple_statement() {
  uint32_t s = tok().start;
  switch (type()) {
    case Tok::KwPass: case Tok::KwBreak: case Tok::KwContinue: {
      // Saved first, because after next() type() describes the following token.
      Tok t = type();
      next();
      return make<Simple>(t == Tok::KwPass ? NodeKind::Pass : t == Tok::KwBreak ? NodeKind::Break : NodeKind::Continue, s);
    }
    case Tok::KwReturn: {
      next();
      Node* v = starts_expression_tok() ? star_expressions() : nullptr;
      auto* n = make<Return>(NodeKind::Return, s);
      n->value = v;
      return n;
    }
    case Tok::KwRaise: {
      next();
      Node* e = nullptr;
      Node* c = nullptr;
      if (starts_expression_tok()) {
        e = expression();
        if (accept(Tok::KwFrom)) c = expression();
      }
      auto* n = make<Raise>(NodeKind::Raise, s);
      n->exc = e;
      n->cause = c;
      return n;
    }
    case Tok::KwGlobal: case Tok::KwNonlocal: {
      NodeKind k = at(Tok::KwGlobal) ? NodeKind::Global : NodeKind::Nonlocal;
      next();
      std::vector<std::string_view> names{expect_name()};
      while (accept(Tok::Comma)) names.push_back(expect_name());
      auto* n = make<Global>(k, s);
      n->names = list(names);
      return n;
    }
    case Tok::KwDel: {
      next();
      std::vector<Node*> targets;
      for (;;) {
        // bitwise_or() leaves commas alone, so each target is read and marked for deletion
        // separately. The test after the comma lets `del a, b,` end with a trailing comma.
        Node* t = bitwise_or();
        set_context(t, ExprContext::Del, "delete");
        targets.push_back(t);
        if (!accept(Tok::Comma)) break;
        if (at(Tok::Newline) || at(Tok::Semi)) break;
      }
      auto* n = make<Delete>(NodeKind::Delete, s);
      n->targets = list(targets);
      return n;
    }
    case Tok::KwAssert: {
      next();
      Node* t = expression();
      Node* m = accept(Tok::Comma) ? expression() : nullptr;
      auto* n = make<Assert>(NodeKind::Assert, s);
      n->test = t;
      n->msg = m;
      return n;
    }
    case Tok::KwImport: return import_statement();
    case Tok::KwFrom: return from_import();
    case Tok::Name:
      // `type` is an ordinary name unless the next two tokens are a name and then `=` or `[`.
      // `type X = int` and `type X[T] = T` qualify; `type(x)` and `type = 3` do not.
      if (at_name("type") && type_at(1) == Tok::Name && (type_at(2) == Tok::Equal || type_at(2) == Tok::LSqb)) {
        next();
        uint32_t ns = tok().start;
        auto* nm = make<Name>(NodeKind::Name, ns);
        nm->id = expect_name();
        // make() ran before the name was consumed and recorded the end of `type`, so the end is
        // corrected here.
        nm->end = prev_end_;
        nm->ctx = ExprContext::Store;
        auto tps = type_params();
        expect(Tok::Equal);
        Node* v = expression();
        auto* n = make<TypeAlias>(NodeKind::TypeAlias, s);
        n->name = nm;
        n->type_params = tps;
        n->value = v;
        return n;
      }
      break;
    default: break;
  }
  return assignment_or_expr();
}

// Works by exclusion: false means a bare `return` or `raise` ends here, while true only means the
// token is not ruled out. The expression parser still rejects tokens that cannot begin an
// expression.
bool Parser::starts_expression_tok() const {
  switch (type()) {
    case Tok::Newline: case Tok::Semi: case Tok::EndMarker: case Tok::RPar: case Tok::RSqb:
    case Tok::RBrace: case Tok::Colon: case Tok::Equal: case Tok::Comma:
      return false;
    default:
      return true;
  }
}

// Writes `op` only when it returns true, so callers may leave the variable unset but must check
// the result before reading it. looks_like_match() uses it purely as a test.
static bool aug_op(Tok t, Operator& op) {
  switch (t) {
    case Tok::PlusEqual: op = Operator::Add; return true;
    case Tok::MinEqual: op = Operator::Sub; return true;
    case Tok::StarEqual: op = Operator::Mult; return true;
    case Tok::SlashEqual: op = Operator::Div; return true;
    case Tok::DoubleSlashEqual: op = Operator::FloorDiv; return true;
    case Tok::PercentEqual: op = Operator::Mod; return true;
    case Tok::DoubleStarEqual: op = Operator::Pow; return true;
    case Tok::LeftShiftEqual: op = Operator::LShift; return true;
    case Tok::RightShiftEqual: op = Operator::RShift; return true;
    case Tok::AmperEqual: op = Operator::BitAnd; return true;
    case Tok::VBarEqual: op = Operator::BitOr; return true;
    case Tok::CircumflexEqual: op = Operator::BitXor; return true;
    case Tok::AtEqual: op = Operator::MatMult; return true;
    default: return false;
  }
}

// Parses the left side as an ordinary expression and lets the next token decide what it was: `:`
// an annotation, an operator such as `+=` an augmented assignment, `=` an assignment, otherwise an
// expression statement. Targets are then re-marked through set_context(), which avoids
// backtracking.
Node* Parser::assignment_or_expr() {
  uint32_t s = tok().start;
  bool paren = at(Tok::LPar);
  auto rhs = [&]() { return at(Tok::KwYield) ? yield_expr() : star_expressions(); };
  Node* e = rhs();
  if (at(Tok::Colon)) {
    if (e->kind == NodeKind::Tuple) fail_node("only single target (not tuple) can be annotated", e);
    if (e->kind == NodeKind::List) fail_node("only single target (not list) can be annotated", e);
    if (e->kind != NodeKind::Name && e->kind != NodeKind::Attribute && e->kind != NodeKind::Subscript)
      fail_node("illegal target for annotation", e);
    set_context(e, ExprContext::Store, "assign to");
    next();
    Node* ann = expression();
    Node* v = nullptr;
    if (accept(Tok::Equal)) v = rhs();
    auto* n = make<AnnAssign>(NodeKind::AnnAssign, s);
    n->target = e;
    n->annotation = ann;
    n->value = v;
    // True for `x: int`, false for `(x): int` and `x.y: int`. The parenthesis leaves no trace in
    // the Name's kind, which is why `paren` was recorded before parsing.
    n->simple = e->kind == NodeKind::Name && !paren;
    return n;
  }
  Operator op;
  if (aug_op(type(), op)) {
    if (e->kind != NodeKind::Name && e->kind != NodeKind::Attribute && e->kind != NodeKind::Subscript)
      fail_node(fmt::format("'{}' is an illegal expression for augmented assignment", describe(e)), e);
    set_context(e, ExprContext::Store, "assign to");
    next();
    Node* v = rhs();
    auto* n = make<AugAssign>(NodeKind::AugAssign, s);
    n->target = e;
    n->op = op;
    n->value = v;
    return n;
  }
  if (at(Tok::Equal)) {
    // Every part is collected first and the last one is then taken off as the value. `a = b = c`
    // gives [a, b, c], so a and b are targets and c is the value. Contexts are set only after
    // that, so the value is not marked as a store.
    std::vector<Node*> targets{e};
    while (accept(Tok::Equal)) targets.push_back(rhs());
    Node* v = targets.back();
    targets.pop_back();
    for (Node* t : targets) {
      // CPython's compiler refuses these; refusing them here spares ours.
      if (t->kind == NodeKind::Starred) fail_node("starred assignment target must be in a list or tuple", t);
      set_context(t, ExprContext::Store, "assign to", true);
    }
    auto* n = make<Assign>(NodeKind::Assign, s);
    n->targets = list(targets);
    n->value = v;
    return n;
  }
  // ast.parse accepts a lone starred statement; CPython's compiler refuses it
  // with this message, and so do we, at parse time.
  if (e->kind == NodeKind::Starred) fail_node("can't use starred expression here", e);
  // Gives a specific message for forms such as `a.b := 1`. With a bare name on the left, control
  // passes on, and simple_statements() rejects the `:=` because it needs Newline there.
  if (at(Tok::ColonEqual) && e->kind != NodeKind::Name)
    fail_node(fmt::format("cannot use assignment expressions with {}", describe(e)), e);
  // Recognizes the old statement form: in `print x` the expression ends at `print` and another
  // name follows at once. Other names pass through, and simple_statements() reports the stray
  // token.
  if (e->kind == NodeKind::Name && !at(Tok::Newline) && !at(Tok::Semi) && starts_expression_tok()) {
    std::string_view id = node_as<Name>(e)->id;
    if (id == "print" || id == "exec")
      fail_node(fmt::format("Missing parentheses in call to '{}'. Did you mean {}(...)?", id, id), e);
  }
  auto* n = make<ExprStmt>(NodeKind::Expr, s);
  n->value = e;
  return n;
}

Node* Parser::import_statement() {
  uint32_t s = tok().start;
  next();
  std::vector<Alias*> names;
  for (;;) {
    uint32_t as = tok().start;
    std::string dotted(expect_name());
    // Tracks whether the dotted name has no gaps around its dots. `a.b` is contiguous; in `a . b`
    // the dot does not start where `a` ended.
    bool contiguous = true;
    while (at(Tok::Dot)) {
      if (tok().start != prev_end_) contiguous = false;
      next();
      if (tok().start != prev_end_) contiguous = false;
      dotted += '.';
      dotted += expect_name();
    }
    auto* a = make<Alias>(NodeKind::Alias, as);
    std::string_view src_text = src_.substr(as, prev_end_ - as);
    // Uses the slice of source when it spells the joined name exactly. Otherwise, as for `a . b`,
    // the joined text goes through the arena, since `dotted` is destroyed at the end of this pass.
    a->name = contiguous && src_text == dotted ? src_text : a_.copy_text(dotted);
    if (accept(Tok::KwAs)) a->asname = expect_name();
    // make() recorded the end of the dotted name; this extends the alias over an `as` name if
    // there was one.
    a->end = prev_end_;
    names.push_back(a);
    if (!accept(Tok::Comma)) break;
  }
  auto* n = make<Import>(NodeKind::Import, s);
  n->names = list(names);
  return n;
}

Node* Parser::from_import() {
  uint32_t s = tok().start;
  next();
  // Counts leading dots. Three adjacent dots come as a single Ellipsis token, so `from ....x` is
  // an Ellipsis plus a Dot and gives 3 + 1 = 4. With at least one dot the module name may be left
  // out, as in `from . import x`.
  int level = 0;
  for (;;) {
    if (accept(Tok::Dot)) level++;
    else if (accept(Tok::Ellipsis)) level += 3;
    else break;
  }
  std::string module;
  if (at(Tok::Name)) {
    module = expect_name();
    while (accept(Tok::Dot)) {
      module += '.';
      module += expect_name();
    }
  } else if (level == 0) {
    syntax_error();
  }
  expect(Tok::KwImport);
  std::vector<Alias*> names;
  if (at(Tok::Star)) {
    uint32_t as = tok().start;
    next();
    auto* a = make<Alias>(NodeKind::Alias, as);
    a->name = "*";
    names.push_back(a);
  } else {
    bool paren = accept(Tok::LPar);
    for (;;) {
      uint32_t as = tok().start;
      // Uses a_.make because the alias name has not been read yet, so both positions are set by
      // hand.
      auto* a = a_.make<Alias>(NodeKind::Alias);
      a->start = as;
      a->name = expect_name();
      if (accept(Tok::KwAs)) a->asname = expect_name();
      a->end = prev_end_;
      names.push_back(a);
      if (!accept(Tok::Comma)) break;
      if (paren && at(Tok::RPar)) break;
      // After a comma, only the parenthesized form may stop. The comma was the last token
      // consumed, so the error covers exactly the one character before prev_end_.
      if (!paren && (at(Tok::Newline) || at(Tok::Semi)))
        fail("trailing comma not allowed without surrounding parentheses", prev_end_ - 1, prev_end_);
    }
    if (paren) expect(Tok::RPar);
  }
  auto* n = make<ImportFrom>(NodeKind::ImportFrom, s);
  n->module = a_.copy_text(module);
  n->names = list(names);
  n->level = level;
  return n;
}

// ---- match

bool Parser::looks_like_match() const {
  // Decides without consuming anything whether `match` opens a statement here, since it is also a
  // valid variable or function name.
  if (!at_name("match")) return false;
  // These tokens directly after `match` show it in use as a plain name, as in `match = 1` or
  // `match.group`.
  switch (type_at(1)) {
    case Tok::Equal: case Tok::ColonEqual: case Tok::Colon: case Tok::Dot: case Tok::Newline:
    case Tok::Comma: case Tok::RPar: case Tok::Semi: case Tok::EndMarker:
      return false;
    default: break;
  }
  Operator op;
  if (aug_op(type_at(1), op)) return false;
  // Looks for a colon directly followed by Newline before the logical line ends. `match x:`
  // succeeds; `match(x)` reaches Newline first, and the colon in `match[a:b]` is followed by `b`.
  // The loop bound keeps the k + 1 access in range.
  for (size_t k = i_ + 1; k + 1 < toks_.size(); k++) {
    Tok t = toks_[k].type;
    if (t == Tok::Newline || t == Tok::EndMarker || t == Tok::Error) return false;
    if (t == Tok::Colon && toks_[k + 1].type == Tok::Newline) return true;
  }
  return false;
}

Node* Parser::match_statement() {
  uint32_t s = tok().start;
  next();
  uint32_t ss = tok().start;
  Node* subject = star_named_expression();
  // A bare comma makes the subject a tuple without parentheses, as in `match a, b:`. Stopping at
  // the colon permits a trailing comma.
  if (at(Tok::Comma)) {
    std::vector<Node*> elts{subject};
    while (accept(Tok::Comma)) {
      if (at(Tok::Colon)) break;
      elts.push_back(star_named_expression());
    }
    subject = make_tuple(elts, ss);
  }
  expect(Tok::Colon);
  // block() is not used because the body holds cases, not statements, and there is no one-line
  // form.
  if (!accept(Tok::Newline)) syntax_error();
  if (!at(Tok::Indent)) fail_here(fmt::format("expected an indented block after 'match' statement on line {}", line(s)));
  next();
  std::vector<MatchCase*> cases;
  while (at_name("case")) {
    // statement() calls match_statement() directly, without the guard in compound_statement(), so
    // this one bounds nested matches. It is released after each case, so many cases in a row do
    // not add up.
    DepthGuard g(*this);
    uint32_t cs = tok().start;
    next();
    Node* p = open_sequence_pattern();
    Node* guard = nullptr;
    if (accept(Tok::KwIf)) guard = named_expression();
    auto body = block("'case' statement", cs);
    auto* c = make<MatchCase>(NodeKind::MatchCase, cs);
    c->pattern = p;
    c->guard = guard;
    c->body = body;
    cases.push_back(c);
  }
  if (cases.empty()) syntax_error();
  // The loop ends at the first token that is not `case`. Anything but the end of the block at that
  // point is a statement where a case belongs.
  if (!at(Tok::Dedent) && !at(Tok::EndMarker)) syntax_error();
  accept(Tok::Dedent);
  auto* m = make<Match>(NodeKind::Match, s);
  m->subject = subject;
  m->cases = list(cases);
  return m;
}

// Reads the top level of a case, where a sequence needs no brackets: `case a, b:` gives two
// patterns and `case a,:` a sequence of one. Without a comma the single pattern is returned
// unwrapped.
Node* Parser::open_sequence_pattern() {
  uint32_t s = tok().start;
  Node* first = pattern();
  if (!at(Tok::Comma)) return first;
  std::vector<Node*> ps{first};
  while (accept(Tok::Comma)) {
    if (at(Tok::Colon) || at(Tok::KwIf)) break;
    ps.push_back(pattern());
  }
  auto* n = make<MatchSequence>(NodeKind::MatchSequence, s);
  n->patterns = list(ps);
  return n;
}

// Alternatives are gathered before `as` is looked for, so in `1 | 2 as n` the name binds the whole
// MatchOr and not just the 2.
Node* Parser::pattern() {
  DepthGuard g(*this);
  uint32_t s = tok().start;
  Node* first = closed_pattern();
  Node* p = first;
  if (at(Tok::VBar)) {
    std::vector<Node*> alts{first};
    while (accept(Tok::VBar)) alts.push_back(closed_pattern());
    auto* o = make<MatchOr>(NodeKind::MatchOr, s);
    o->patterns = list(alts);
    p = o;
  }
  if (accept(Tok::KwAs)) {
    if (!at(Tok::Name)) syntax_error();
    // Elsewhere `_` is accepted as a wildcard, but `as` has to bind a real name.
    if (at_name("_")) fail_here("cannot use '_' as a target");
    std::string_view nm = expect_name();
    auto* a = make<MatchAs>(NodeKind::MatchAs, s);
    a->pattern = p;
    a->name = nm;
    return a;
  }
  return p;
}

// Covers an optional minus, a number and an optional imaginary part. `-3 - 2j` becomes a
// subtraction whose left side is the negated 3 and whose right side is 2j.
Node* Parser::signed_number() {
  uint32_t s = tok().start;
  bool neg = at(Tok::Minus);
  if (neg) next();
  if (!at(Tok::Number)) syntax_error();
  Node* n = number(tok());
  next();
  if (neg) {
    auto* u = make<UnaryOp>(NodeKind::UnaryOp, s);
    u->op = UnaryOperator::USub;
    u->operand = n;
    n = u;
  }
  if (at(Tok::Plus) || at(Tok::Minus)) {
    Operator op = at(Tok::Plus) ? Operator::Add : Operator::Sub;
    next();
    if (!at(Tok::Number)) syntax_error();
    Node* im = number(tok());
    next();
    // The second number must be imaginary, so `1 + 2` is refused as a pattern instead of being
    // read as a sum.
    if (node_as<Constant>(im)->ckind != ConstKind::Imag) fail_node("imaginary number required in complex literal", im);
    auto* b = make<BinOp>(NodeKind::BinOp, s);
    b->left = n;
    b->op = op;
    b->right = im;
    n = b;
  }
  return n;
}

// Builds `a.b.c` from the left, as attribute c of (attribute b of a), with each node starting at
// `a`. A name without dots comes back as a plain Name, which class patterns such as `C()` need.
Node* Parser::value_pattern_expr() {
  uint32_t s = tok().start;
  auto* nm = make<Name>(NodeKind::Name, s);
  nm->id = expect_name();
  nm->end = prev_end_;
  Node* e = nm;
  while (accept(Tok::Dot)) {
    std::string_view attr = expect_name();
    auto* a = make<Attribute>(NodeKind::Attribute, s);
    a->value = e;
    a->attr = attr;
    e = a;
  }
  return e;
}

Node* Parser::closed_pattern() {
  // pattern() holds a guard as well, so each level of bracket nesting inside a pattern uses two
  // units of the depth limit.
  DepthGuard g(*this);
  uint32_t s = tok().start;
  auto value = [&](Node* v) {
    auto* m = make<MatchValue>(NodeKind::MatchValue, s);
    m->value = v;
    return m;
  };
  switch (type()) {
    case Tok::Minus: case Tok::Number: return value(signed_number());
    case Tok::String: case Tok::FStringStart: {
      Node* v = strings();
      // strings() may also return a node for a formatted string, which has no fixed value to
      // compare with.
      if (v->kind != NodeKind::Constant) fail_node("patterns may only match literals and attribute lookups", v);
      return value(v);
    }
    case Tok::KwNone: case Tok::KwTrue: case Tok::KwFalse: {
      Tok t = type();
      next();
      auto* m = make<MatchSingleton>(NodeKind::MatchSingleton, s);
      m->value = t == Tok::KwNone ? ConstKind::None : t == Tok::KwTrue ? ConstKind::True : ConstKind::False;
      return m;
    }
    case Tok::Star: {
      next();
      std::string_view nm = expect_name();
      auto* m = make<MatchStar>(NodeKind::MatchStar, s);
      m->name = nm == "_" ? std::string_view{} : nm;
      return m;
    }
    case Tok::LPar: case Tok::LSqb: {
      Tok close = at(Tok::LPar) ? Tok::RPar : Tok::RSqb;
      bool paren = at(Tok::LPar);
      next();
      std::vector<Node*> ps;
      // Separates a group from a sequence: `(a)` returns the inner pattern itself, while `(a,)`,
      // `()` and `[a]` all become a MatchSequence.
      bool comma = false;
      while (!at(close)) {
        ps.push_back(pattern());
        if (!accept(Tok::Comma)) break;
        comma = true;
      }
      expect(close);
      if (paren && ps.size() == 1 && !comma) return ps[0];  // a group
      auto* m = make<MatchSequence>(NodeKind::MatchSequence, s);
      m->patterns = list(ps);
      return m;
    }
    case Tok::LBrace: {
      next();
      std::vector<Node*> keys, pats;
      std::string_view rest;
      while (!at(Tok::RBrace)) {
        // `**rest` must come last: after it only an optional comma and the closing brace are
        // accepted.
        if (accept(Tok::DoubleStar)) {
          rest = expect_name();
          accept(Tok::Comma);
          break;
        }
        Node* k;
        uint32_t ks = tok().start;
        if (at(Tok::Minus) || at(Tok::Number)) k = signed_number();
        else if (at(Tok::String) || at(Tok::FStringStart)) k = strings();
        else if (at(Tok::KwNone) || at(Tok::KwTrue) || at(Tok::KwFalse)) k = atom();
        else if (at(Tok::Name)) k = value_pattern_expr();
        else syntax_error();
        (void)ks;
        expect(Tok::Colon);
        // keys and pats grow together, so the key at an index belongs to the pattern at the same
        // index.
        keys.push_back(k);
        pats.push_back(pattern());
        if (!accept(Tok::Comma)) break;
      }
      expect(Tok::RBrace);
      auto* m = make<MatchMapping>(NodeKind::MatchMapping, s);
      m->keys = list(keys);
      m->patterns = list(pats);
      m->rest = rest;
      return m;
    }
    case Tok::Name: {
      // A name has three readings, chosen by the token after it: `x` alone captures, `a.b` is
      // compared as a value, and `C(...)` or `a.C(...)` is a class pattern.
      bool dotted = type_at(1) == Tok::Dot;
      if (!dotted && type_at(1) != Tok::LPar) {
        std::string_view nm = expect_name();
        auto* m = make<MatchAs>(NodeKind::MatchAs, s);
        // For the wildcard `_` both the name and the inner pattern are left unset, so nothing is
        // bound.
        m->name = nm == "_" ? std::string_view{} : nm;
        return m;
      }
      Node* e = value_pattern_expr();
      if (!at(Tok::LPar)) return value(e);
      next();
      std::vector<Node*> ps, kps;
      std::vector<std::string_view> kws;
      while (!at(Tok::RPar)) {
        // Two tokens of lookahead tell `x=1`, a keyword pattern, from `x`, a positional capture.
        // kws and kps stay paired by index, and a positional pattern after the first keyword is
        // refused.
        if (at(Tok::Name) && type_at(1) == Tok::Equal) {
          kws.push_back(expect_name());
          next();
          kps.push_back(pattern());
        } else {
          if (!kws.empty()) fail_here("positional patterns follow keyword patterns");
          ps.push_back(pattern());
        }
        if (!accept(Tok::Comma)) break;
      }
      expect(Tok::RPar);
      auto* m = make<MatchClass>(NodeKind::MatchClass, s);
      m->cls = e;
      m->patterns = list(ps);
      m->kwd_attrs = list(kws);
      m->kwd_patterns = list(kps);
      return m;
    }
    default: syntax_error();
  }
}

}  // namespace tessaran::compile::detail

namespace tessaran::compile {

// Starts a new block and abandons what was left of the current one. Sizes begin at 64 KiB and
// double up to 4 MiB, but a larger `need` gets a block of exactly that size. Earlier blocks stay
// in blocks_, so nodes already handed out keep their addresses.
void Arena::grow(size_t need) {
  size_t cap = std::max<size_t>(need, cap_ == 0 ? 64 * 1024 : std::min<size_t>(cap_ * 2, 4 << 20));
  // Allocation comes before cur_, cap_ and used_ change, so if it throws, the arena still
  // describes its previous block.
  blocks_.push_back(std::make_unique<char[]>(cap));
  cur_ = blocks_.back().get();
  cap_ = cap;
  used_ = 0;
}

const char* node_kind_name(NodeKind k) {
  // The node list macro expands to one case per kind, so a kind added to that list gets its name
  // here without an edit. Values outside the list return "?".
  switch (k) {
#define X(n) case NodeKind::n: return #n;
    TESSARAN_NODE_KINDS(X)
#undef X
  }
  return "?";
}

ParseResult parse_module(std::string_view source) {
  ParseResult r;
  // Token and node positions are 32-bit offsets, so the limit sits 16 below 2^32, which also keeps
  // the cast of the source size in module() from truncating.
  if (source.size() >= 0xFFFFFFF0u) {
    r.error = ParseError{"source too large", 0, 0};
    return r;
  }
  TokenStream ts = tokenize(source);
  r.arena = std::make_unique<Arena>();
  detail::Parser p(source, ts, *r.arena);
  try {
    r.module = p.module();
  } catch (detail::Fail& f) {
    r.error = std::move(f.err);
  } catch (std::bad_alloc&) {
    r.error = ParseError{"out of memory", 0, 0};
  }
  // On failure the partly built tree is released with its arena, so the result does not carry an
  // arena without a module.
  if (!r.module) r.arena.reset();
  return r;
}

}  // namespace tessaran::compile
