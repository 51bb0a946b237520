// The compiler's entry: module source text to a module code object.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "compile/ast.h"
#include "compile/symtable.h"
#include "vm/code.h"
#include "vm/vm.h"

namespace tessaran::compile {

// The CompilerHook function: the module's code object, or an error text
// ("{message} ({file}, line {n})" for a parse error).
std::expected<CodeRef, std::string> compile_source(Vm& vm, std::string_view source, std::string_view file_name);

std::expected<CodeRef, std::string> compile_module(Vm& vm, NodeList<Node> body, const SymbolTable& table,
                                                   std::string_view source, std::string_view file_name);

// Fills the Vm's compiler hook.
inline void install_compiler(Vm& vm) { vm.compiler_hook = &compile_source; }

}  // namespace tessaran::compile
