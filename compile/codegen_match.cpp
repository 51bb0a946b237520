// Match statements: structure tests are calls of the matching built-ins,
// looked up by name; every intermediate value lives in a hidden temporary.
#include <fmt/format.h>

#include "compile/codegen.h"

namespace tessaran::compile {

using O = Opcode;

Status CodeGenerator::compile_match_stmt(CodeUnit& u, Match* m) {
  TRY(compile_expr(u, m->subject));
  auto subject = u.hidden_temp(vm, "m");
  store_temp(u, subject);
  Label end = u.new_label();
  for (MatchCase* c : m->cases) {
    Label next = u.new_label();
    TRY(compile_match(u, c->pattern, subject, next));
    if (c->guard) {
      TRY(compile_expr(u, c->guard));
      u.emit_jump(O::PopJumpIfFalse, next);
    }
    TRY(compile_stmt(u, c->body));
    u.emit_jump(O::Jump, end);
    u.bind_label(next);
  }
  u.bind_label(end);
  return {};
}

CodeUnit::Temp CodeGenerator::match_value_temp(CodeUnit& u, Label fail) {
  auto v = u.hidden_temp(vm, "mv");
  store_temp(u, v);
  load_temp(u, v);
  emit_load_none(u);
  u.emit(O::IsOp, 0);
  u.emit_jump(O::PopJumpIfTrue, fail);
  return v;
}

CodeUnit::Temp CodeGenerator::match_item_temp(CodeUnit& u, CodeUnit::Temp list, uint32_t i) {
  auto e = u.hidden_temp(vm, "me");
  load_temp(u, list);
  u.emit(O::LoadConst, u.add_const(vm, ConstKey{int64_t(i)}));
  u.emit(O::BinarySubscr);
  store_temp(u, e);
  return e;
}

Status CodeGenerator::compile_match(CodeUnit& u, Node* p, CodeUnit::Temp s, Label fail) {
  switch (p->kind) {
    case NodeKind::MatchValue:
      load_temp(u, s);
      TRY(compile_expr(u, node_as<MatchValue>(p)->value));
      u.emit(O::CompareOp, 2);
      u.emit_jump(O::PopJumpIfFalse, fail);
      return {};
    case NodeKind::MatchSingleton: {
      load_temp(u, s);
      ConstKind k = node_as<MatchSingleton>(p)->value;
      if (k == ConstKind::None)
        emit_load_none(u);
      else
        u.emit(O::LoadConst, u.add_const(vm, ConstKey{k == ConstKind::True}));
      u.emit(O::IsOp, 0);
      u.emit_jump(O::PopJumpIfFalse, fail);
      return {};
    }
    case NodeKind::MatchStar:
      return std::unexpected(fmt::format("line {}: a star pattern belongs in a sequence pattern", u.current_line));
    case NodeKind::MatchAs: {
      auto* a = node_as<MatchAs>(p);
      if (a->pattern) TRY(compile_match(u, a->pattern, s, fail));
      if (!a->name.empty()) {
        load_temp(u, s);
        TRY(store_name(u, a->name));
      }
      return {};
    }
    case NodeKind::MatchSequence: {
      auto pats = node_as<MatchSequence>(p)->patterns;
      size_t k = pats.size(), star = k;
      for (size_t i = 0; i < k; ++i)
        if (pats[i]->kind == NodeKind::MatchStar) {
          star = i;
          break;
        }
      bool has_star = star < k;
      int64_t before = has_star ? int64_t(star) : int64_t(k);
      int64_t after = has_star ? int64_t(k - star - 1) : 0;
      TRY(load_name(u, "__match_seq__"));
      load_temp(u, s);
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{before}));
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{after}));
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{has_star}));
      u.emit(O::Call, 4);
      auto v = match_value_temp(u, fail);
      for (size_t i = 0; i < k; ++i) {
        if (pats[i]->kind == NodeKind::MatchStar) {
          auto name = node_as<MatchStar>(pats[i])->name;
          if (name.empty()) continue;
          auto e = match_item_temp(u, v, uint32_t(i));
          load_temp(u, e);
          TRY(store_name(u, name));
          continue;
        }
        auto e = match_item_temp(u, v, uint32_t(i));
        TRY(compile_match(u, pats[i], e, fail));
      }
      return {};
    }
    case NodeKind::MatchMapping: {
      auto* m = node_as<MatchMapping>(p);
      auto j = static_cast<uint32_t>(m->keys.size());
      TRY(load_name(u, "__match_map__"));
      load_temp(u, s);
      for (Node* key : m->keys) TRY(compile_expr(u, key));
      u.emit(O::BuildTuple, j);
      u.emit(O::Call, 2);
      auto v = match_value_temp(u, fail);
      for (uint32_t i = 0; i < j; ++i) {
        auto e = match_item_temp(u, v, i);
        TRY(compile_match(u, m->patterns[i], e, fail));
      }
      if (!m->rest.empty()) {
        TRY(load_name(u, "__match_map_rest__"));
        load_temp(u, s);
        for (Node* key : m->keys) TRY(compile_expr(u, key));
        u.emit(O::BuildTuple, j);
        u.emit(O::Call, 2);
        TRY(store_name(u, m->rest));
      }
      return {};
    }
    case NodeKind::MatchClass: {
      auto* c = node_as<MatchClass>(p);
      TRY(load_name(u, "__match_class__"));
      load_temp(u, s);
      TRY(compile_expr(u, c->cls));
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{int64_t(c->patterns.size())}));
      for (auto name : c->kwd_attrs) u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(name)}));
      u.emit(O::BuildTuple, static_cast<uint32_t>(c->kwd_attrs.size()));
      u.emit(O::Call, 4);
      auto v = match_value_temp(u, fail);
      uint32_t item = 0;
      for (Node* sub : c->patterns) {
        auto e = match_item_temp(u, v, item++);
        TRY(compile_match(u, sub, e, fail));
      }
      for (Node* sub : c->kwd_patterns) {
        auto e = match_item_temp(u, v, item++);
        TRY(compile_match(u, sub, e, fail));
      }
      return {};
    }
    case NodeKind::MatchOr: {
      auto alts = node_as<MatchOr>(p)->patterns;
      Label ok = u.new_label();
      for (size_t i = 0; i + 1 < alts.size(); ++i) {
        Label next = u.new_label();
        TRY(compile_match(u, alts[i], s, next));
        u.emit_jump(O::Jump, ok);
        u.bind_label(next);
      }
      TRY(compile_match(u, alts.back(), s, fail));
      u.bind_label(ok);
      return {};
    }
    default:
      return std::unexpected(fmt::format("internal: unexpected {} in a pattern", node_kind_name(p->kind)));
  }
}

}  // namespace tessaran::compile
