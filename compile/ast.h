// The Python syntax tree that the parser builds and the compiler walks.
//
// Shape
//   Every node starts with `Node`: a `NodeKind` and the byte offsets
//   [start, end) of the source text it covers (offsets count from the first
//   byte of the source, a BOM included). Each kind has its own struct below,
//   derived from `Node`, with typed fields; `node_as<T>(n)` checks the kind in
//   debug builds and casts. Kind names follow the usual Python `ast` module
//   names, so `ast.dump` output is a fair guide to what a field holds.
//   Optional children are null pointers; lists are `NodeList<T>` (a span of
//   pointers into the arena), empty when absent.
//
// Ownership
//   All nodes, lists and decoded texts live in one `Arena` owned by the
//   `ParseResult`; nothing has a destructor, so the whole tree goes at once.
//   Texts are `std::string_view`s: identifiers point into the source or the
//   arena; string literal values (`Constant` with `ConstKind::Str`/`Bytes`)
//   are already decoded, implicit concatenation joined, all escapes resolved.
//   Str values are UTF-8; a lone surrogate from "\ud800" is encoded as its
//   3-byte form. Bytes values hold one byte per char.
//
// Walking
//   `for_each_child(node, fn)` calls fn(Node*) for every direct child, in
//   the order of the struct's fields (not always source order: a Call's
//   keywords follow all its positional arguments). Positionless helper records (`Comprehension`, `Arguments`,
//   `WithItem`, `MatchCase`) are nodes too; their offsets span their text.
//
// Literals
//   Numbers keep their source text in `Constant::text`; `int_value` holds an
//   integer literal's value when `int_fits` (it fits in 64 unsigned bits).
//   Imaginary literals parse (ConstKind::Imag, `float_value` = imaginary
//   part); the compiler refuses them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tessaran::compile {

#define TESSARAN_NODE_KINDS(X)                                               \
  X(Module) X(FunctionDef) X(AsyncFunctionDef) X(ClassDef) X(Return)         \
  X(Delete) X(Assign) X(TypeAlias) X(AugAssign) X(AnnAssign) X(For)          \
  X(AsyncFor) X(While) X(If) X(With) X(AsyncWith) X(Match) X(Raise) X(Try)   \
  X(TryStar) X(Assert) X(Import) X(ImportFrom) X(Global) X(Nonlocal) X(Expr) \
  X(Pass) X(Break) X(Continue)                                               \
  X(BoolOp) X(NamedExpr) X(BinOp) X(UnaryOp) X(Lambda) X(IfExp) X(Dict)      \
  X(Set) X(ListComp) X(SetComp) X(DictComp) X(GeneratorExp) X(Await)         \
  X(Yield) X(YieldFrom) X(Compare) X(Call) X(FormattedValue)                 \
  X(Interpolation) X(JoinedStr) X(TemplateStr) X(Constant) X(Attribute)      \
  X(Subscript) X(Starred) X(Name) X(List) X(Tuple) X(Slice)                  \
  X(Comprehension) X(ExceptHandler) X(Arguments) X(Arg) X(Keyword) X(Alias)  \
  X(WithItem) X(MatchCase)                                                   \
  X(MatchValue) X(MatchSingleton) X(MatchSequence) X(MatchMapping)           \
  X(MatchClass) X(MatchStar) X(MatchAs) X(MatchOr)                           \
  X(TypeVar) X(ParamSpec) X(TypeVarTuple)

enum class NodeKind : uint8_t {
#define X(k) k,
  TESSARAN_NODE_KINDS(X)
#undef X
};

[[nodiscard]] const char* node_kind_name(NodeKind k);

enum class ExprContext : uint8_t { Load, Store, Del };
enum class BoolOperator : uint8_t { And, Or };
// Same order as the arithmetic table of the code generator.
enum class Operator : uint8_t {
  Add, Sub, Mult, Div, FloorDiv, Mod, Pow, LShift, RShift, BitAnd, BitOr,
  BitXor, MatMult
};
enum class UnaryOperator : uint8_t { USub, UAdd, Not, Invert };
enum class CmpOperator : uint8_t { Lt, LtE, Eq, NotEq, Gt, GtE, Is, IsNot, In, NotIn };
enum class ConstKind : uint8_t { None, True, False, Ellipsis, Str, Bytes, Int, Float, Imag };

struct Node {
  NodeKind kind;
  uint32_t start = 0;
  uint32_t end = 0;
};

template <class T>
using NodeList = std::span<T*>;

