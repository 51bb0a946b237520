// Expressions: each leaves exactly one value on the operand stack.
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "compile/codegen.h"
#include "vm/str.h"

namespace tessaran::compile {

using O = Opcode;

uint32_t binary_op_index(Operator op) { return static_cast<uint32_t>(op); }

// The instruction that reads or writes a name, by where the name lives.
struct NameOpcodes {
  Opcode fast, global, name, deref;
};

Status CodeGenerator::name_access(CodeUnit& u, std::string_view name, const NameOpcodes& ops) {
  switch (table.binding_of(u.scope, u.kind, name)) {
    case Binding::Local: u.emit(ops.fast, u.local_index(name)); break;
    case Binding::Global: u.emit(ops.global, u.name_index(vm, name)); break;
    case Binding::Name: u.emit(ops.name, u.name_index(vm, name)); break;
    case Binding::Cell:
    case Binding::Free: {
      auto d = u.deref_index(name);
      if (!d) return std::unexpected(d.error());
      u.emit(ops.deref, *d);
      break;
    }
  }
  return {};
}

Status CodeGenerator::load_name(CodeUnit& u, std::string_view name) {
  return name_access(u, name, {O::LoadFast, O::LoadGlobal, O::LoadName, O::LoadDeref});
}

Status CodeGenerator::store_name(CodeUnit& u, std::string_view name) {
  return name_access(u, name, {O::StoreFast, O::StoreGlobal, O::StoreName, O::StoreDeref});
}

Status CodeGenerator::delete_name(CodeUnit& u, std::string_view name) {
  switch (table.binding_of(u.scope, u.kind, name)) {
    case Binding::Local: u.emit(O::DeleteFast, u.local_index(name)); break;
    case Binding::Global: u.emit(O::DeleteGlobal, u.name_index(vm, name)); break;
    case Binding::Name: u.emit(O::DeleteName, u.name_index(vm, name)); break;
    case Binding::Cell:
    case Binding::Free: {
      // No instruction empties a cell: a deleted captured variable reads None.
      auto d = u.deref_index(name);
      if (!d) return std::unexpected(d.error());
      emit_load_none(u);
      u.emit(O::StoreDeref, *d);
      break;
    }
  }
  return {};
}

void CodeGenerator::emit_compare(CodeUnit& u, CmpOperator op) {
  switch (op) {
    case CmpOperator::Lt: u.emit(O::CompareOp, 0); break;
    case CmpOperator::LtE: u.emit(O::CompareOp, 1); break;
    case CmpOperator::Eq: u.emit(O::CompareOp, 2); break;
    case CmpOperator::NotEq: u.emit(O::CompareOp, 3); break;
    case CmpOperator::Gt: u.emit(O::CompareOp, 4); break;
    case CmpOperator::GtE: u.emit(O::CompareOp, 5); break;
    case CmpOperator::Is: u.emit(O::IsOp, 0); break;
    case CmpOperator::IsNot: u.emit(O::IsOp, 1); break;
    case CmpOperator::In: u.emit(O::ContainsOp, 0); break;
    case CmpOperator::NotIn: u.emit(O::ContainsOp, 1); break;
  }
}

Status CodeGenerator::compile_sequence_display(CodeUnit& u, NodeList<Node> elts, Opcode build, Opcode add,
                                               Opcode extend, bool to_tuple) {
  bool starred = false;
  for (Node* e : elts) starred |= e->kind == NodeKind::Starred;
  if (!starred) {
    for (Node* e : elts) TRY(compile_expr(u, e));
    u.emit(build, static_cast<uint32_t>(elts.size()));
    return {};
  }
  u.emit(to_tuple ? O::BuildList : build, 0);
  for (Node* e : elts) {
    if (e->kind == NodeKind::Starred) {
      TRY(compile_expr(u, node_as<Starred>(e)->value));
      u.emit(extend, 1);
    } else {
      TRY(compile_expr(u, e));
      u.emit(add, 1);
    }
  }
  if (to_tuple) u.emit(O::ListToTuple);
  return {};
}

Status CodeGenerator::compile_constant(CodeUnit& u, Constant* c) {
  switch (c->ckind) {
    case ConstKind::Str: u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(c->value)})); break;
    case ConstKind::Bytes: {
      std::vector<uint8_t> bytes(c->value.begin(), c->value.end());
      Value v = vm.heap.alloc(HeapObject::make_bytes(std::move(bytes)));
      u.emit(O::LoadConst, u.add_const_raw(vm, v, true));
      break;
    }
    case ConstKind::Int:
      if (!c->int_fits || c->int_value > uint64_t(INT64_MAX))
        return std::unexpected(
            fmt::format("line {}: integer literal too large for this runtime (64 bits)", line_of(c)));
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{int64_t(c->int_value)}));
      break;
    case ConstKind::Float:
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::bit_cast<uint64_t>(c->float_value)}));
      break;
    case ConstKind::Imag: return std::unexpected(std::string("complex literals are not supported"));
    case ConstKind::True: u.emit(O::LoadConst, u.add_const(vm, ConstKey{true})); break;
    case ConstKind::False: u.emit(O::LoadConst, u.add_const(vm, ConstKey{false})); break;
    case ConstKind::None: emit_load_none(u); break;
    case ConstKind::Ellipsis: {
      Value dict = vm.module_dict(vm.builtins);
      if (dict.is_undef()) dict = vm.builtins;
      Value v = vm.dict_get_text(dict, "Ellipsis").value_or(kNone);
      u.emit(O::LoadConst, u.add_const_raw(vm, v, false));
      break;
    }
  }
  return {};
}

