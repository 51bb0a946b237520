// Functions, lambdas, classes and comprehensions: each compiles its body
// into a nested unit and makes a function (or class) from it at run time.
#include <algorithm>

#include <fmt/format.h>

#include "compile/codegen.h"

namespace tessaran::compile {

using O = Opcode;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Unicode white space beyond ASCII is left in place: annotations that start or
// end with it do not occur in valid source.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

void set_counts(CodeUnit& u, Arguments* a) {
  u.argcount = static_cast<uint32_t>(a->posonlyargs.size() + a->args.size());
  u.posonlyargcount = static_cast<uint32_t>(a->posonlyargs.size());
  u.kwonlyargcount = static_cast<uint32_t>(a->kwonlyargs.size());
  if (a->vararg) u.flags |= kCoVarargs;
  if (a->kwarg) u.flags |= kCoVarkw;
}

}  // namespace

std::string CodeGenerator::qualified_name(const CodeUnit& u, std::string_view name) {
  switch (u.kind) {
    case ScopeKind::Module: return std::string(name);
    case ScopeKind::Class: return fmt::format("{}.{}", u.qualname, name);
    default: return fmt::format("{}.<locals>.{}", u.qualname, name);
  }
}

Status CodeGenerator::make_function(CodeUnit& u, CodeRef code, std::string_view qualname, size_t child,
                                    uint32_t flags) {
  const auto& free = table.scopes[child].freevars;
  if (!free.empty()) {
    for (const std::string& n : free) {
      auto d = u.deref_index(n);
      if (!d) return std::unexpected(d.error());
      u.emit(O::LoadClosure, *d);
    }
    u.emit(O::BuildTuple, static_cast<uint32_t>(free.size()));
    flags |= 0x04;
  }
  Value v = vm.heap.alloc(HeapObject::make_code(std::move(code)));
  u.emit(O::LoadConst, u.add_const_raw(vm, v, true));
  size_t dot = qualname.rfind('.');
  std::string_view short_name = dot == std::string_view::npos ? qualname : qualname.substr(dot + 1);
  u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(short_name)}));
  u.emit(O::MakeFunction, flags);
  return {};
}

Status CodeGenerator::compile_defaults(CodeUnit& u, Arguments* a, uint32_t& flags) {
  if (!a->defaults.empty()) {
    for (Node* d : a->defaults) TRY(compile_expr(u, d));
    u.emit(O::BuildTuple, static_cast<uint32_t>(a->defaults.size()));
    flags |= 0x01;
  }
  uint32_t kw = 0;
  for (size_t i = 0; i < a->kwonlyargs.size(); ++i) {
    if (!a->kw_defaults[i]) continue;
    u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(a->kwonlyargs[i]->arg)}));
    TRY(compile_expr(u, a->kw_defaults[i]));
    ++kw;
  }
  if (kw) {
    u.emit(O::BuildMap, kw);
    flags |= 0x02;
  }
  return {};
}