template <class T>
T* node_as(Node* n) {
  return static_cast<T*>(n);
}

// ---- statements -----------------------------------------------------------
struct Arguments;
struct Arg;
struct Keyword;
struct Alias;
struct WithItem;
struct ExceptHandler;
struct MatchCase;
struct Comprehension;

struct Module : Node { NodeList<Node> body; };

// FunctionDef and AsyncFunctionDef. A decorated definition starts at its
// `def` (or `async`) keyword, as CPython's tree has it.
struct FunctionDef : Node {
  std::string_view name;
  NodeList<Node> type_params;  // TypeVar / ParamSpec / TypeVarTuple
  Arguments* args;
  NodeList<Node> body;
  NodeList<Node> decorator_list;
  Node* returns;  // may be null
};
struct ClassDef : Node {
  std::string_view name;
  NodeList<Node> type_params;
  NodeList<Node> bases;
  NodeList<Keyword> keywords;
  NodeList<Node> body;
  NodeList<Node> decorator_list;
};
struct Return : Node { Node* value; };
struct Delete : Node { NodeList<Node> targets; };
struct Assign : Node { NodeList<Node> targets; Node* value; };
struct TypeAlias : Node { Node* name; NodeList<Node> type_params; Node* value; };
struct AugAssign : Node { Node* target; Operator op; Node* value; };
struct AnnAssign : Node { Node* target; Node* annotation; Node* value; bool simple; };
struct For : Node {  // For and AsyncFor
  Node* target; Node* iter; NodeList<Node> body; NodeList<Node> orelse;
};
struct While : Node { Node* test; NodeList<Node> body; NodeList<Node> orelse; };
// `elif` is an If inside orelse, as in CPython.
struct If : Node { Node* test; NodeList<Node> body; NodeList<Node> orelse; };
struct With : Node { NodeList<WithItem> items; NodeList<Node> body; };  // With and AsyncWith
struct Match : Node { Node* subject; NodeList<MatchCase> cases; };
struct Raise : Node { Node* exc; Node* cause; };
struct Try : Node {  // Try and TryStar (except*)
  NodeList<Node> body;
  NodeList<ExceptHandler> handlers;
  NodeList<Node> orelse;
  NodeList<Node> finalbody;
};
struct Assert : Node { Node* test; Node* msg; };
struct Import : Node { NodeList<Alias> names; };
struct ImportFrom : Node {
  std::string_view module;  // empty for `from . import x`
  NodeList<Alias> names;    // one alias "*" for a star import
  int level;
};
struct Global : Node { std::span<std::string_view> names; };  // Global and Nonlocal
struct ExprStmt : Node { Node* value; };  // kind Expr
struct Simple : Node {};                   // Pass, Break, Continue

// ---- expressions ----------------------------------------------------------
struct BoolOp : Node { BoolOperator op; NodeList<Node> values; };
struct NamedExpr : Node { Node* target; Node* value; };
struct BinOp : Node { Node* left; Operator op; Node* right; };
struct UnaryOp : Node { UnaryOperator op; Node* operand; };
struct Lambda : Node { Arguments* args; Node* body; };
struct IfExp : Node { Node* test; Node* body; Node* orelse; };
// keys[i] is null for a `**values[i]` item.
struct Dict : Node { NodeList<Node> keys; NodeList<Node> values; };
struct Set : Node { NodeList<Node> elts; };
// ListComp, SetComp, GeneratorExp use elt; DictComp uses key and value.
struct Comp : Node {
  Node* elt; Node* key; Node* value; NodeList<Comprehension> generators;
};
struct Await : Node { Node* value; };
struct Yield : Node { Node* value; };  // Yield (value may be null) and YieldFrom
struct Compare : Node {
  Node* left; std::span<CmpOperator> ops; NodeList<Node> comparators;
};
struct Call : Node { Node* func; NodeList<Node> args; NodeList<Keyword> keywords; };
// One replacement field of an f-string (FormattedValue) or t-string
// (Interpolation). conversion is -1, 's', 'r' or 'a'. debug_text is the text
// that `{expr=}` adds (whitespace, the expression as written, `=` and the
// whitespace after it); empty otherwise. expr_text is the expression's source
// between `{` and the `=`, `!`, `:` or `}` after it, untrimmed.
struct FormattedValue : Node {
  Node* value;
  int conversion;
  Node* format_spec;  // JoinedStr or null
  std::string_view debug_text;
  std::string_view expr_text;
};
// JoinedStr (f-string) and TemplateStr (t-string). values holds Constant
// (Str) literal parts and FormattedValue/Interpolation fields in order;
// adjacent literal parts, also across implicit concatenation, are joined;
// empty literal parts are left out (f'' has no values). A format spec is a
// JoinedStr of the same form.
struct JoinedStr : Node { NodeList<Node> values; };
struct Constant : Node {
  ConstKind ckind;
  bool int_fits = false;
  std::string_view value;  // decoded Str/Bytes value
  std::string_view text;   // source text of a number
  uint64_t int_value = 0;
  double float_value = 0;
};
struct Attribute : Node { Node* value; std::string_view attr; ExprContext ctx; };
struct Subscript : Node { Node* value; Node* slice; ExprContext ctx; };
struct Starred : Node { Node* value; ExprContext ctx; };
struct Name : Node { std::string_view id; ExprContext ctx; };
struct ListOrTuple : Node { NodeList<Node> elts; ExprContext ctx; };  // List and Tuple
struct Slice : Node { Node* lower; Node* upper; Node* step; };