Status CodeGenerator::compile_call(CodeUnit& u, Call* c) {
  if (c->func->kind == NodeKind::Name && node_as<Name>(c->func)->id == "super" && c->args.empty() &&
      c->keywords.empty()) {
    if (u.varnames.empty()) return std::unexpected(fmt::format("line {}: super(): no arguments", u.current_line));
    std::string first = u.varnames[0];
    TRY(load_name(u, "super"));
    TRY(load_name(u, "__class__"));
    TRY(load_name(u, first));
    u.emit(O::Call, 2);
    return {};
  }
  bool star_pos = false, star_kw = false;
  for (Node* a : c->args) star_pos |= a->kind == NodeKind::Starred;
  for (Keyword* k : c->keywords) star_kw |= k->arg.empty();
  if (!star_pos && c->func->kind == NodeKind::Attribute && c->keywords.empty()) {
    auto* at = node_as<Attribute>(c->func);
    TRY(compile_expr(u, at->value));
    u.emit(O::LoadMethod, u.name_index(vm, at->attr));
    for (Node* a : c->args) TRY(compile_expr(u, a));
    u.emit(O::CallMethod, static_cast<uint32_t>(c->args.size()));
    return {};
  }
  TRY(compile_expr(u, c->func));
  if (star_pos || star_kw) {
    if (c->args.size() == 1 && c->args[0]->kind == NodeKind::Starred) {
      // f(*xs): CallEx takes any iterable and passes a tuple as it stands,
      // so no list is built and copied on the way.
      TRY(compile_expr(u, node_as<Starred>(c->args[0])->value));
    } else if (c->args.empty()) {
      u.emit(O::LoadConst, u.add_const_raw(vm, vm.new_tuple({}), true));
    } else {
      u.emit(O::BuildList, 0);
      for (Node* a : c->args) {
        if (a->kind == NodeKind::Starred) {
          TRY(compile_expr(u, node_as<Starred>(a)->value));
          u.emit(O::ListExtend, 1);
        } else {
          TRY(compile_expr(u, a));
          u.emit(O::ListAppend, 1);
        }
      }
      u.emit(O::ListToTuple);
    }
    if (c->keywords.size() == 1 && c->keywords[0]->arg.empty()) {
      // f(..., **kw): CallEx reads the mapping's pairs itself and the callee
      // binds them into a dict of its own, so no copy is merged first.
      TRY(compile_expr(u, c->keywords[0]->value));
    } else if (!c->keywords.empty()) {
      u.emit(O::BuildMap, 0);
      for (Keyword* k : c->keywords) {
        if (k->arg.empty()) {
          TRY(compile_expr(u, k->value));
          u.emit(O::DictUpdate, 1);
        } else {
          u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(k->arg)}));
          TRY(compile_expr(u, k->value));
          u.emit(O::MapAdd, 1);
        }
      }
    }
    u.emit(O::CallEx, c->keywords.empty() ? 0 : 1);
    return {};
  }
  for (Node* a : c->args) TRY(compile_expr(u, a));
  if (!c->keywords.empty()) {
    std::vector<Value> kw;
    for (Keyword* k : c->keywords) TRY(compile_expr(u, k->value));
    for (Keyword* k : c->keywords) kw.push_back(vm.intern(k->arg));
    Value t = vm.new_tuple(std::move(kw));
    u.emit(O::LoadConst, u.add_const_raw(vm, t, true));
    u.emit(O::CallKw, static_cast<uint32_t>(c->args.size() + c->keywords.size()));
    return {};
  }
  u.emit(O::Call, static_cast<uint32_t>(c->args.size()));
  return {};
}

Status CodeGenerator::field_conversion(CodeUnit& u, FormattedValue* f, uint32_t& conv) {
  (void)u;
  switch (f->conversion) {
    case 's': conv = 1; break;
    case 'r': conv = 2; break;
    case 'a': conv = 3; break;
    default: conv = !f->debug_text.empty() && !f->format_spec ? 2 : 0; break;
  }
  return {};
}