Status CodeGenerator::compile_function_def(CodeUnit& u, FunctionDef* f) {
  for (Node* d : f->decorator_list) TRY(compile_expr(u, d));
  std::string qualname = qualified_name(u, f->name);
  uint32_t first_line = line_of(f);
  std::vector<std::pair<std::string, std::string>> notes;
  auto note = [&](std::string_view key, Node* e) {
    if (e) notes.emplace_back(key, trimmed(source.substr(e->start, e->end - e->start)));
  };
  Arguments* a = f->args;
  for (Arg* p : a->posonlyargs) note(p->arg, p->annotation);
  for (Arg* p : a->args) note(p->arg, p->annotation);
  if (a->vararg) note(a->vararg->arg, a->vararg->annotation);
  for (Arg* p : a->kwonlyargs) note(p->arg, p->annotation);
  if (a->kwarg) note(a->kwarg->arg, a->kwarg->annotation);
  note("return", f->returns);
  uint32_t flags = 0;
  if (!notes.empty()) {
    for (auto& [k, t] : notes) {
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{k}));
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{t}));
    }
    u.emit(O::BuildMap, static_cast<uint32_t>(notes.size()));
    flags = 0x08;
  }
  TRY(compile_defaults(u, a, flags));
  auto child = enter_scope(u, ScopeKind::Function, f->name);
  if (!child) return std::unexpected(child.error());
  CodeUnit inner = CodeUnit::make(table, *child, std::string(f->name), qualname, ScopeKind::Function, first_line);
  set_counts(inner, a);
  docstring(inner, f->body);
  TRY(compile_stmt(inner, f->body));
  emit_load_none(inner);
  inner.emit(O::ReturnValue);
  auto code = CodeUnit::finish(*this, std::move(inner));
  if (!code) return std::unexpected(code.error());
  u.children.push_back(*code);
  TRY(make_function(u, *code, qualname, *child, flags));
  for (size_t i = 0; i < f->decorator_list.size(); ++i) u.emit(O::Call, 1);
  return {};
}

Status CodeGenerator::compile_lambda(CodeUnit& u, Lambda* l) {
  std::string qualname = qualified_name(u, "<lambda>");
  uint32_t flags = 0;
  TRY(compile_defaults(u, l->args, flags));
  auto child = enter_scope(u, ScopeKind::Lambda, "<lambda>");
  if (!child) return std::unexpected(child.error());
  CodeUnit inner = CodeUnit::make(table, *child, "<lambda>", qualname, ScopeKind::Lambda, line_of(l));
  set_counts(inner, l->args);
  TRY(compile_expr(inner, l->body));
  inner.emit(O::ReturnValue);
  auto code = CodeUnit::finish(*this, std::move(inner));
  if (!code) return std::unexpected(code.error());
  u.children.push_back(*code);
  return make_function(u, *code, qualname, *child, flags);
}

Status CodeGenerator::compile_class_def(CodeUnit& u, ClassDef* c) {
  for (Node* d : c->decorator_list) TRY(compile_expr(u, d));
  std::string qualname = qualified_name(u, c->name);
  for (Keyword* k : c->keywords)
    if (k->arg.empty())
      return std::unexpected(
          fmt::format("line {}: `**kwargs` in a class statement is not supported", line_of(k)));
  auto child = enter_scope(u, ScopeKind::Class, c->name);
  if (!child) return std::unexpected(child.error());
  CodeUnit inner = CodeUnit::make(table, *child, std::string(c->name), qualname, ScopeKind::Class, line_of(c));
  inner.flags |= kCoModuleBody;
  setup_annotations(inner, c->body);
  TRY(compile_stmt(inner, c->body));
  const auto& cells = table.scopes[*child].cellvars;
  if (std::find(cells.begin(), cells.end(), "__class__") != cells.end()) {
    auto d = inner.deref_index("__class__");
    if (!d) return std::unexpected(d.error());
    inner.emit(O::LoadClosure, *d);
    inner.emit(O::StoreName, inner.name_index(vm, "__classcell__"));
  }
  emit_load_none(inner);
  inner.emit(O::ReturnValue);
  auto code = CodeUnit::finish(*this, std::move(inner));
  if (!code) return std::unexpected(code.error());
  u.children.push_back(*code);
  TRY(make_function(u, *code, qualname, *child, 0));
  u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(c->name)}));
  for (Node* b : c->bases) TRY(compile_expr(u, b));
  uint32_t arg = static_cast<uint32_t>(c->bases.size());
  if (!c->keywords.empty()) {
    for (Keyword* k : c->keywords) {
      u.emit(O::LoadConst, u.add_const(vm, ConstKey{std::string(k->arg)}));
      TRY(compile_expr(u, k->value));
    }
    u.emit(O::BuildMap, static_cast<uint32_t>(c->keywords.size()));
    arg |= 0x80000000u;
  }
  u.emit(O::BuildClass, arg);
  for (size_t i = 0; i < c->decorator_list.size(); ++i) u.emit(O::Call, 1);
  return {};
}