// ---- helpers --------------------------------------------------------------
struct Comprehension : Node {
  Node* target; Node* iter; NodeList<Node> ifs; bool is_async;
};
struct ExceptHandler : Node {
  Node* type;  // may be null
  std::string_view name;  // empty when absent
  NodeList<Node> body;
};
// defaults align with the last positional parameters (posonly + args);
// kw_defaults[i] is null when kwonlyargs[i] has no default.
struct Arguments : Node {
  NodeList<Arg> posonlyargs;
  NodeList<Arg> args;
  Arg* vararg;
  NodeList<Arg> kwonlyargs;
  NodeList<Node> kw_defaults;
  Arg* kwarg;
  NodeList<Node> defaults;
};
struct Arg : Node { std::string_view arg; Node* annotation; };
struct Keyword : Node { std::string_view arg; Node* value; };  // arg empty for **value
struct Alias : Node { std::string_view name; std::string_view asname; };
struct WithItem : Node { Node* context_expr; Node* optional_vars; };
struct MatchCase : Node { Node* pattern; Node* guard; NodeList<Node> body; };

// ---- patterns -------------------------------------------------------------
struct MatchValue : Node { Node* value; };
struct MatchSingleton : Node { ConstKind value; };  // None, True or False
struct MatchSequence : Node { NodeList<Node> patterns; };
struct MatchMapping : Node {
  NodeList<Node> keys; NodeList<Node> patterns; std::string_view rest;
};
struct MatchClass : Node {
  Node* cls;
  NodeList<Node> patterns;
  std::span<std::string_view> kwd_attrs;
  NodeList<Node> kwd_patterns;
};
struct MatchStar : Node { std::string_view name; };  // empty name for *_
// `p as n`, a capture (pattern null) or the wildcard `_` (both empty).
struct MatchAs : Node { Node* pattern; std::string_view name; };
struct MatchOr : Node { NodeList<Node> patterns; };

// ---- type parameters ------------------------------------------------------
struct TypeParam : Node {  // TypeVar (bound allowed), ParamSpec, TypeVarTuple
  std::string_view name; Node* bound; Node* default_value;
};

// Bump allocator for the tree. Nodes are trivially destructible.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void* alloc(size_t size, size_t align = alignof(std::max_align_t)) {
    size_t p = (used_ + align - 1) & ~(align - 1);
    if (!cur_ || p + size > cap_) {
      grow(size + align);
      p = (used_ + align - 1) & ~(align - 1);
    }
    used_ = p + size;
    return cur_ + p;
  }
  template <class T>
  T* make(NodeKind k) {
    T* n = new (alloc(sizeof(T), alignof(T))) T{};
    n->kind = k;
    return n;
  }
  template <class T>
  std::span<T> copy(const T* data, size_t n) {
    if (n == 0) return {};
    T* p = static_cast<T*>(alloc(sizeof(T) * n, alignof(T)));
    std::memcpy(static_cast<void*>(p), data, sizeof(T) * n);
    return {p, n};
  }
  template <class T>
  std::span<T> copy(const std::vector<T>& v) { return copy(v.data(), v.size()); }
  std::string_view copy_text(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(alloc(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

 private:
  void grow(size_t need);
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cur_ = nullptr;
  size_t used_ = 0;
  size_t cap_ = 0;
};

// Calls fn(Node*) for each direct non-null child of n, in field order.
template <class Fn>
void for_each_child(Node* n, Fn&& fn);

}  // namespace tessaran::compile

#include "compile/ast_walk.h"
