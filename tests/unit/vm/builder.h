// Test-side code-object builder and Vm helpers.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "code_spec.h"
#include "vm/tbc2.h"
#include "vm/vm.h"

namespace tessaran::test {

// Turns a spec into a runnable CodeObject directly (no TBC2 round trip).
CodeRef build_code(Vm& vm, const CodeSpec& spec);

// A Vm for tests; collector stress mode when TESSARAN_GC_STRESS is set.
std::unique_ptr<Vm> make_vm();

// Runs module code in a fresh module dict; gives the result or the formatted
// exception prefixed with "raised: ".
struct RunResult {
  bool raised;
  Value value;
  std::string text;  // format_exception of the error
};
RunResult run_module(Vm& vm, const CodeSpec& spec, Value* globals_out = nullptr);

// Appends "name = <function made from fn>" to the module body m.
void define(CodeSpec& m, const std::string& name, CodeSpec fn);

// def count(n): i = 0; while i < n: i += 1; return i
CodeSpec counting_function();
// def fib(n): return n if n < 2 else fib(n - 1) + fib(n - 2)
CodeSpec fib_function();
// A module that defines fn as `name`, then returns name(arg).
CodeSpec call_module(const std::string& name, CodeSpec fn, int64_t arg);

// Text of a str value, or "" for anything else.
std::string str_of(Vm& vm, Value v);

}  // namespace tessaran::test
