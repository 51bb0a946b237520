// Code generation: a CodeGenerator walks the syntax tree and fills one
// CodeUnit per scope; CodeUnit::finish turns a unit into a CodeObject. Each
// construct compiles to one fixed instruction sequence, with no folding.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "compile/ast.h"
#include "compile/symtable.h"
#include "vm/code.h"
#include "vm/vm.h"

namespace tessaran::compile {

// Success, or the text that ends the compilation.
using Status = std::expected<void, std::string>;

// Returns the error of a Status-like expression from the enclosing function.
#define TRY(expr)                                                             \
  do {                                                                        \
    if (auto r_ = (expr); !r_) return std::unexpected(std::move(r_.error())); \
  } while (0)

// Key of a deduplicated constant: 1, 1.0 and True are three constants.
struct ConstKey {
  struct NoneK { bool operator==(const NoneK&) const = default; };
  std::variant<int64_t, uint64_t /* float bits */, std::string, NoneK, bool> v;
  bool operator==(const ConstKey&) const = default;
};

struct ConstKeyHash {
  size_t operator()(const ConstKey& k) const;
};

using Label = size_t;

struct Block {
  enum class Kind : uint8_t { Loop, Handler, Finally, With } kind;
  bool for_loop = false;          // Loop: its iterator is on the stack
  Label continue_label = 0;       // Loop
  Label break_label = 0;          // Loop
  uint32_t handled_depth = 0;     // Handler
  bool holds_exception = false;   // Handler: the exception is still on the stack
  NodeList<Node> finally_body{};  // Finally
  size_t finally_first_child = 0; // Finally: its body's first child scope
  bool temp_by_name = false;      // With
  uint32_t temp_index = 0;        // With
  bool awaited = false;           // With: async with, whose exit is awaited
};

// A protected range under construction. An exit (return, break, continue)
// that runs the code of a block below `limit` has left the range: that code
// and the rest of the exit are a hole, so the range's handler never sees what
// an outer finally body or __exit__ raises.
struct Region {
  uint32_t start = 0;
  size_t limit = 0;
  std::vector<std::pair<uint32_t, uint32_t>> holes;
};

// Where one exit started to leave each range open when it began (none: not
// left yet).
using ExitHoles = std::vector<std::optional<uint32_t>>;

struct LabelRow {
  uint32_t bound = 0;
  uint32_t target = 0;
};

struct Fixup {
  uint64_t instruction;
  uint64_t label;
};

class CodeGenerator;
struct NameOpcodes;

struct CodeUnit {
  std::vector<Instruction> instructions;
  std::vector<Value> constants;
  std::vector<Value> names;
  std::vector<std::string> varnames;
  std::vector<std::string> cellvars;
  std::vector<std::string> freevars;
  std::vector<LineTableEntry> line_table;
  std::vector<ExceptionTableEntry> exception_table;
  std::vector<Block> blocks;
  std::vector<Region> regions;  // open protected ranges, innermost last
  std::vector<LabelRow> labels;
  std::vector<Fixup> fixups;
  std::string qualname;
  std::string name;
  std::vector<CodeRef> children;
  std::unordered_map<ConstKey, uint32_t, ConstKeyHash> const_map;
  std::unordered_map<std::string, uint32_t> name_map;
  size_t scope = 0;
  size_t next_child = 0;
  uint32_t current_line = 0;
  uint32_t first_line = 1;
  uint32_t handled_depth = 0;
  uint32_t stack_depth = 0;
  uint32_t temp_counter = 0;
  uint32_t argcount = 0;
  uint32_t posonlyargcount = 0;
  uint32_t kwonlyargcount = 0;
  uint8_t flags = 0;
  bool is_generator = false;
  bool is_coroutine = false;
  ScopeKind kind = ScopeKind::Module;

  static CodeUnit make(const SymbolTable& table, size_t scope, std::string name, std::string qualname,
                       ScopeKind kind, uint32_t first_line);
  static std::expected<CodeRef, std::string> finish(CodeGenerator& gen, CodeUnit&& unit);

  void emit(Opcode op, uint32_t arg = 0) { instructions.push_back(Instruction{arg, op}); }
  uint32_t here() const { return static_cast<uint32_t>(instructions.size()); }
  Label new_label();
  void bind_label(Label l);
  void emit_jump(Opcode op, Label l);
  uint32_t add_const(Vm& vm, const ConstKey& key);
  // Appends a constant that is never deduplicated (heap values are rooted).
  uint32_t add_const_raw(Vm& vm, Value v, bool root);
  uint32_t name_index(Vm& vm, std::string_view text);
  uint32_t local_index(std::string_view text);
  std::expected<uint32_t, std::string> deref_index(std::string_view text) const;
  struct Temp {
    bool by_name;
    uint32_t index;
  };
  Temp hidden_temp(Vm& vm, std::string_view prefix);

