// A Vm with the compiler and the UI library installed, and helpers to run
// Python source, call module functions and read results.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "compile/lib.h"
#include "tests/unit/vm/test_host.h"
#include "ui/ui.h"
#include "vm/vm.h"

namespace tessaran::testing {

class UiTest : public ::testing::Test {
 protected:
  std::unique_ptr<Vm> vm;
  Value globals;

  void SetUp() override {
    vm = make_vm();
    install_ui(*vm);
    compile::install_compiler(*vm);
    globals = vm->module_dict(vm->new_module("__test__"));
    vm->heap.permanent_roots.push_back(globals);
  }

  // Runs statements in the test module's globals; fails the test on error.
  void run(std::string_view source) {
    auto code = compile::compile_source(*vm, source, "<test>");
    ASSERT_TRUE(code) << code.error();
    VmResult r = vm->run_code(*code, globals, globals);
    ASSERT_TRUE(r.is_ok()) << vm->format_exception(r.value);
  }
  // The error message of running source, or "" when it succeeds.
  std::string run_error(std::string_view source) {
    auto code = compile::compile_source(*vm, source, "<test>");
    if (!code) return "syntax: " + code.error();
    VmResult r = vm->run_code(*code, globals, globals);
    return r.is_ok() ? std::string() : message_of(*vm, r.value);
  }
  Value global(std::string_view name) { return vm->dict_value_text(globals, name); }
  std::string text(Value v) { return std::string(vm->heap.as_str(v).value_or("<not a str>")); }
  int64_t int_of(Value v) { return vm->as_i64(v).value_or(-999); }
  // module.fn(args...) on a UI module.
  VmResult call(std::string_view module, std::string_view fn, std::initializer_list<Value> args) {
    VmResult m = vm->import_module(module);
    if (m.is_err()) return m;
    VmResult f = vm->getattr(m.value, vm->intern(fn));
    if (f.is_err()) return f;
    return vm->call(f.value, std::span<const Value>(args.begin(), args.size()), {});
  }
  Value str(std::string_view s) { return vm->new_str(s); }
};

// Hex text of bytes, two digits each, no separators.
inline std::string hex(const std::vector<uint8_t>& b, size_t from = 0) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (size_t i = from; i < b.size(); ++i) {
    out += d[b[i] >> 4];
    out += d[b[i] & 15];
  }
  return out;
}
// Hex text with spaces removed, for readable expectations.
inline std::string unspaced(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

}  // namespace tessaran::testing
