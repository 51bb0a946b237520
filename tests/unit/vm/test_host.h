// A Host for tests: records output, answers no modules, fixed clock.
#pragma once

#include <memory>
#include <string>

#include "lib/modules/runtime.h"
#include "vm/host.h"
#include "vm/vm.h"

namespace tessaran::testing {

// Gives tests a fixed outside world: output collects in two strings, clocks read 0, random draws
// return 4, sleeping returns at once, and module and environment lookups find nothing. make_vm
// hands a new TestHost to a Vm along with the runtime installer, and message_of turns a result
// into text for comparison.
class TestHost : public Host {
 public:
  std::string out, err;
  void write_stdout(std::string_view t) override { out += t; }
  void write_stderr(std::string_view t) override { err += t; }
  double now_ms() override { return 0; }
  double now_secs() override { return 0; }
  std::optional<ModuleSource> find_module_source(std::string_view) override { return std::nullopt; }
  uint64_t next_random() override { return 4; }
  std::optional<std::string> env_get(std::string_view) override { return std::nullopt; }
  std::vector<std::pair<std::string, std::string>> env_all() override { return {}; }
  void sleep_ms(double) override {}
  std::optional<std::vector<uint8_t>> module_bytecode(std::string_view) override { return std::nullopt; }
  void text_hook(std::string) override {}
};

inline std::unique_ptr<Vm> make_vm() { return Vm::create(std::make_unique<TestHost>(), install_runtime); }

// The text of a str, or the message (first argument) of an exception.
inline std::string message_of(Vm& vm, Value v) {
  if (vm.heap.is_kind(v, ObjectKind::Exception)) {
    const auto& args = vm.heap.get(v).exception()->args;
    v = args.empty() ? kUndef : args[0];
  }
  // Anything without string text becomes a visible marker, so a failed comparison prints it
  // instead of reading an empty optional.
  return std::string(vm.heap.as_str(v).value_or("<not a str>"));
}

}  // namespace tessaran::testing