  // Opens a protected range at the next instruction; `own_block` when the
  // construct pushes a block of its own right after.
  void open_region(bool own_block);
  // Closes the innermost range at the next instruction.
  Region close_region();
  // Appends the rows of a closed range: [start, end) minus its holes.
  void add_rows(const Region& r, uint32_t end, uint32_t handler, uint32_t depth, uint32_t handled);
  // An exit: starts with one hole slot per open range; running the code of
  // block `block` leaves every range whose limit is above it; at the end each
  // left range gets the hole up to the next instruction.
  ExitHoles begin_exit() const { return ExitHoles(regions.size()); }
  void leave_regions(ExitHoles& holes, size_t block) const;
  void end_exit(const ExitHoles& holes);
};

class CodeGenerator {
 public:
  CodeGenerator(Vm& vm, const SymbolTable& table, std::string_view source,
                std::shared_ptr<const std::string> file_name);

  Vm& vm;
  const SymbolTable& table;
  std::string_view source;
  std::shared_ptr<const std::string> file_name;
  std::vector<uint32_t> line_starts;

  uint32_t line_of(const Node* n) const;

  void emit_load_none(CodeUnit& u);
  std::expected<size_t, std::string> enter_scope(CodeUnit& u, ScopeKind expected, std::string_view name);
  void docstring(CodeUnit& u, NodeList<Node> body);
  // An empty __annotations__ dict for a module or class body that annotates.
  void setup_annotations(CodeUnit& u, NodeList<Node> body);

  // Expressions.
  Status compile_expr(CodeUnit& u, Node* e);
  Status name_access(CodeUnit& u, std::string_view name, const NameOpcodes& ops);
  Status load_name(CodeUnit& u, std::string_view name);
  Status store_name(CodeUnit& u, std::string_view name);
  Status delete_name(CodeUnit& u, std::string_view name);
  void emit_compare(CodeUnit& u, CmpOperator op);
  Status compile_sequence_display(CodeUnit& u, NodeList<Node> elts, Opcode build, Opcode add, Opcode extend,
                                  bool to_tuple);
  std::expected<uint32_t, std::string> compile_fstring(CodeUnit& u, NodeList<Node> elements);

  // Statements.
  Status compile_stmt(CodeUnit& u, NodeList<Node> body);
  Status compile_store(CodeUnit& u, Node* target);
  Status compile_delete(CodeUnit& u, Node* target);
  Status unwind_blocks(CodeUnit& u, size_t lowest, bool for_return, ExitHoles& holes);
  Status compile_try(CodeUnit& u, Try* t);
  Status compile_with(CodeUnit& u, With* w, size_t item);
  Status compile_async_with(CodeUnit& u, With* w, size_t item);

  void load_temp(CodeUnit& u, CodeUnit::Temp t);
  void store_temp(CodeUnit& u, CodeUnit::Temp t);

 private:
  Status compile_one(CodeUnit& u, Node* s);
  Status compile_call(CodeUnit& u, Call* c);
  Status compile_constant(CodeUnit& u, Constant* c);
  Status compile_tstring(CodeUnit& u, JoinedStr* t);
  Status field_conversion(CodeUnit& u, FormattedValue* f, uint32_t& conv);
  void record_line(CodeUnit& u, const Node* s);
  Status compile_try_finally(CodeUnit& u, Try* t);
  Status compile_finally_copy(CodeUnit& u, NodeList<Node> body, size_t first_child);
  Status compile_async_for(CodeUnit& u, For* f);
  Status compile_import(CodeUnit& u, Import* i);
  Status compile_import_from(CodeUnit& u, ImportFrom* i);

 public:
  // Definitions and comprehensions: each leaves its value on the stack.
  Status compile_function_def(CodeUnit& u, FunctionDef* f);
  Status compile_class_def(CodeUnit& u, ClassDef* c);
  Status compile_lambda(CodeUnit& u, Lambda* l);
  Status compile_comprehension(CodeUnit& u, Comp* c);
  Status make_function(CodeUnit& u, CodeRef code, std::string_view qualname, size_t child, uint32_t flags);
  static std::string qualified_name(const CodeUnit& u, std::string_view name);

  // Match statements: patterns test the value in a hidden temporary.
  Status compile_match_stmt(CodeUnit& u, Match* m);
  Status compile_match(CodeUnit& u, Node* pattern, CodeUnit::Temp subject, Label fail);
  CodeUnit::Temp match_value_temp(CodeUnit& u, Label fail);
  CodeUnit::Temp match_item_temp(CodeUnit& u, CodeUnit::Temp list, uint32_t i);

 private:
  Status compile_defaults(CodeUnit& u, Arguments* a, uint32_t& flags);
};

uint32_t binary_op_index(Operator op);
// How many scopes the symbol-table pass creates directly in the current
// scope for these statements (not counting scopes nested inside them).
[[nodiscard]] size_t count_child_scopes(NodeList<Node> body);
// The same for one expression.
[[nodiscard]] size_t count_expr_scopes(Node* e);
// Whether an annotated assignment runs in this body itself (not in a
// function or class it defines): such a module or class body gets its
// __annotations__ dict before its first statement.
[[nodiscard]] bool has_annotations(NodeList<Node> body);
[[nodiscard]] uint32_t line_of_offset(const std::vector<uint32_t>& line_starts, uint32_t offset);
// The cleaned docstring text.
[[nodiscard]] std::string clean_docstring(std::string_view text);

}  // namespace tessaran::compile