Status CodeGenerator::compile_comprehension(CodeUnit& u, Comp* c) {
  TRY(compile_expr(u, c->generators[0]->iter));
  u.emit(O::GetIter);
  const char* name = c->kind == NodeKind::ListComp  ? "<listcomp>"
                     : c->kind == NodeKind::SetComp ? "<setcomp>"
                     : c->kind == NodeKind::DictComp ? "<dictcomp>"
                                                      : "<genexpr>";
  bool is_dict = c->kind == NodeKind::DictComp;
  bool is_gen = c->kind == NodeKind::GeneratorExp;
  std::string qualname = qualified_name(u, name);
  auto child = enter_scope(u, ScopeKind::Comprehension, name);
  if (!child) return std::unexpected(child.error());
  CodeUnit inner = CodeUnit::make(table, *child, name, qualname, ScopeKind::Comprehension,
                                  line_of(is_dict ? c->value : c->elt));
  inner.argcount = 1;
  inner.is_generator = is_gen;
  if (is_gen && inner.is_coroutine)
    return std::unexpected(std::string(
        "an await inside a generator expression makes an async generator, which this runtime does not "
        "support: build a list"));
  if (c->kind == NodeKind::ListComp) inner.emit(O::BuildList, 0);
  if (c->kind == NodeKind::SetComp) inner.emit(O::BuildSet, 0);
  if (is_dict) inner.emit(O::BuildMap, 0);
  std::vector<std::pair<Label, Label>> loops;
  for (size_t i = 0; i < c->generators.size(); ++i) {
    Comprehension* g = c->generators[i];
    if (g->is_async) return std::unexpected(std::string("async comprehensions are not supported"));
    if (i == 0) {
      inner.emit(O::LoadFast, 0);
    } else {
      TRY(compile_expr(inner, g->iter));
      inner.emit(O::GetIter);
    }
    Label top = inner.new_label(), exit = inner.new_label();
    inner.bind_label(top);
    inner.emit_jump(O::ForIter, exit);
    TRY(compile_store(inner, g->target));
    for (Node* cond : g->ifs) {
      TRY(compile_expr(inner, cond));
      inner.emit_jump(O::PopJumpIfFalse, top);
    }
    ++inner.stack_depth;
    loops.emplace_back(top, exit);
  }
  auto n = static_cast<uint32_t>(c->generators.size());
  switch (c->kind) {
    case NodeKind::ListComp:
      TRY(compile_expr(inner, c->elt));
      inner.emit(O::ListAppend, n + 1);
      break;
    case NodeKind::SetComp:
      TRY(compile_expr(inner, c->elt));
      inner.emit(O::SetAdd, n + 1);
      break;
    case NodeKind::DictComp:
      TRY(compile_expr(inner, c->key));
      TRY(compile_expr(inner, c->value));
      inner.emit(O::MapAdd, n + 1);
      break;
    default:
      TRY(compile_expr(inner, c->elt));
      inner.emit(O::YieldValue);
      inner.emit(O::PopTop);
      break;
  }
  for (size_t i = loops.size(); i-- > 0;) {
    inner.emit_jump(O::Jump, loops[i].first);
    inner.bind_label(loops[i].second);
    --inner.stack_depth;
  }
  if (is_gen) emit_load_none(inner);
  inner.emit(O::ReturnValue);
  bool awaited = inner.is_coroutine;
  auto code = CodeUnit::finish(*this, std::move(inner));
  if (!code) return std::unexpected(code.error());
  u.children.push_back(*code);
  TRY(make_function(u, *code, qualname, *child, 0));
  u.emit(O::RotTwo);
  u.emit(O::Call, 1);
  if (awaited) {
    u.emit(O::GetAwaitable);
    emit_load_none(u);
    u.emit(O::YieldFrom);
  }
  return {};
}

}  // namespace tessaran::compile
