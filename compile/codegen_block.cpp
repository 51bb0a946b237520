// try, with, async for, async with and imports: the statements with
// exception-table rows, and the imports.
#include <algorithm>

#include <fmt/format.h>

#include "compile/codegen.h"

namespace tessaran::compile {

using O = Opcode;

namespace {

size_t count_expr(Node* n);

size_t count_children(Node* n) {
  size_t c = 0;
  for_each_child(n, [&](Node* k) { c += count_expr(k); });
  return c;
}

size_t count_args_defaults(Arguments* a) {
  size_t c = 0;
  for (Node* d : a->defaults) c += count_expr(d);
  for (Node* d : a->kw_defaults)
    if (d) c += count_expr(d);
  return c;
}

// Mirrors the visiting order of the symbol table: what it visits in the
// current scope, and one per scope it pushes.
size_t count_expr(Node* n) {
  switch (n->kind) {
    case NodeKind::FunctionDef:
    case NodeKind::AsyncFunctionDef: {
      auto* f = node_as<FunctionDef>(n);
      size_t c = 1 + count_args_defaults(f->args);
      for (Node* d : f->decorator_list) c += count_expr(d);
      return c;
    }
    case NodeKind::ClassDef: {
      auto* k = node_as<ClassDef>(n);
      size_t c = 1;
      for (Node* d : k->decorator_list) c += count_expr(d);
      for (Node* b : k->bases) c += count_expr(b);
      for (Keyword* kw : k->keywords) c += count_expr(kw->value);
      return c;
    }
    case NodeKind::Lambda: return 1 + count_args_defaults(node_as<Lambda>(n)->args);
    case NodeKind::ListComp:
    case NodeKind::SetComp:
    case NodeKind::DictComp:
    case NodeKind::GeneratorExp: return 1 + count_expr(node_as<Comp>(n)->generators[0]->iter);
    case NodeKind::AnnAssign: {
      auto* a = node_as<AnnAssign>(n);
      return (a->value ? count_expr(a->value) + count_expr(a->target) : 0) + count_expr(a->annotation);
    }
    case NodeKind::TypeAlias: return 0;
    case NodeKind::Arg: return 0;  // annotations are not visited
    default: return count_children(n);
  }
}

}  // namespace

size_t count_expr_scopes(Node* e) { return count_expr(e); }

bool has_annotations(NodeList<Node> body) {
  for (Node* s : body) {
    switch (s->kind) {
      case NodeKind::AnnAssign: return true;
      case NodeKind::For:
      case NodeKind::AsyncFor:
        if (has_annotations(node_as<For>(s)->body) || has_annotations(node_as<For>(s)->orelse)) return true;
        break;
      case NodeKind::While:
        if (has_annotations(node_as<While>(s)->body) || has_annotations(node_as<While>(s)->orelse)) return true;
        break;
      case NodeKind::If:
        if (has_annotations(node_as<If>(s)->body) || has_annotations(node_as<If>(s)->orelse)) return true;
        break;
      case NodeKind::With:
      case NodeKind::AsyncWith:
        if (has_annotations(node_as<With>(s)->body)) return true;
        break;
      case NodeKind::Try:
      case NodeKind::TryStar: {
        auto* t = node_as<Try>(s);
        if (has_annotations(t->body) || has_annotations(t->orelse) || has_annotations(t->finalbody)) return true;
        for (ExceptHandler* h : t->handlers)
          if (has_annotations(h->body)) return true;
        break;
      }
      case NodeKind::Match:
        for (MatchCase* c : node_as<Match>(s)->cases)
          if (has_annotations(c->body)) return true;
        break;
      default: break;
    }
  }
  return false;
}

size_t count_child_scopes(NodeList<Node> body) {
  size_t c = 0;
  for (Node* s : body) c += count_expr(s);
  return c;
}

void CodeUnit::open_region(bool own_block) {
  regions.push_back(Region{here(), blocks.size() + (own_block ? 1 : 0), {}});
}

Region CodeUnit::close_region() {
  Region r = std::move(regions.back());
  regions.pop_back();
  return r;
}

void CodeUnit::add_rows(const Region& r, uint32_t end, uint32_t handler, uint32_t depth, uint32_t handled) {
  // Holes of nested exits may overlap the hole of the exit around them.
  auto holes = r.holes;
  std::sort(holes.begin(), holes.end());
  uint32_t from = r.start;
  for (auto [a, b] : holes) {
    if (a > from) exception_table.push_back(ExceptionTableEntry{from, std::min(a, end), handler, depth, handled});
    from = std::max(from, b);
    if (from >= end) return;
  }
  if (from < end) exception_table.push_back(ExceptionTableEntry{from, end, handler, depth, handled});
}

void CodeUnit::leave_regions(ExitHoles& holes, size_t block) const {
  for (size_t k = 0; k < holes.size(); ++k)
    if (!holes[k] && regions[k].limit > block) holes[k] = here();
}

void CodeUnit::end_exit(const ExitHoles& holes) {
  for (size_t k = 0; k < holes.size(); ++k)
    if (holes[k] && *holes[k] < here()) regions[k].holes.emplace_back(*holes[k], here());
}

Status CodeGenerator::compile_finally_copy(CodeUnit& u, NodeList<Node> body, size_t first_child) {
  size_t saved = u.next_child;
  u.next_child = first_child;
  Status r = compile_stmt(u, body);
  u.next_child = saved;
  return r;
}

Status CodeGenerator::compile_try(CodeUnit& u, Try* t) {
  Label end = u.new_label(), handler = u.new_label();
  u.open_region(false);
  Status body = compile_stmt(u, t->body);
  Region range = u.close_region();
  TRY(body);
  uint32_t e = u.here();
  TRY(compile_stmt(u, t->orelse));
  u.emit_jump(O::Jump, end);
  u.bind_label(handler);
  uint32_t h = u.handled_depth;
  u.add_rows(range, e, u.here(), u.stack_depth, h);
  u.handled_depth = h + 1;
  for (ExceptHandler* c : t->handlers) {
    record_line(u, c);
    Label next = u.new_label();
    if (c->type) {
      TRY(compile_expr(u, c->type));
      u.emit(O::CheckExcMatch);
      u.emit_jump(O::PopJumpIfFalse, next);
    }
    if (!c->name.empty())
      TRY(store_name(u, c->name));
    else
      u.emit(O::PopTop);
    u.blocks.push_back(Block{.kind = Block::Kind::Handler, .handled_depth = h});
    TRY(compile_stmt(u, c->body));
    u.blocks.pop_back();
    u.emit(O::PopExcept, h);
    if (!c->name.empty()) {
      emit_load_none(u);
      TRY(store_name(u, c->name));
      TRY(delete_name(u, c->name));
    }
    u.emit_jump(O::Jump, end);
    u.bind_label(next);
  }
  u.handled_depth = h;
  u.emit(O::Reraise);
  u.bind_label(end);
  return {};
}

Status CodeGenerator::compile_try_finally(CodeUnit& u, Try* t) {
  size_t first = u.next_child + count_child_scopes(t->body) + count_child_scopes(t->orelse);
  for (ExceptHandler* c : t->handlers) {
    if (c->type) first += count_expr(c->type);
    first += count_child_scopes(c->body);
  }
  Label end = u.new_label(), handler = u.new_label();
  u.open_region(true);
  u.blocks.push_back(Block{.kind = Block::Kind::Finally, .finally_body = t->finalbody, .finally_first_child = first});
  Status r = t->handlers.empty() ? compile_stmt(u, t->body) : compile_try(u, t);
  if (r && t->handlers.empty()) r = compile_stmt(u, t->orelse);
  u.blocks.pop_back();
  Region range = u.close_region();
  TRY(r);
  uint32_t e = u.here(), d = u.stack_depth, h = u.handled_depth;
  TRY(compile_finally_copy(u, t->finalbody, first));
  u.emit_jump(O::Jump, end);
  u.bind_label(handler);
  u.add_rows(range, e, u.here(), d, h);
  // The exception stays on the stack under the body until Reraise, so rows
  // inside the body must keep it.
  ++u.handled_depth;
  ++u.stack_depth;
  u.blocks.push_back(Block{.kind = Block::Kind::Handler, .handled_depth = h, .holds_exception = true});
  TRY(compile_finally_copy(u, t->finalbody, first));
  u.blocks.pop_back();
  --u.stack_depth;
  --u.handled_depth;
  u.emit(O::Reraise);
  u.bind_label(end);
  u.next_child = first + count_child_scopes(t->finalbody);
  return {};
}

Status CodeGenerator::compile_with(CodeUnit& u, With* w, size_t item) {
  if (item == w->items.size()) return compile_stmt(u, w->body);
  WithItem* it = w->items[item];
  auto t = u.hidden_temp(vm, "w");
  TRY(compile_expr(u, it->context_expr));
  u.emit(O::DupTop);
  u.emit(O::LoadAttr, u.name_index(vm, "__exit__"));
  store_temp(u, t);
  u.emit(O::LoadAttr, u.name_index(vm, "__enter__"));
  u.emit(O::Call, 0);
  if (it->optional_vars)
    TRY(compile_store(u, it->optional_vars));
  else
    u.emit(O::PopTop);
  Label end = u.new_label(), handler = u.new_label(), after = u.new_label();
  u.open_region(true);
  u.blocks.push_back(Block{.kind = Block::Kind::With, .temp_by_name = t.by_name, .temp_index = t.index});
  Status r = compile_with(u, w, item + 1);
  u.blocks.pop_back();
  Region range = u.close_region();
  TRY(r);
  uint32_t e = u.here(), d = u.stack_depth, h = u.handled_depth;
  load_temp(u, t);
  emit_load_none(u);
  emit_load_none(u);
  emit_load_none(u);
  u.emit(O::Call, 3);
  u.emit(O::PopTop);
  u.emit_jump(O::Jump, end);
  u.bind_label(handler);
  u.add_rows(range, e, u.here(), d, h);
  load_temp(u, t);
  u.emit(O::RotTwo);
  u.emit_jump(O::WithExceptExit, after);
  u.bind_label(after);
  u.emit(O::PopExcept, h);
  u.bind_label(end);
  return {};
}

Status CodeGenerator::compile_async_with(CodeUnit& u, With* w, size_t item) {
  if (item == w->items.size()) return compile_stmt(u, w->body);
  WithItem* it = w->items[item];
  auto a = u.hidden_temp(vm, "aw");
  auto c = u.hidden_temp(vm, "actx");
  TRY(compile_expr(u, it->context_expr));
  store_temp(u, c);
  load_temp(u, c);
  u.emit(O::LoadAttr, u.name_index(vm, "__aexit__"));
  store_temp(u, a);
  load_temp(u, c);
  u.emit(O::LoadAttr, u.name_index(vm, "__aenter__"));
  u.emit(O::Call, 0);
  u.emit(O::GetAwaitable);
  emit_load_none(u);
  u.emit(O::YieldFrom);
  if (it->optional_vars)
    TRY(compile_store(u, it->optional_vars));
  else
    u.emit(O::PopTop);
  Label end = u.new_label(), handler = u.new_label();
  // A return, break or continue leaving the body awaits __aexit__ too.
  u.open_region(true);
  u.blocks.push_back(Block{.kind = Block::Kind::With, .temp_by_name = a.by_name, .temp_index = a.index,
                           .awaited = true});
  Status r = compile_async_with(u, w, item + 1);
  u.blocks.pop_back();
  Region range = u.close_region();
  TRY(r);
  uint32_t e = u.here(), d = u.stack_depth, h = u.handled_depth;
  load_temp(u, a);
  emit_load_none(u);
  emit_load_none(u);
  emit_load_none(u);
  u.emit(O::Call, 3);
  u.emit(O::GetAwaitable);
  emit_load_none(u);
  u.emit(O::YieldFrom);
  u.emit(O::PopTop);
  u.emit_jump(O::Jump, end);
  u.bind_label(handler);
  u.add_rows(range, e, u.here(), d, h);
  auto x = u.hidden_temp(vm, "aexc");
  store_temp(u, x);
  load_temp(u, a);
  load_temp(u, x);
  u.emit(O::LoadAttr, u.name_index(vm, "__class__"));
  load_temp(u, x);
  emit_load_none(u);
  u.emit(O::Call, 3);
  u.emit(O::GetAwaitable);
  emit_load_none(u);
  u.emit(O::YieldFrom);
  Label keep = u.new_label();
  u.emit_jump(O::PopJumpIfTrue, keep);
  load_temp(u, x);
  u.emit(O::Reraise);
  u.bind_label(keep);
  u.emit(O::PopExcept, h);
  u.bind_label(end);
  return {};
}

Status CodeGenerator::compile_async_for(CodeUnit& u, For* f) {
  Label top = u.new_label(), end = u.new_label(), handler = u.new_label();
  TRY(compile_expr(u, f->iter));
  u.emit(O::GetAIter);
  ++u.stack_depth;
  u.bind_label(top);
  uint32_t s = u.here();
  u.emit(O::GetANext);
  emit_load_none(u);
  u.emit(O::YieldFrom);
  uint32_t e = u.here();
  TRY(compile_store(u, f->target));
  u.blocks.push_back(Block{.kind = Block::Kind::Loop, .for_loop = true, .continue_label = top, .break_label = end});
  Status r = compile_stmt(u, f->body);
  u.blocks.pop_back();
  TRY(r);
  u.emit_jump(O::Jump, top);
  u.bind_label(handler);
  u.exception_table.push_back(ExceptionTableEntry{s, e, u.here(), u.stack_depth, u.handled_depth});
  u.emit(O::LoadGlobal, u.name_index(vm, "StopAsyncIteration"));
  u.emit(O::CheckExcMatch);
  Label other = u.new_label();
  u.emit_jump(O::PopJumpIfFalse, other);
  u.emit(O::PopTop);
  u.emit(O::PopExcept, u.handled_depth);
  u.emit(O::PopTop);
  --u.stack_depth;
  TRY(compile_stmt(u, f->orelse));
  u.emit_jump(O::Jump, end);
  u.bind_label(other);
  u.emit(O::Reraise);
  u.bind_label(end);
  return {};
}

Status CodeGenerator::compile_import(CodeUnit& u, Import* imp) {
  for (Alias* a : imp->names) {
    u.emit(O::LoadConst, u.add_const(vm, ConstKey{int64_t(0)}));
    emit_load_none(u);
    u.emit(O::ImportName, u.name_index(vm, a->name));
    if (a->asname.empty()) {
      TRY(store_name(u, a->name.substr(0, a->name.find('.'))));
      continue;
    }
    std::string_view rest = a->name;
    size_t dot = rest.find('.');
    while (dot != std::string_view::npos) {
      rest = rest.substr(dot + 1);
      dot = rest.find('.');
      u.emit(O::LoadAttr, u.name_index(vm, rest.substr(0, dot)));
    }
    TRY(store_name(u, a->asname));
  }
  return {};
}

Status CodeGenerator::compile_import_from(CodeUnit& u, ImportFrom* imp) {
  u.emit(O::LoadConst, u.add_const(vm, ConstKey{int64_t(imp->level)}));
  std::vector<Value> names;
  for (Alias* a : imp->names) names.push_back(vm.intern(a->name));
  u.emit(O::LoadConst, u.add_const_raw(vm, vm.new_tuple(std::move(names)), true));
  u.emit(O::ImportName, u.name_index(vm, imp->module));
  if (imp->names.size() == 1 && imp->names[0]->name == "*") {
    u.emit(O::ImportStar);
    return {};
  }
  for (Alias* a : imp->names) {
    u.emit(O::ImportFrom, u.name_index(vm, a->name));
    TRY(store_name(u, a->asname.empty() ? a->name : a->asname));
  }
  u.emit(O::PopTop);
  return {};
}

}  // namespace tessaran::compile
