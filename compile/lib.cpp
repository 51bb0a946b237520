#include "compile/lib.h"

#include <algorithm>

#include <fmt/format.h>

#include "compile/codegen.h"
#include "compile/parser.h"

namespace tessaran::compile {

std::expected<CodeRef, std::string> compile_source(Vm& vm, std::string_view source, std::string_view file_name) {
  auto tree = parse_module(source);
  if (!tree.ok()) {
    size_t at = std::min<size_t>(tree.error.start, source.size());
    size_t line = 1 + static_cast<size_t>(std::count(source.begin(), source.begin() + at, '\n'));
    return std::unexpected(fmt::format("{} ({}, line {})", tree.error.message, file_name, line));
  }
  SymbolTable table = SymbolTable::build(tree.module->body);
  return compile_module(vm, tree.module->body, table, source, file_name);
}

std::expected<CodeRef, std::string> compile_module(Vm& vm, NodeList<Node> body, const SymbolTable& table,
                                                   std::string_view source, std::string_view file_name) {
  CodeGenerator gen(vm, table, source, std::make_shared<const std::string>(file_name));
  CodeUnit u = CodeUnit::make(table, 0, "<module>", "<module>", ScopeKind::Module, 1);
  u.flags |= kCoModuleBody;
  gen.docstring(u, body);
  gen.setup_annotations(u, body);
  if (auto r = gen.compile_stmt(u, body); !r) return std::unexpected(std::move(r.error()));
  gen.emit_load_none(u);
  u.emit(Opcode::ReturnValue, 0);
  return CodeUnit::finish(gen, std::move(u));
}

}  // namespace tessaran::compile
