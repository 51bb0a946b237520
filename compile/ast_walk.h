// for_each_child: the one place that knows which fields of each node kind
// are children. Included from ast.h.
#pragma once

namespace tessaran::compile {

// Switches on the node's kind, casts it to the matching struct and hands fn each non-null direct
// child. It never descends by itself: a callback that wants the whole subtree calls it again on
// the child it receives. Fields that are not nodes, such as names, operators and flags, are not
// passed on, so a caller reads those from the struct. There is no default case, so a new kind
// without a case here would have its children silently passed over.
template <class Fn>
void for_each_child(Node* n, Fn&& fn) {
  auto one = [&](Node* c) { if (c) fn(c); };
  // Generic because the lists have different element types (Arg, Keyword, Alias and so on), each
  // cast up to Node. The null test matters: Dict keys and kw_defaults hold null entries as
  // placeholders.
  auto many = [&](auto list) { for (auto* c : list) if (c) fn(static_cast<Node*>(c)); };
  switch (n->kind) {
    case NodeKind::Module: many(node_as<Module>(n)->body); break;
    case NodeKind::FunctionDef:
    case NodeKind::AsyncFunctionDef: {
      auto* f = node_as<FunctionDef>(n);
      // Follows source order, not the struct's. Decorators lie outside the node's own offsets: in
      // "@d\ndef f(): pass" the name d is at byte 1, but the node starts at 3.
      many(f->decorator_list); many(f->type_params); one(f->args); one(f->returns); many(f->body);
      break;
    }
    case NodeKind::ClassDef: {
      auto* c = node_as<ClassDef>(n);
      many(c->decorator_list); many(c->type_params); many(c->bases); many(c->keywords); many(c->body);
      break;
    }
    case NodeKind::Return: one(node_as<Return>(n)->value); break;
    case NodeKind::Delete: many(node_as<Delete>(n)->targets); break;
    case NodeKind::Assign: many(node_as<Assign>(n)->targets); one(node_as<Assign>(n)->value); break;
    case NodeKind::TypeAlias: {
      auto* t = node_as<TypeAlias>(n);
      one(t->name); many(t->type_params); one(t->value);
      break;
    }
    case NodeKind::AugAssign: one(node_as<AugAssign>(n)->target); one(node_as<AugAssign>(n)->value); break;
    case NodeKind::AnnAssign: {
      auto* a = node_as<AnnAssign>(n);
      one(a->target); one(a->annotation); one(a->value);
      break;
    }
    case NodeKind::For:
    case NodeKind::AsyncFor: {
      auto* f = node_as<For>(n);
      one(f->target); one(f->iter); many(f->body); many(f->orelse);
      break;
    }
    case NodeKind::While:
    case NodeKind::If: {
      // While shares the If cast because both declare test, body and orelse in that order; a field
      // added to only one of them needs separate cases.
      auto* w = node_as<If>(n);
      one(w->test); many(w->body); many(w->orelse);
      break;
    }
    case NodeKind::With:
    case NodeKind::AsyncWith: many(node_as<With>(n)->items); many(node_as<With>(n)->body); break;
    case NodeKind::Match: one(node_as<Match>(n)->subject); many(node_as<Match>(n)->cases); break;
    case NodeKind::Raise: one(node_as<Raise>(n)->exc); one(node_as<Raise>(n)->cause); break;
    case NodeKind::Try:
    case NodeKind::TryStar: {
      auto* t = node_as<Try>(n);
      many(t->body); many(t->handlers); many(t->orelse); many(t->finalbody);
      break;
    }
    case NodeKind::Assert: one(node_as<Assert>(n)->test); one(node_as<Assert>(n)->msg); break;
    case NodeKind::Import: many(node_as<Import>(n)->names); break;
    case NodeKind::ImportFrom: many(node_as<ImportFrom>(n)->names); break;
    case NodeKind::Expr: one(node_as<ExprStmt>(n)->value); break;
    // The declared names are plain text, not Name nodes, so a search for Name nodes doesn't find
    // them.
    case NodeKind::Global: case NodeKind::Nonlocal:
    case NodeKind::Pass: case NodeKind::Break: case NodeKind::Continue: break;
    case NodeKind::BoolOp: many(node_as<BoolOp>(n)->values); break;
    case NodeKind::NamedExpr: one(node_as<NamedExpr>(n)->target); one(node_as<NamedExpr>(n)->value); break;
    case NodeKind::BinOp: one(node_as<BinOp>(n)->left); one(node_as<BinOp>(n)->right); break;
    case NodeKind::UnaryOp: one(node_as<UnaryOp>(n)->operand); break;
    case NodeKind::Lambda: one(node_as<Lambda>(n)->args); one(node_as<Lambda>(n)->body); break;
    case NodeKind::IfExp: {
      auto* e = node_as<IfExp>(n);
      one(e->test); one(e->body); one(e->orelse);
      break;
    }
    // Keys all come before values, without pairing: {**a, 1: b} has keys [null, 1] and values [a,
    // b], so fn sees 1, a, b.
    case NodeKind::Dict: many(node_as<Dict>(n)->keys); many(node_as<Dict>(n)->values); break;
    case NodeKind::Set: many(node_as<Set>(n)->elts); break;
    case NodeKind::ListComp: case NodeKind::SetComp:
    case NodeKind::DictComp: case NodeKind::GeneratorExp: {
      auto* c = node_as<Comp>(n);
      // Fields the kind doesn't use are expected to be null and drop out. The element comes before
      // the generators that bind its names, so a scope pass can't rely on this order.
      one(c->elt); one(c->key); one(c->value); many(c->generators);
      break;
    }
    case NodeKind::Await: one(node_as<Await>(n)->value); break;
    case NodeKind::Yield: case NodeKind::YieldFrom: one(node_as<Yield>(n)->value); break;
    case NodeKind::Compare: one(node_as<Compare>(n)->left); many(node_as<Compare>(n)->comparators); break;
    case NodeKind::Call: {
      auto* c = node_as<Call>(n);
      one(c->func); many(c->args); many(c->keywords);
      break;
    }
    case NodeKind::FormattedValue: case NodeKind::Interpolation:
      one(node_as<FormattedValue>(n)->value); one(node_as<FormattedValue>(n)->format_spec); break;
    case NodeKind::JoinedStr: case NodeKind::TemplateStr: many(node_as<JoinedStr>(n)->values); break;
    case NodeKind::Constant: case NodeKind::Name: break;
    case NodeKind::Attribute: one(node_as<Attribute>(n)->value); break;
    case NodeKind::Subscript: one(node_as<Subscript>(n)->value); one(node_as<Subscript>(n)->slice); break;
    case NodeKind::Starred: one(node_as<Starred>(n)->value); break;
    case NodeKind::List: case NodeKind::Tuple: many(node_as<ListOrTuple>(n)->elts); break;
    case NodeKind::Slice: {
      auto* s = node_as<Slice>(n);
      // Absent bounds leave no trace: for x[::2] fn gets just the 2 and can't tell that it is the
      // step.
      one(s->lower); one(s->upper); one(s->step);
      break;
    }
    case NodeKind::Comprehension: {
      auto* c = node_as<Comprehension>(n);
      one(c->target); one(c->iter); many(c->ifs);
      break;
    }
    case NodeKind::ExceptHandler: one(node_as<ExceptHandler>(n)->type); many(node_as<ExceptHandler>(n)->body); break;
    case NodeKind::Arguments: {
      auto* a = node_as<Arguments>(n);
      // For def f(a, b=1, *, c, d=2) the order is a, b, c, d, then 2 from kw_defaults [null, 2],
      // then 1. Python evaluates defaults in the enclosing scope, so a scope pass must treat them
      // apart from the parameters.
      many(a->posonlyargs); many(a->args); one(a->vararg); many(a->kwonlyargs);
      many(a->kw_defaults); one(a->kwarg); many(a->defaults);
      break;
    }
    case NodeKind::Arg: one(node_as<Arg>(n)->annotation); break;
    case NodeKind::Keyword: one(node_as<Keyword>(n)->value); break;
    case NodeKind::Alias: break;
    case NodeKind::WithItem: one(node_as<WithItem>(n)->context_expr); one(node_as<WithItem>(n)->optional_vars); break;
    case NodeKind::MatchCase: {
      auto* m = node_as<MatchCase>(n);
      one(m->pattern); one(m->guard); many(m->body);
      break;
    }
    case NodeKind::MatchValue: one(node_as<MatchValue>(n)->value); break;
    // A star capture is text in the struct, as are MatchAs::name and MatchMapping::rest; code
    // collecting bound names must read those fields.
    case NodeKind::MatchSingleton: case NodeKind::MatchStar: break;
    case NodeKind::MatchSequence: many(node_as<MatchSequence>(n)->patterns); break;
    case NodeKind::MatchMapping: many(node_as<MatchMapping>(n)->keys); many(node_as<MatchMapping>(n)->patterns); break;
    case NodeKind::MatchClass: {
      auto* m = node_as<MatchClass>(n);
      one(m->cls); many(m->patterns); many(m->kwd_patterns);
      break;
    }
    // Null for a plain capture or the wildcard, so neither yields a child.
    case NodeKind::MatchAs: one(node_as<MatchAs>(n)->pattern); break;
    case NodeKind::MatchOr: many(node_as<MatchOr>(n)->patterns); break;
    case NodeKind::TypeVar: case NodeKind::ParamSpec: case NodeKind::TypeVarTuple:
      one(node_as<TypeParam>(n)->bound); one(node_as<TypeParam>(n)->default_value); break;
  }
}

}  // namespace tessaran::compile
