// Entry point of the Python parser: module mode, the current grammar.
//
//   auto tree = parse_module(source);
//   if (!tree) { tree.error().message, .start, .end }   // one error, a byte range
//   for (Node* stmt : tree->module->body) ...
//
// The tree's identifier texts point into `source`, which must outlive it;
// decoded string values live in the tree's arena.
#pragma once

#include <expected>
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

struct ParseTree {
  std::unique_ptr<Arena> arena;
  Module* module = nullptr;
};

// Never throws; bad input of any kind (deep nesting, invalid UTF-8, NUL bytes)
// gives a ParseError.
[[nodiscard]] std::expected<ParseTree, ParseError> parse_module(std::string_view source);

}  // namespace tessaran::compile
