// Scope analysis: one pass over the module's tree records every scope
// (module, class, function, lambda, comprehension) and decides how each
// name is reached. The code generator never analyses names itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compile/ast.h"

namespace tessaran::compile {

enum class ScopeKind : uint8_t { Module, Class, Function, Lambda, Comprehension };

// "Module", "Class", ...
[[nodiscard]] const char* scope_kind_name(ScopeKind k);
// "None" or "Some(Function)".
[[nodiscard]] std::string scope_kind_fmt(std::optional<ScopeKind> k);

[[nodiscard]] inline bool is_function_like(ScopeKind k) {
  return k == ScopeKind::Function || k == ScopeKind::Lambda || k == ScopeKind::Comprehension;
}

enum class Binding : uint8_t { Local = 0, Cell = 1, Free = 2, Global = 3, Name = 4 };

// Names in order of first insertion, with constant-time membership.
struct OrderedNames {
  std::vector<std::string> list;
  std::unordered_set<std::string> set;

  bool add(std::string_view n) {
    auto [it, fresh] = set.emplace(n);
    if (fresh) list.emplace_back(n);
    return fresh;
  }
  [[nodiscard]] bool contains(std::string_view n) const { return set.contains(std::string(n)); }
};

struct Scope {
  std::optional<size_t> parent;
  std::string name;
  std::vector<size_t> children;
  std::vector<std::string> parameters;
  OrderedNames bound;
  OrderedNames used;
  std::vector<std::string> cellvars;
  std::vector<std::string> freevars;
  // Declarations keep their order too, so output never depends on hashing.
  OrderedNames declared_globals;
  OrderedNames declared_nonlocals;
  std::unordered_map<std::string, Binding> resolution;
  bool is_generator = false;
  bool is_coroutine = false;
  bool needs_class_cell = false;
  ScopeKind kind = ScopeKind::Module;

  void add_bound(std::string_view n) { bound.add(n); }
  void add_used(std::string_view n) { used.add(n); }
};

class SymbolTable {
 public:
  static SymbolTable build(NodeList<Node> module_body);

  std::vector<Scope> scopes;

  // The recorded binding; without one, Name in Module and Class units and
  // Global elsewhere.
  [[nodiscard]] Binding binding_of(size_t scope, ScopeKind unit_kind, std::string_view name) const;
  [[nodiscard]] bool find_enclosing_binding(size_t scope, std::string_view name) const;

  size_t push_scope(ScopeKind kind, std::string_view name, std::optional<size_t> parent);

 private:
  void visit_stmts(NodeList<Node> body);
  void visit_stmt(Node* n);
  void visit_expr(Node* n);
  void visit_target(Node* n);
  void visit_pattern(Node* n);
  void visit_parameters(size_t scope, Arguments* args);
  void visit_comprehension(Comp* c, std::string_view name, bool is_generator);
  void visit_fstring_elements(NodeList<Node> parts);
  void resolve(size_t s);
  Binding resolve_free(size_t s, const std::string& n);
  void give_class_cells();

  Scope& cur() { return scopes[current_]; }
  size_t current_ = 0;
};

}  // namespace tessaran::compile
