// Entry point of the Python parser: module mode, the current grammar.
//
//   ParseResult r = parse_module(source);
//   if (!r.ok()) { r.error.message, r.error.start, r.error.end }  // one error
//   for (Node* stmt : r.module->body) ...
//
// The tree's identifier texts point into `source`, which must outlive it;
// decoded string values live in the tree's arena.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "compile/ast.h"

namespace tessaran::compile {

struct ParseError {
  std::string message;  // CPython's wording where it has one, e.g. "invalid syntax"
  uint32_t start = 0;   // byte range of the source at fault
  uint32_t end = 0;
};

// A plain struct rather than std::expected so that the clang-built fuzz
// target can use it too (clang 14 cannot instantiate libstdc++'s expected
// with non-trivial types).
struct ParseResult {
  std::unique_ptr<Arena> arena;  // owns every node
  Module* module = nullptr;      // null exactly when parsing failed
  ParseError error;              // filled when module is null
  [[nodiscard]] bool ok() const { return module != nullptr; }
};

// Never throws; bad input of any kind (deep nesting, invalid UTF-8, NUL bytes)
// gives a ParseError.
[[nodiscard]] ParseResult parse_module(std::string_view source);

}  // namespace tessaran::compile
