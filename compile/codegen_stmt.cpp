// Statements: each leaves the operand stack as it found it, apart from the
// iterators of enclosing for loops.
#include <fmt/format.h>

#include "compile/codegen.h"

namespace tessaran::compile {

using O = Opcode;

void CodeGenerator::record_line(CodeUnit& u, const Node* s) {
  uint32_t line = line_of(s);
  if (line != u.current_line) {
    u.current_line = line;
    u.line_table.push_back(LineTableEntry{u.here(), line});
  }
}

void CodeGenerator::setup_annotations(CodeUnit& u, NodeList<Node> body) {
  if (!has_annotations(body)) return;
  u.emit(O::BuildMap, 0);
  u.emit(O::StoreName, u.name_index(vm, "__annotations__"));
}

Status CodeGenerator::compile_stmt(CodeUnit& u, NodeList<Node> body) {
  for (Node* s : body) {
    record_line(u, s);
    TRY(compile_one(u, s));
  }
  return {};
}

Status CodeGenerator::compile_store(CodeUnit& u, Node* t) {
  switch (t->kind) {
    case NodeKind::Name: return store_name(u, node_as<Name>(t)->id);
    case NodeKind::Attribute: {
      auto* a = node_as<Attribute>(t);
      TRY(compile_expr(u, a->value));
      u.emit(O::StoreAttr, u.name_index(vm, a->attr));
      return {};
    }
    case NodeKind::Subscript: {
      auto* s = node_as<Subscript>(t);
      TRY(compile_expr(u, s->value));
      TRY(compile_expr(u, s->slice));
      u.emit(O::StoreSubscr);
      return {};
    }
    case NodeKind::Tuple:
    case NodeKind::List: {
      auto elts = node_as<ListOrTuple>(t)->elts;
      size_t n = elts.size(), star = n;
      for (size_t i = 0; i < n; ++i)
        if (elts[i]->kind == NodeKind::Starred) {
          star = i;
          break;
        }
      // UnpackEx packs both counts into 16 bits each; more would silently
      // unpack the wrong items.
      if (star < n && (star > 0xffff || n - 1 - star > 0xffff))
        return std::unexpected(
            fmt::format("line {}: too many expressions in star-unpacking assignment", u.current_line));
      if (star == n)
        u.emit(O::UnpackSequence, static_cast<uint32_t>(n));
      else
        u.emit(O::UnpackEx, static_cast<uint32_t>(star + (n - 1 - star) * 65536));
      for (Node* e : elts) TRY(compile_store(u, e->kind == NodeKind::Starred ? node_as<Starred>(e)->value : e));
      return {};
    }
    case NodeKind::Starred:
      return std::unexpected(std::string("starred assignment target must be in a list or tuple"));
    default: return std::unexpected(fmt::format("line {}: cannot assign to expression", u.current_line));
  }
}

Status CodeGenerator::compile_delete(CodeUnit& u, Node* t) {
  switch (t->kind) {
    case NodeKind::Name: return delete_name(u, node_as<Name>(t)->id);
    case NodeKind::Attribute: {
      auto* a = node_as<Attribute>(t);
      TRY(compile_expr(u, a->value));
      u.emit(O::DeleteAttr, u.name_index(vm, a->attr));
      return {};
    }
    case NodeKind::Subscript: {
      auto* s = node_as<Subscript>(t);
      TRY(compile_expr(u, s->value));
      TRY(compile_expr(u, s->slice));
      u.emit(O::DeleteSubscr);
      return {};
    }
    case NodeKind::Tuple:
    case NodeKind::List:
      for (Node* e : node_as<ListOrTuple>(t)->elts) TRY(compile_delete(u, e));
      return {};
    default: return std::unexpected(std::string("cannot delete expression"));
  }
}

Status CodeGenerator::unwind_blocks(CodeUnit& u, size_t lowest, bool for_return, ExitHoles& holes) {
  // What each block's code leaves behind is gone for the blocks below it: a
  // finally body run after a handler or a loop runs at their outer depths.
  uint32_t depth = u.stack_depth, handled = u.handled_depth;
  Status r;
  for (size_t i = u.blocks.size(); r && i-- > lowest;) {
    Block b = u.blocks[i];
    u.leave_regions(holes, i);
    switch (b.kind) {
      case Block::Kind::Handler:
        u.emit(O::PopExcept, b.handled_depth);
        u.handled_depth = b.handled_depth;
        // Leaving a finally body's exceptional copy early drops its exception.
        if (b.holds_exception) {
          u.emit(O::PopTop);
          --u.stack_depth;
        }
        break;
      case Block::Kind::Finally: {
        // The body sees only the blocks below its own.
        std::vector<Block> cut(u.blocks.begin() + static_cast<std::ptrdiff_t>(i), u.blocks.end());
        u.blocks.resize(i);
        uint32_t before = u.stack_depth;
        r = compile_finally_copy(u, b.finally_body, b.finally_first_child);
        u.stack_depth = before;
        u.blocks.insert(u.blocks.end(), cut.begin(), cut.end());
        break;
      }
      case Block::Kind::With:
        load_temp(u, CodeUnit::Temp{b.temp_by_name, b.temp_index});
        emit_load_none(u);
        emit_load_none(u);
        emit_load_none(u);
        u.emit(O::Call, 3);
        if (b.awaited) {
          u.emit(O::GetAwaitable);
          emit_load_none(u);
          u.emit(O::YieldFrom);
        }
        u.emit(O::PopTop);
        break;
      case Block::Kind::Loop:
        if (for_return && b.for_loop) {
          u.emit(O::PopTop);
          --u.stack_depth;
        }
        break;
    }
  }
  u.stack_depth = depth;
  u.handled_depth = handled;
  return r;
}

namespace {

bool is_inert_literal(Node* e) {
  if (e->kind != NodeKind::Constant) return false;
  switch (node_as<Constant>(e)->ckind) {
    case ConstKind::Str:
    case ConstKind::Int:
    case ConstKind::Float:
    case ConstKind::Imag:
    case ConstKind::None:
    case ConstKind::Ellipsis: return true;
    default: return false;
  }
}

}  // namespace

Status CodeGenerator::compile_one(CodeUnit& u, Node* s) {
  switch (s->kind) {
    case NodeKind::Expr: {
      Node* e = node_as<ExprStmt>(s)->value;
      if (is_inert_literal(e)) return {};
      TRY(compile_expr(u, e));
      u.emit(O::PopTop);
      return {};
    }
    case NodeKind::Pass:
    case NodeKind::Global:
    case NodeKind::Nonlocal:
    case NodeKind::TypeAlias: return {};
    case NodeKind::Assign: {
      auto* a = node_as<Assign>(s);
      TRY(compile_expr(u, a->value));
      for (size_t i = 0; i < a->targets.size(); ++i) {
        if (i + 1 < a->targets.size()) u.emit(O::DupTop);
        TRY(compile_store(u, a->targets[i]));
      }
      return {};
    }
    case NodeKind::AnnAssign: {
      auto* a = node_as<AnnAssign>(s);
      if (a->value) {
        TRY(compile_expr(u, a->value));
        TRY(compile_store(u, a->target));
      }
      // Module and class bodies evaluate the annotation after the value and
      // record a plain name's in __annotations__ (dataclasses read their
      // fields there); elsewhere it is never evaluated.
      if (u.kind != ScopeKind::Module && u.kind != ScopeKind::Class) {
        u.next_child += count_expr_scopes(a->annotation);
        return {};
      }
      TRY(compile_expr(u, a->annotation));
      if (a->simple) {
        u.emit(O::LoadName, u.name_index(vm, "__annotations__"));
        u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(node_as<Name>(a->target)->id)}));
        u.emit(O::StoreSubscr);
      } else {
        u.emit(O::PopTop);
      }
      return {};
    }
    case NodeKind::AugAssign: {
      auto* a = node_as<AugAssign>(s);
      uint32_t op = binary_op_index(a->op);
      Node* t = a->target;
      if (t->kind == NodeKind::Name) {
        auto id = node_as<Name>(t)->id;
        TRY(load_name(u, id));
        TRY(compile_expr(u, a->value));
        u.emit(O::InplaceOp, op);
        return store_name(u, id);
      }
      if (t->kind == NodeKind::Attribute) {
        auto* at = node_as<Attribute>(t);
        TRY(compile_expr(u, at->value));
        u.emit(O::DupTop);
        u.emit(O::LoadAttr, u.name_index(vm, at->attr));
        TRY(compile_expr(u, a->value));
        u.emit(O::InplaceOp, op);
        u.emit(O::RotTwo);
        u.emit(O::StoreAttr, u.name_index(vm, at->attr));
        return {};
      }
      if (t->kind == NodeKind::Subscript) {
        auto* sb = node_as<Subscript>(t);
        TRY(compile_expr(u, sb->value));
        TRY(compile_expr(u, sb->slice));
        u.emit(O::DupTopTwo);
        u.emit(O::BinarySubscr);
        TRY(compile_expr(u, a->value));
        u.emit(O::InplaceOp, op);
        u.emit(O::RotThree);
        u.emit(O::StoreSubscr);
        return {};
      }
      return std::unexpected(std::string("illegal augmented assignment target"));
    }
    case NodeKind::Delete:
      for (Node* t : node_as<Delete>(s)->targets) TRY(compile_delete(u, t));
      return {};
    case NodeKind::Raise: {
      auto* r = node_as<Raise>(s);
      if (!r->exc) {
        u.emit(O::Raise, 0);
        return {};
      }
      TRY(compile_expr(u, r->exc));
      if (r->cause) {
        TRY(compile_expr(u, r->cause));
        u.emit(O::Raise, 2);
      } else {
        u.emit(O::Raise, 1);
      }
      return {};
    }
    case NodeKind::Assert: {
      auto* a = node_as<Assert>(s);
      Label end = u.new_label();
      TRY(compile_expr(u, a->test));
      u.emit_jump(O::PopJumpIfTrue, end);
      if (a->msg) {
        TRY(compile_expr(u, a->msg));
        u.emit(O::RaiseAssertion, 1);
      } else {
        u.emit(O::RaiseAssertion, 0);
      }
      u.bind_label(end);
      return {};
    }
    case NodeKind::If: {
      auto* i = node_as<If>(s);
      Label end = u.new_label(), next = u.new_label();
      TRY(compile_expr(u, i->test));
      u.emit_jump(O::PopJumpIfFalse, next);
      TRY(compile_stmt(u, i->body));
      u.emit_jump(O::Jump, end);
      NodeList<Node> rest = i->orelse;
      // An elif is a lone If in orelse.
      while (!rest.empty()) {
        u.bind_label(next);
        next = u.new_label();
        if (rest.size() == 1 && rest[0]->kind == NodeKind::If && source.substr(rest[0]->start, 4) == "elif") {
          auto* e = node_as<If>(rest[0]);
          record_line(u, e);
          TRY(compile_expr(u, e->test));
          u.emit_jump(O::PopJumpIfFalse, next);
          TRY(compile_stmt(u, e->body));
          u.emit_jump(O::Jump, end);
          rest = e->orelse;
        } else {
          TRY(compile_stmt(u, rest));
          u.emit_jump(O::Jump, end);
          rest = {};
        }
      }
      u.bind_label(next);
      u.bind_label(end);
      return {};
    }
    case NodeKind::While: {
      auto* w = node_as<While>(s);
      Label top = u.new_label(), else_l = u.new_label(), end = u.new_label();
      u.bind_label(top);
      TRY(compile_expr(u, w->test));
      u.emit_jump(O::PopJumpIfFalse, else_l);
      u.blocks.push_back(Block{.kind = Block::Kind::Loop, .for_loop = false, .continue_label = top, .break_label = end});
      TRY(compile_stmt(u, w->body));
      u.blocks.pop_back();
      u.emit_jump(O::Jump, top);
      u.bind_label(else_l);
      TRY(compile_stmt(u, w->orelse));
      u.bind_label(end);
      return {};
    }
    case NodeKind::For: {
      auto* f = node_as<For>(s);
      Label top = u.new_label(), else_l = u.new_label(), end = u.new_label();
      TRY(compile_expr(u, f->iter));
      u.emit(O::GetIter);
      u.bind_label(top);
      u.emit_jump(O::ForIter, else_l);
      TRY(compile_store(u, f->target));
      u.blocks.push_back(Block{.kind = Block::Kind::Loop, .for_loop = true, .continue_label = top, .break_label = end});
      ++u.stack_depth;
      TRY(compile_stmt(u, f->body));
      --u.stack_depth;
      u.blocks.pop_back();
      u.emit_jump(O::Jump, top);
      u.bind_label(else_l);
      TRY(compile_stmt(u, f->orelse));
      u.bind_label(end);
      return {};
    }
    case NodeKind::Break:
    case NodeKind::Continue: {
      bool brk = s->kind == NodeKind::Break;
      size_t i = u.blocks.size();
      while (i > 0 && u.blocks[i - 1].kind != Block::Kind::Loop) --i;
      if (i == 0) return std::unexpected(std::string(brk ? "'break' outside loop" : "'continue' outside loop"));
      Block loop = u.blocks[i - 1];
      ExitHoles holes = u.begin_exit();
      TRY(unwind_blocks(u, i, false, holes));
      u.leave_regions(holes, i - 1);
      if (brk && loop.for_loop) u.emit(O::PopTop);
      u.emit_jump(O::Jump, brk ? loop.break_label : loop.continue_label);
      u.end_exit(holes);
      return {};
    }
    case NodeKind::Return: {
      if (u.kind != ScopeKind::Function && u.kind != ScopeKind::Lambda)
        return std::unexpected(std::string("'return' outside function"));
      auto* r = node_as<Return>(s);
      if (r->value) TRY(compile_expr(u, r->value)); else emit_load_none(u);
      if (u.blocks.empty()) {
        u.emit(O::ReturnValue);
        return {};
      }
      auto t = u.hidden_temp(vm, "ret");
      store_temp(u, t);
      ExitHoles holes = u.begin_exit();
      TRY(unwind_blocks(u, 0, true, holes));
      u.leave_regions(holes, 0);
      load_temp(u, t);
      u.emit(O::ReturnValue);
      u.end_exit(holes);
      return {};
    }
    case NodeKind::Try:
      if (node_as<Try>(s)->finalbody.empty()) return compile_try(u, node_as<Try>(s));
      return compile_try_finally(u, node_as<Try>(s));
    case NodeKind::FunctionDef:
    case NodeKind::AsyncFunctionDef:
      TRY(compile_function_def(u, node_as<FunctionDef>(s)));
      return store_name(u, node_as<FunctionDef>(s)->name);
    case NodeKind::ClassDef:
      TRY(compile_class_def(u, node_as<ClassDef>(s)));
      return store_name(u, node_as<ClassDef>(s)->name);
    case NodeKind::Match: return compile_match_stmt(u, node_as<Match>(s));
    case NodeKind::TryStar: return std::unexpected(std::string("except* is not supported"));
    case NodeKind::With: return compile_with(u, node_as<With>(s), 0);
    case NodeKind::AsyncWith: return compile_async_with(u, node_as<With>(s), 0);
    case NodeKind::AsyncFor: return compile_async_for(u, node_as<For>(s));
    case NodeKind::Import: return compile_import(u, node_as<Import>(s));
    case NodeKind::ImportFrom: return compile_import_from(u, node_as<ImportFrom>(s));
    default:
      return std::unexpected(
          fmt::format("line {}: {} is not compiled by this version", line_of(s), node_kind_name(s->kind)));
  }
}

}  // namespace tessaran::compile
