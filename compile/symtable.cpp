#include "compile/symtable.h"

#include <algorithm>
#include <cstdlib>

namespace tessaran::compile {

namespace {

bool push_unique(std::vector<std::string>& v, std::string_view n) {
  if (std::find(v.begin(), v.end(), n) != v.end()) return false;
  v.emplace_back(n);
  return true;
}

bool contains(const std::vector<std::string>& v, std::string_view n) {
  return std::find(v.begin(), v.end(), n) != v.end();
}

}  // namespace

const char* scope_kind_name(ScopeKind k) {
  switch (k) {
    case ScopeKind::Module: return "Module";
    case ScopeKind::Class: return "Class";
    case ScopeKind::Function: return "Function";
    case ScopeKind::Lambda: return "Lambda";
    case ScopeKind::Comprehension: return "Comprehension";
  }
  return "?";
}

std::string scope_kind_fmt(std::optional<ScopeKind> k) {
  if (!k) return "None";
  return std::string("Some(") + scope_kind_name(*k) + ")";
}

size_t SymbolTable::push_scope(ScopeKind kind, std::string_view name, std::optional<size_t> parent) {
  size_t idx = scopes.size();
  Scope s;
  s.kind = kind;
  s.name = std::string(name);
  s.parent = parent;
  scopes.push_back(std::move(s));
  if (parent) scopes[*parent].children.push_back(idx);
  return idx;
}

SymbolTable SymbolTable::build(NodeList<Node> module_body) {
  SymbolTable t;
  t.current_ = t.push_scope(ScopeKind::Module, "<module>", std::nullopt);
  t.visit_stmts(module_body);
  for (size_t s = 0; s < t.scopes.size(); ++s) t.resolve(s);
  t.give_class_cells();
  return t;
}

Binding SymbolTable::binding_of(size_t scope, ScopeKind unit_kind, std::string_view name) const {
  const Scope& s = scopes.at(scope);
  if (auto it = s.resolution.find(std::string(name)); it != s.resolution.end()) return it->second;
  return unit_kind == ScopeKind::Module || unit_kind == ScopeKind::Class ? Binding::Name : Binding::Global;
}

void SymbolTable::visit_stmts(NodeList<Node> body) {
  for (Node* n : body) visit_stmt(n);
}

void SymbolTable::visit_stmt(Node* n) {
  switch (n->kind) {
    case NodeKind::FunctionDef:
    case NodeKind::AsyncFunctionDef: {
      auto* f = node_as<FunctionDef>(n);
      for (Node* d : f->decorator_list) visit_expr(d);
      for (Node* d : f->args->defaults) visit_expr(d);
      for (Node* d : f->args->kw_defaults)
        if (d) visit_expr(d);
      cur().add_bound(f->name);
      size_t saved = current_;
      size_t s = push_scope(ScopeKind::Function, f->name, saved);
      if (n->kind == NodeKind::AsyncFunctionDef) scopes[s].is_coroutine = true;
      visit_parameters(s, f->args);
      current_ = s;
      visit_stmts(f->body);
      current_ = saved;
      break;
    }
    case NodeKind::ClassDef: {
      auto* c = node_as<ClassDef>(n);
      for (Node* d : c->decorator_list) visit_expr(d);
      cur().add_bound(c->name);
      size_t saved = current_;
      current_ = push_scope(ScopeKind::Class, c->name, saved);
      visit_stmts(c->body);
      current_ = saved;
      for (Node* b : c->bases) visit_expr(b);
      for (Keyword* k : c->keywords) visit_expr(k->value);
      break;
    }
    case NodeKind::Return:
      if (auto* v = node_as<Return>(n)->value) visit_expr(v);
      break;
    case NodeKind::Delete:
      for (Node* t : node_as<Delete>(n)->targets) visit_target(t);
      break;
    case NodeKind::TypeAlias:
      break;
    case NodeKind::Assign: {
      auto* a = node_as<Assign>(n);
      visit_expr(a->value);
      for (Node* t : a->targets) visit_target(t);
      break;
    }
    case NodeKind::AugAssign: {
      auto* a = node_as<AugAssign>(n);
      Node* t = a->target;
      if (t->kind == NodeKind::Name) {
        auto id = node_as<Name>(t)->id;
        cur().add_used(id);
        cur().add_bound(id);
      } else if (t->kind == NodeKind::Attribute) {
        visit_expr(node_as<Attribute>(t)->value);
      } else if (t->kind == NodeKind::Subscript) {
        visit_expr(node_as<Subscript>(t)->value);
        visit_expr(node_as<Subscript>(t)->slice);
      } else {
        visit_expr(t);
      }
      visit_expr(a->value);
      break;
    }
    case NodeKind::AnnAssign: {
      auto* a = node_as<AnnAssign>(n);
      if (a->value) {
        visit_expr(a->value);
        visit_target(a->target);
      } else if (a->target->kind == NodeKind::Name) {
        cur().add_bound(node_as<Name>(a->target)->id);
      }
      // Visited in every scope, in the order the code runs: module and
      // class bodies evaluate it, other scopes only step over its scopes.
      visit_expr(a->annotation);
      break;
    }
    case NodeKind::For:
    case NodeKind::AsyncFor: {
      auto* f = node_as<For>(n);
      visit_expr(f->iter);
      visit_target(f->target);
      visit_stmts(f->body);
      visit_stmts(f->orelse);
      break;
    }
    case NodeKind::While: {
      auto* w = node_as<While>(n);
      visit_expr(w->test);
      visit_stmts(w->body);
      visit_stmts(w->orelse);
      break;
    }
    case NodeKind::If: {
      // An elif is an If inside orelse, so recursion keeps the clause order.
      auto* i = node_as<If>(n);
      visit_expr(i->test);
      visit_stmts(i->body);
      visit_stmts(i->orelse);
      break;
    }
    case NodeKind::With:
    case NodeKind::AsyncWith: {
      auto* w = node_as<With>(n);
      for (WithItem* it : w->items) {
        visit_expr(it->context_expr);
        if (it->optional_vars) visit_target(it->optional_vars);
      }
      visit_stmts(w->body);
      break;
    }
    case NodeKind::Match: {
      auto* m = node_as<Match>(n);
      visit_expr(m->subject);
      for (MatchCase* c : m->cases) {
        visit_pattern(c->pattern);
        if (c->guard) visit_expr(c->guard);
        visit_stmts(c->body);
      }
      break;
    }
    case NodeKind::Raise: {
      auto* r = node_as<Raise>(n);
      if (r->exc) visit_expr(r->exc);
      if (r->cause) visit_expr(r->cause);
      break;
    }
    case NodeKind::Try:
    case NodeKind::TryStar: {
      auto* t = node_as<Try>(n);
      visit_stmts(t->body);
      visit_stmts(t->orelse);
      for (ExceptHandler* h : t->handlers) {
        if (h->type) visit_expr(h->type);
        if (!h->name.empty()) cur().add_bound(h->name);
        visit_stmts(h->body);
      }
      visit_stmts(t->finalbody);
      break;
    }
    case NodeKind::Assert: {
      auto* a = node_as<Assert>(n);
      visit_expr(a->test);
      if (a->msg) visit_expr(a->msg);
      break;
    }
    case NodeKind::Import:
      for (Alias* a : node_as<Import>(n)->names) {
        if (!a->asname.empty()) {
          cur().add_bound(a->asname);
        } else {
          auto dot = a->name.find('.');
          cur().add_bound(a->name.substr(0, dot));
        }
      }
      break;
    case NodeKind::ImportFrom:
      for (Alias* a : node_as<ImportFrom>(n)->names) {
        if (a->name == "*") continue;
        cur().add_bound(a->asname.empty() ? a->name : a->asname);
      }
      break;
    case NodeKind::Global:
      for (auto name : node_as<Global>(n)->names) cur().declared_globals.add(name);
      break;
    case NodeKind::Nonlocal:
      for (auto name : node_as<Global>(n)->names) cur().declared_nonlocals.add(name);
      break;
    case NodeKind::Expr:
      visit_expr(node_as<ExprStmt>(n)->value);
      break;
    default:
      break;  // pass, break, continue
  }
}

void SymbolTable::visit_expr(Node* n) {
  switch (n->kind) {
    case NodeKind::BoolOp:
      for (Node* v : node_as<BoolOp>(n)->values) visit_expr(v);
      break;
    case NodeKind::NamedExpr: {
      auto* w = node_as<NamedExpr>(n);
      visit_expr(w->value);
      if (cur().kind != ScopeKind::Comprehension || w->target->kind != NodeKind::Name) {
        visit_target(w->target);
        break;
      }
      auto id = node_as<Name>(w->target)->id;
      size_t s = current_;
      while (scopes[s].kind == ScopeKind::Comprehension && scopes[s].parent) s = *scopes[s].parent;
      scopes[s].add_bound(id);
      if (is_function_like(scopes[s].kind))
        cur().declared_nonlocals.add(id);
      else
        cur().declared_globals.add(id);
      break;
    }
    case NodeKind::BinOp:
      visit_expr(node_as<BinOp>(n)->left);
      visit_expr(node_as<BinOp>(n)->right);
      break;
    case NodeKind::UnaryOp:
      visit_expr(node_as<UnaryOp>(n)->operand);
      break;
    case NodeKind::Starred:
      visit_expr(node_as<Starred>(n)->value);
      break;
    case NodeKind::Attribute:
      visit_expr(node_as<Attribute>(n)->value);
      break;
    case NodeKind::Lambda: {
      auto* l = node_as<Lambda>(n);
      for (Node* d : l->args->defaults) visit_expr(d);
      for (Node* d : l->args->kw_defaults)
        if (d) visit_expr(d);
      size_t saved = current_;
      size_t s = push_scope(ScopeKind::Lambda, "<lambda>", saved);
      visit_parameters(s, l->args);
      current_ = s;
      visit_expr(l->body);
      current_ = saved;
      break;
    }
    case NodeKind::IfExp: {
      auto* e = node_as<IfExp>(n);
      visit_expr(e->test);
      visit_expr(e->body);
      visit_expr(e->orelse);
      break;
    }
    case NodeKind::Dict: {
      auto* d = node_as<Dict>(n);
      for (size_t i = 0; i < d->values.size(); ++i) {
        if (d->keys[i]) visit_expr(d->keys[i]);
        visit_expr(d->values[i]);
      }
      break;
    }
    case NodeKind::Set:
      for (Node* e : node_as<Set>(n)->elts) visit_expr(e);
      break;
    case NodeKind::List:
    case NodeKind::Tuple:
      for (Node* e : node_as<ListOrTuple>(n)->elts) visit_expr(e);
      break;
    case NodeKind::ListComp: visit_comprehension(node_as<Comp>(n), "<listcomp>", false); break;
    case NodeKind::SetComp: visit_comprehension(node_as<Comp>(n), "<setcomp>", false); break;
    case NodeKind::DictComp: visit_comprehension(node_as<Comp>(n), "<dictcomp>", false); break;
    case NodeKind::GeneratorExp: visit_comprehension(node_as<Comp>(n), "<genexpr>", true); break;
    case NodeKind::Await:
      cur().is_coroutine = true;
      visit_expr(node_as<Await>(n)->value);
      break;
    case NodeKind::Yield:
    case NodeKind::YieldFrom:
      cur().is_generator = true;
      if (auto* v = node_as<Yield>(n)->value) visit_expr(v);
      break;
    case NodeKind::Compare: {
      auto* c = node_as<Compare>(n);
      visit_expr(c->left);
      for (Node* e : c->comparators) visit_expr(e);
      break;
    }
    case NodeKind::Call: {
      auto* c = node_as<Call>(n);
      if (c->func->kind == NodeKind::Name && node_as<Name>(c->func)->id == "super" && c->args.empty()) {
        cur().needs_class_cell = true;
        cur().add_used("__class__");
      }
      visit_expr(c->func);
      for (Node* a : c->args) visit_expr(a);
      for (Keyword* k : c->keywords) visit_expr(k->value);
      break;
    }
    case NodeKind::JoinedStr:
    case NodeKind::TemplateStr:
      visit_fstring_elements(node_as<JoinedStr>(n)->values);
      break;
    case NodeKind::FormattedValue:
    case NodeKind::Interpolation: {
      auto* f = node_as<FormattedValue>(n);
      visit_expr(f->value);
      if (f->format_spec) visit_fstring_elements(node_as<JoinedStr>(f->format_spec)->values);
      break;
    }
    case NodeKind::Subscript:
      visit_expr(node_as<Subscript>(n)->value);
      visit_expr(node_as<Subscript>(n)->slice);
      break;
    case NodeKind::Slice: {
      auto* s = node_as<Slice>(n);
      if (s->lower) visit_expr(s->lower);
      if (s->upper) visit_expr(s->upper);
      if (s->step) visit_expr(s->step);
      break;
    }
    case NodeKind::Name: {
      auto id = node_as<Name>(n)->id;
      if (id == "__class__") cur().needs_class_cell = true;
      cur().add_used(id);
      break;
    }
    default:
      break;  // literals
  }
}

void SymbolTable::visit_target(Node* n) {
  switch (n->kind) {
    case NodeKind::Name: cur().add_bound(node_as<Name>(n)->id); break;
    case NodeKind::Tuple:
    case NodeKind::List:
      for (Node* e : node_as<ListOrTuple>(n)->elts) visit_target(e);
      break;
    case NodeKind::Starred: visit_target(node_as<Starred>(n)->value); break;
    case NodeKind::Attribute: visit_expr(node_as<Attribute>(n)->value); break;
    case NodeKind::Subscript:
      visit_expr(node_as<Subscript>(n)->value);
      visit_expr(node_as<Subscript>(n)->slice);
      break;
    default: visit_expr(n); break;
  }
}

void SymbolTable::visit_pattern(Node* n) {
  switch (n->kind) {
    case NodeKind::MatchValue: visit_expr(node_as<MatchValue>(n)->value); break;
    case NodeKind::MatchSingleton: break;
    case NodeKind::MatchSequence:
      for (Node* p : node_as<MatchSequence>(n)->patterns) visit_pattern(p);
      break;
    case NodeKind::MatchOr:
      for (Node* p : node_as<MatchOr>(n)->patterns) visit_pattern(p);
      break;
    case NodeKind::MatchMapping: {
      auto* m = node_as<MatchMapping>(n);
      for (Node* k : m->keys) visit_expr(k);
      for (Node* p : m->patterns) visit_pattern(p);
      if (!m->rest.empty()) cur().add_bound(m->rest);
      break;
    }
    case NodeKind::MatchClass: {
      auto* m = node_as<MatchClass>(n);
      visit_expr(m->cls);
      for (Node* p : m->patterns) visit_pattern(p);
      for (Node* p : m->kwd_patterns) visit_pattern(p);
      break;
    }
    case NodeKind::MatchStar:
      if (auto name = node_as<MatchStar>(n)->name; !name.empty()) cur().add_bound(name);
      break;
    case NodeKind::MatchAs: {
      auto* m = node_as<MatchAs>(n);
      if (m->pattern) visit_pattern(m->pattern);
      if (!m->name.empty()) cur().add_bound(m->name);
      break;
    }
    default: break;
  }
}

void SymbolTable::visit_parameters(size_t scope, Arguments* a) {
  std::vector<std::string> params;
  for (Arg* p : a->posonlyargs) params.emplace_back(p->arg);
  for (Arg* p : a->args) params.emplace_back(p->arg);
  for (Arg* p : a->kwonlyargs) params.emplace_back(p->arg);
  if (a->vararg) params.emplace_back(a->vararg->arg);
  if (a->kwarg) params.emplace_back(a->kwarg->arg);
  for (auto& p : params) scopes[scope].add_bound(p);
  scopes[scope].parameters = std::move(params);
}

void SymbolTable::visit_comprehension(Comp* c, std::string_view name, bool is_generator) {
  if (c->generators.empty()) std::abort();  // the parser never builds one
  visit_expr(c->generators[0]->iter);
  size_t saved = current_;
  size_t s = push_scope(ScopeKind::Comprehension, name, saved);
  scopes[s].add_bound(".0");
  scopes[s].parameters = {".0"};
  scopes[s].is_generator = is_generator;
  current_ = s;
  for (size_t i = 0; i < c->generators.size(); ++i) {
    Comprehension* g = c->generators[i];
    if (i > 0) visit_expr(g->iter);
    visit_target(g->target);
    for (Node* cond : g->ifs) visit_expr(cond);
  }
  if (c->kind == NodeKind::DictComp) {
    visit_expr(c->key);
    visit_expr(c->value);
  } else {
    visit_expr(c->elt);
  }
  current_ = saved;
  if (!is_generator && scopes[s].is_coroutine && cur().kind == ScopeKind::Comprehension)
    cur().is_coroutine = true;
}

void SymbolTable::visit_fstring_elements(NodeList<Node> parts) {
  for (Node* p : parts)
    if (p->kind == NodeKind::FormattedValue || p->kind == NodeKind::Interpolation) visit_expr(p);
}

bool SymbolTable::find_enclosing_binding(size_t s, std::string_view n) const {
  std::optional<size_t> p = scopes[s].parent;
  for (; p; p = scopes[*p].parent) {
    const Scope& ps = scopes[*p];
    if (!is_function_like(ps.kind)) continue;
    if ((ps.bound.contains(n) || ps.declared_nonlocals.contains(n)) && !ps.declared_globals.contains(n))
      return true;
    if (contains(ps.freevars, n)) return true;
  }
  return false;
}

Binding SymbolTable::resolve_free(size_t s, const std::string& n) {
  if (!scopes[s].parent) return Binding::Global;
  std::vector<size_t> passed;
  for (std::optional<size_t> p = scopes[s].parent; p; p = scopes[*p].parent) {
    Scope& ps = scopes[*p];
    if (is_function_like(ps.kind) && ps.bound.contains(n) && !ps.declared_globals.contains(n) &&
        !ps.declared_nonlocals.contains(n)) {
      push_unique(ps.cellvars, n);
      ps.resolution[n] = Binding::Cell;
      for (size_t x : passed) {
        if (scopes[x].kind == ScopeKind::Module) continue;
        push_unique(scopes[x].freevars, n);
        scopes[x].resolution[n] = Binding::Free;
      }
      push_unique(scopes[s].freevars, n);
      return Binding::Free;
    }
    passed.push_back(*p);
  }
  return Binding::Global;
}

void SymbolTable::resolve(size_t s) {
  std::vector<std::string> candidates;
  {
    const Scope& sc = scopes[s];
    std::unordered_set<std::string> seen;
    auto take = [&](const std::vector<std::string>& v) {
      for (auto& n : v)
        if (seen.insert(n).second) candidates.push_back(n);
    };
    take(sc.bound.list);
    take(sc.used.list);
    take(sc.declared_globals.list);
    take(sc.declared_nonlocals.list);
  }
  for (const std::string& n : candidates) {
    Scope& sc = scopes[s];
    Binding b;
    if (sc.declared_globals.contains(n)) {
      b = Binding::Global;
    } else if (sc.declared_nonlocals.contains(n)) {
      b = resolve_free(s, n);
    } else if (sc.kind == ScopeKind::Module) {
      b = Binding::Name;
    } else if (sc.kind == ScopeKind::Class) {
      if (sc.bound.contains(n))
        b = Binding::Name;
      else if (find_enclosing_binding(s, n))
        b = resolve_free(s, n);
      else
        b = Binding::Name;
    } else {
      if (sc.bound.contains(n))
        b = Binding::Local;
      else if (find_enclosing_binding(s, n))
        b = resolve_free(s, n);
      else
        b = Binding::Global;
    }
    scopes[s].resolution[n] = b;
  }
}

void SymbolTable::give_class_cells() {
  for (size_t s = 0; s < scopes.size(); ++s) {
    if (!is_function_like(scopes[s].kind) || !scopes[s].needs_class_cell) continue;
    std::vector<size_t> path{s};
    std::optional<size_t> cls;
    for (std::optional<size_t> p = scopes[s].parent; p; p = scopes[*p].parent) {
      if (scopes[*p].kind == ScopeKind::Class) {
        cls = *p;
        break;
      }
      path.push_back(*p);
    }
    if (!cls) continue;
    push_unique(scopes[*cls].cellvars, "__class__");
    for (size_t x : path) {
      push_unique(scopes[x].freevars, "__class__");
      scopes[x].resolution["__class__"] = Binding::Free;
    }
  }
}

}  // namespace tessaran::compile
