// CodeUnit bookkeeping and the shared generator operations.
#include "compile/codegen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "vm/str.h"

namespace tessaran::compile {

size_t ConstKeyHash::operator()(const ConstKey& k) const {
  return std::visit(
      [&](const auto& x) -> size_t {
        using T = std::decay_t<decltype(x)>;
        size_t tag = k.v.index() * 0x9e3779b97f4a7c15ull;
        if constexpr (std::is_same_v<T, ConstKey::NoneK>)
          return tag;
        else
          return tag ^ std::hash<T>{}(x);
      },
      k.v);
}

uint32_t line_of_offset(const std::vector<uint32_t>& starts, uint32_t offset) {
  return static_cast<uint32_t>(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
}

CodeUnit CodeUnit::make(const SymbolTable& table, size_t scope, std::string name, std::string qualname,
                        ScopeKind kind, uint32_t first_line) {
  if (scope >= table.scopes.size()) std::abort();
  const Scope& s = table.scopes[scope];
  CodeUnit u;
  u.scope = scope;
  u.cellvars = s.cellvars;
  u.freevars = s.freevars;
  if (is_function_like(kind)) u.varnames = s.parameters;
  u.is_generator = s.is_generator;
  u.is_coroutine = s.is_coroutine;
  u.name = std::move(name);
  u.qualname = std::move(qualname);
  u.kind = kind;
  u.first_line = first_line;
  return u;
}

Label CodeUnit::new_label() {
  labels.push_back(LabelRow{});
  return labels.size() - 1;
}

void CodeUnit::bind_label(Label l) { labels.at(l) = LabelRow{1, here()}; }

void CodeUnit::emit_jump(Opcode op, Label l) {
  fixups.push_back(Fixup{instructions.size(), l});
  emit(op, 0);
}

uint32_t CodeUnit::add_const(Vm& vm, const ConstKey& key) {
  if (auto it = const_map.find(key); it != const_map.end()) return it->second;
  Value v = kNone;
  if (auto* i = std::get_if<int64_t>(&key.v)) {
    v = Value::fits_small(*i) ? Value::small_int(int32_t(*i)) : vm.alloc_permanent(HeapObject::make_int(*i));
  } else if (auto* f = std::get_if<uint64_t>(&key.v)) {
    v = Value::number(std::bit_cast<double>(*f));
  } else if (auto* s = std::get_if<std::string>(&key.v)) {
    v = s->size() <= 40 ? vm.intern(*s) : vm.alloc_permanent(HeapObject::make_str(StrObject::from_text(*s)));
  } else if (auto* b = std::get_if<bool>(&key.v)) {
    v = Value::boolean(*b);
  }
  auto idx = static_cast<uint32_t>(constants.size());
  constants.push_back(v);
  const_map.emplace(key, idx);
  return idx;
}

uint32_t CodeUnit::add_const_raw(Vm& vm, Value v, bool root) {
  if (root) vm.heap.permanent_roots.push_back(v);
  constants.push_back(v);
  return static_cast<uint32_t>(constants.size() - 1);
}

uint32_t CodeUnit::name_index(Vm& vm, std::string_view text) {
  std::string key(text);
  if (auto it = name_map.find(key); it != name_map.end()) return it->second;
  auto idx = static_cast<uint32_t>(names.size());
  names.push_back(vm.intern(text));
  name_map.emplace(std::move(key), idx);
  return idx;
}

uint32_t CodeUnit::local_index(std::string_view text) {
  auto it = std::find(varnames.begin(), varnames.end(), text);
  if (it != varnames.end()) return static_cast<uint32_t>(it - varnames.begin());
  varnames.emplace_back(text);
  return static_cast<uint32_t>(varnames.size() - 1);
}

std::expected<uint32_t, std::string> CodeUnit::deref_index(std::string_view text) const {
  if (auto it = std::find(cellvars.begin(), cellvars.end(), text); it != cellvars.end())
    return static_cast<uint32_t>(it - cellvars.begin());
  if (auto it = std::find(freevars.begin(), freevars.end(), text); it != freevars.end())
    return static_cast<uint32_t>(cellvars.size() + (it - freevars.begin()));
  return std::unexpected(fmt::format("internal: no cell for '{}' in {}", text, qualname));
}

CodeUnit::Temp CodeUnit::hidden_temp(Vm& vm, std::string_view prefix) {
  ++temp_counter;
  std::string n = fmt::format(".{}{}", prefix, temp_counter);
  if (kind == ScopeKind::Module || kind == ScopeKind::Class) return Temp{true, name_index(vm, n)};
  return Temp{false, local_index(n)};
}

std::expected<CodeRef, std::string> CodeUnit::finish(CodeGenerator& gen, CodeUnit&& u) {
  for (const Fixup& f : u.fixups) {
    if (f.label >= u.labels.size() || f.instruction >= u.instructions.size()) std::abort();
    const LabelRow& l = u.labels[f.label];
    if (!l.bound) return std::unexpected(fmt::format("unbound label in {}", u.qualname));
    u.instructions[f.instruction].arg = l.target;
  }
  uint32_t flags = u.flags;
  if (u.is_generator && u.is_coroutine)
    flags |= kCoAsyncGenerator;
  else if (u.is_generator)
    flags |= kCoGenerator;
  else if (u.is_coroutine)
    flags |= kCoCoroutine;
  auto code = std::make_shared<CodeObject>();
  auto intern_all = [&](const std::vector<std::string>& v) {
    std::vector<Value> out;
    out.reserve(v.size());
    for (auto& s : v) out.push_back(gen.vm.intern(s));
    return out;
  };
  for (size_t i = 0; i < u.cellvars.size(); ++i) {
    auto it = std::find(u.varnames.begin(), u.varnames.end(), u.cellvars[i]);
    if (it != u.varnames.end())
      code->cell_pairs.push_back(CellPair{static_cast<uint32_t>(it - u.varnames.begin()), uint32_t(i)});
  }
  code->name = std::move(u.name);
  code->qualname = std::move(u.qualname);
  code->filename = gen.file_name;
  code->firstlineno = u.first_line;
  code->instructions = std::move(u.instructions);
  code->line_table = std::move(u.line_table);
  code->constants = std::move(u.constants);
  code->names = std::move(u.names);
  code->varnames = intern_all(u.varnames);
  code->cellvars = intern_all(u.cellvars);
  code->freevars = intern_all(u.freevars);
  code->exception_table = std::move(u.exception_table);
  code->nested = std::move(u.children);
  code->argcount = u.argcount;
  code->posonlyargcount = u.posonlyargcount;
  code->kwonlyargcount = u.kwonlyargcount;
  code->flags = flags;
  return code;
}

CodeGenerator::CodeGenerator(Vm& vm_, const SymbolTable& table_, std::string_view source_,
                             std::shared_ptr<const std::string> file_name_)
    : vm(vm_), table(table_), source(source_), file_name(std::move(file_name_)) {
  line_starts.push_back(0);
  for (size_t i = 0; i < source.size(); ++i)
    if (source[i] == '\n') line_starts.push_back(static_cast<uint32_t>(i + 1));
}

uint32_t CodeGenerator::line_of(const Node* n) const { return line_of_offset(line_starts, n->start); }

void CodeGenerator::emit_load_none(CodeUnit& u) {
  u.emit(Opcode::LoadConst, u.add_const(vm, ConstKey{ConstKey::NoneK{}}));
}

std::expected<size_t, std::string> CodeGenerator::enter_scope(CodeUnit& u, ScopeKind expected,
                                                              std::string_view name) {
  const Scope& s = table.scopes[u.scope];
  if (u.next_child < s.children.size()) {
    size_t c = s.children[u.next_child++];
    if (table.scopes[c].kind == expected) return c;
    return std::unexpected(fmt::format("internal: expected {} scope at {}, found {}", scope_kind_name(expected),
                                       name, scope_kind_fmt(table.scopes[c].kind)));
  }
  return std::unexpected(fmt::format("internal: scope order mismatch at {} in {}", name, u.qualname));
}

std::string clean_docstring(std::string_view text) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (true) {
    size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::string_view first = lines[0];
  while (!first.empty() && is_blank(first.front())) first.remove_prefix(1);
  std::string out(first);
  struct Line {
    size_t indent;
    std::string_view content;
  };
  std::vector<Line> rest;
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t col = 0, k = 0;
    std::string_view l = lines[i];
    for (; k < l.size() && is_blank(l[k]); ++k) col = l[k] == ' ' ? col + 1 : (col / 8 + 1) * 8;
    rest.push_back(Line{col, l.substr(k)});
  }
  size_t margin = SIZE_MAX;
  for (auto& l : rest)
    if (!l.content.empty()) margin = std::min(margin, l.indent);
  if (margin == SIZE_MAX) margin = 0;
  for (auto& l : rest) {
    out += '\n';
    if (l.indent > margin) out.append(l.indent - margin, ' ');
    out += l.content;
  }
  return out;
}

void CodeGenerator::docstring(CodeUnit& u, NodeList<Node> body) {
  if (!vm.keep_docstrings || body.empty() || body[0]->kind != NodeKind::Expr) return;
  Node* e = node_as<ExprStmt>(body[0])->value;
  if (e->kind != NodeKind::Constant || node_as<Constant>(e)->ckind != ConstKind::Str) return;
  uint32_t idx = u.add_const(vm, ConstKey{clean_docstring(node_as<Constant>(e)->value)});
  if (idx == 0) u.flags |= kCoDocstring;
}

void CodeGenerator::load_temp(CodeUnit& u, CodeUnit::Temp t) {
  u.emit(t.by_name ? Opcode::LoadName : Opcode::LoadFast, t.index);
}

void CodeGenerator::store_temp(CodeUnit& u, CodeUnit::Temp t) {
  u.emit(t.by_name ? Opcode::StoreName : Opcode::StoreFast, t.index);
}

}  // namespace tessaran::compile