std::expected<uint32_t, std::string> CodeGenerator::compile_fstring(CodeUnit& u, NodeList<Node> elements) {
  uint32_t pieces = 0;
  for (Node* el : elements) {
    if (el->kind == NodeKind::Constant) {
      TRY(compile_constant(u, node_as<Constant>(el)));
      ++pieces;
      continue;
    }
    auto* f = node_as<FormattedValue>(el);
    uint32_t conv = 0;
    TRY(field_conversion(u, f, conv));
    if (!f->debug_text.empty()) {
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(f->debug_text)}));
      ++pieces;
    }
    TRY(compile_expr(u, f->value));
    if (f->format_spec) {
      auto n = compile_fstring(u, node_as<JoinedStr>(f->format_spec)->values);
      if (!n) return std::unexpected(n.error());
      if (*n != 1) u.emit(O::BuildString, *n);
      conv += 4;
    }
    u.emit(O::FormatValue, conv);
    ++pieces;
  }
  return pieces;
}

Status CodeGenerator::compile_tstring(CodeUnit& u, JoinedStr* t) {
  std::vector<std::string> statics{""};
  std::vector<FormattedValue*> fields;
  for (Node* el : t->values) {
    if (el->kind == NodeKind::Constant) {
      statics.back() += node_as<Constant>(el)->value;
      continue;
    }
    auto* f = node_as<FormattedValue>(el);
    statics.back() += f->debug_text;
    fields.push_back(f);
    statics.emplace_back();
  }
  std::vector<Value> texts;
  for (auto& s : statics) texts.push_back(vm.intern(s));
  u.emit(O::LoadConst, u.add_const_raw(vm, vm.new_tuple(std::move(texts)), true));
  for (FormattedValue* f : fields) {
    std::string_view src = f->expr_text;
    while (!src.empty() && std::isspace(static_cast<unsigned char>(src.front()))) src.remove_prefix(1);
    while (!src.empty() && std::isspace(static_cast<unsigned char>(src.back()))) src.remove_suffix(1);
    u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(src)}));
    uint32_t conv = 0;
    TRY(field_conversion(u, f, conv));
    TRY(compile_expr(u, f->value));
    if (f->format_spec) {
      auto n = compile_fstring(u, node_as<JoinedStr>(f->format_spec)->values);
      if (!n) return std::unexpected(n.error());
      if (*n != 1) u.emit(O::BuildString, *n);
      conv += 4;
    }
    u.emit(O::BuildInterpolation, conv);
  }
  u.emit(O::BuildTemplate, static_cast<uint32_t>(fields.size()));
  return {};
}

