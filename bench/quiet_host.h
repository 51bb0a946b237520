// A Host for benchmarks: no output, no clock, no modules, so that only the
// runtime work itself is timed.
#pragma once

#include <memory>

#include "lib/modules/runtime.h"
#include "vm/vm.h"

namespace tessaran::bench {

class QuietHost : public Host {
 public:
  void write_stdout(std::string_view) override {}
  void write_stderr(std::string_view) override {}
  double now_ms() override { return 0; }
  double now_secs() override { return 0; }
  std::optional<ModuleSource> find_module_source(std::string_view) override { return std::nullopt; }
  uint64_t next_random() override { return 0; }
  std::optional<std::string> env_get(std::string_view) override { return std::nullopt; }
  std::vector<std::pair<std::string, std::string>> env_all() override { return {}; }
  void sleep_ms(double) override {}
  std::optional<std::vector<uint8_t>> module_bytecode(std::string_view) override { return std::nullopt; }
  void text_hook(std::string) override {}
};

inline std::unique_ptr<Vm> make_quiet_vm() { return Vm::create(std::make_unique<QuietHost>(), install_runtime); }

}  // namespace tessaran::bench