Status CodeGenerator::compile_expr(CodeUnit& u, Node* e) {
  switch (e->kind) {
    case NodeKind::Constant: return compile_constant(u, node_as<Constant>(e));
    case NodeKind::Name: return load_name(u, node_as<Name>(e)->id);
    case NodeKind::Attribute: {
      auto* a = node_as<Attribute>(e);
      TRY(compile_expr(u, a->value));
      u.emit(O::LoadAttr, u.name_index(vm, a->attr));
      return {};
    }
    case NodeKind::Subscript: {
      auto* s = node_as<Subscript>(e);
      TRY(compile_expr(u, s->value));
      TRY(compile_expr(u, s->slice));
      u.emit(O::BinarySubscr);
      return {};
    }
    case NodeKind::Slice: {
      auto* s = node_as<Slice>(e);
      if (s->lower) TRY(compile_expr(u, s->lower)); else emit_load_none(u);
      if (s->upper) TRY(compile_expr(u, s->upper)); else emit_load_none(u);
      if (s->step) {
        TRY(compile_expr(u, s->step));
        u.emit(O::BuildSlice, 3);
      } else {
        u.emit(O::BuildSlice, 2);
      }
      return {};
    }
    case NodeKind::BinOp: {
      auto* b = node_as<BinOp>(e);
      TRY(compile_expr(u, b->left));
      TRY(compile_expr(u, b->right));
      u.emit(O::BinaryOp, binary_op_index(b->op));
      return {};
    }
    case NodeKind::UnaryOp: {
      auto* o = node_as<UnaryOp>(e);
      TRY(compile_expr(u, o->operand));
      u.emit(O::UnaryOp, static_cast<uint32_t>(o->op));
      return {};
    }
    case NodeKind::NamedExpr: {
      auto* w = node_as<NamedExpr>(e);
      TRY(compile_expr(u, w->value));
      u.emit(O::DupTop);
      return compile_store(u, w->target);
    }
    case NodeKind::IfExp: {
      auto* i = node_as<IfExp>(e);
      Label else_l = u.new_label(), end = u.new_label();
      TRY(compile_expr(u, i->test));
      u.emit_jump(O::PopJumpIfFalse, else_l);
      TRY(compile_expr(u, i->body));
      u.emit_jump(O::Jump, end);
      u.bind_label(else_l);
      TRY(compile_expr(u, i->orelse));
      u.bind_label(end);
      return {};
    }
    case NodeKind::BoolOp: {
      auto* b = node_as<BoolOp>(e);
      Label end = u.new_label();
      O jump = b->op == BoolOperator::And ? O::JumpIfFalseOrPop : O::JumpIfTrueOrPop;
      for (size_t i = 0; i < b->values.size(); ++i) {
        TRY(compile_expr(u, b->values[i]));
        if (i + 1 < b->values.size()) u.emit_jump(jump, end);
      }
      u.bind_label(end);
      return {};
    }
    case NodeKind::Await:
      TRY(compile_expr(u, node_as<Await>(e)->value));
      u.emit(O::GetAwaitable);
      emit_load_none(u);
      u.emit(O::YieldFrom);
      return {};
    case NodeKind::Yield:
      if (auto* v = node_as<Yield>(e)->value) TRY(compile_expr(u, v)); else emit_load_none(u);
      u.emit(O::YieldValue);
      return {};
    case NodeKind::YieldFrom:
      TRY(compile_expr(u, node_as<Yield>(e)->value));
      u.emit(O::GetIter);
      emit_load_none(u);
      u.emit(O::YieldFrom);
      return {};
    case NodeKind::Compare: {
      auto* c = node_as<Compare>(e);
      TRY(compile_expr(u, c->left));
      if (c->comparators.size() == 1) {
        TRY(compile_expr(u, c->comparators[0]));
        emit_compare(u, c->ops[0]);
        return {};
      }
      Label clean = u.new_label(), end = u.new_label();
      size_t n = c->comparators.size();
      for (size_t i = 0; i + 1 < n; ++i) {
        TRY(compile_expr(u, c->comparators[i]));
        u.emit(O::DupTop);
        u.emit(O::RotThree);
        emit_compare(u, c->ops[i]);
        u.emit_jump(O::JumpIfFalseOrPop, clean);
      }
      TRY(compile_expr(u, c->comparators[n - 1]));
      emit_compare(u, c->ops[n - 1]);
      u.emit_jump(O::Jump, end);
      u.bind_label(clean);
      u.emit(O::RotTwo);
      u.emit(O::PopTop);
      u.bind_label(end);
      return {};
    }
    case NodeKind::Call: return compile_call(u, node_as<Call>(e));
    case NodeKind::List:
      return compile_sequence_display(u, node_as<ListOrTuple>(e)->elts, O::BuildList, O::ListAppend,
                                      O::ListExtend, false);
    case NodeKind::Tuple:
      return compile_sequence_display(u, node_as<ListOrTuple>(e)->elts, O::BuildTuple, O::ListAppend,
                                      O::ListExtend, true);
    case NodeKind::Set:
      return compile_sequence_display(u, node_as<Set>(e)->elts, O::BuildSet, O::SetAdd, O::SetUpdate, false);
    case NodeKind::Dict: {
      auto* d = node_as<Dict>(e);
      bool spread = false;
      for (Node* k : d->keys) spread |= k == nullptr;
      if (!spread) {
        for (size_t i = 0; i < d->keys.size(); ++i) {
          TRY(compile_expr(u, d->keys[i]));
          TRY(compile_expr(u, d->values[i]));
        }
        u.emit(O::BuildMap, static_cast<uint32_t>(d->keys.size()));
        return {};
      }
      u.emit(O::BuildMap, 0);
      for (size_t i = 0; i < d->keys.size(); ++i) {
        if (d->keys[i]) {
          TRY(compile_expr(u, d->keys[i]));
          TRY(compile_expr(u, d->values[i]));
          u.emit(O::MapAdd, 1);
        } else {
          TRY(compile_expr(u, d->values[i]));
          u.emit(O::DictUpdate, 1);
        }
      }
      return {};
    }
    case NodeKind::JoinedStr: {
      auto n = compile_fstring(u, node_as<JoinedStr>(e)->values);
      if (!n) return std::unexpected(n.error());
      if (*n != 1) u.emit(O::BuildString, *n);
      return {};
    }
    case NodeKind::TemplateStr: return compile_tstring(u, node_as<JoinedStr>(e));
    case NodeKind::Starred:
      return std::unexpected(fmt::format("line {}: can't use starred expression here", u.current_line));
    case NodeKind::Lambda: return compile_lambda(u, node_as<Lambda>(e));
    case NodeKind::ListComp:
    case NodeKind::SetComp:
    case NodeKind::DictComp:
    case NodeKind::GeneratorExp: return compile_comprehension(u, node_as<Comp>(e));
    default:
      return std::unexpected(fmt::format("internal: unexpected {} in an expression", node_kind_name(e->kind)));
  }
}

}  // namespace tessaran::compile
