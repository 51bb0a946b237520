// Host: every outside effect of a Vm (output, clock, random numbers,
// environment, sleep, finding modules) goes through the embedder's Host,
// which the Vm owns. Called only from the Vm's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaran {

struct ModuleSource {
  std::string path;
  std::string source;
  bool is_package = false;
};

class Host {
 public:
  virtual ~Host() = default;
  virtual void write_stdout(std::string_view text) = 0;
  virtual void write_stderr(std::string_view text) = 0;
  // Milliseconds since the Unix epoch.
  virtual double now_ms() = 0;
  // Seconds since the Unix epoch.
  virtual double now_secs() = 0;
  virtual std::optional<ModuleSource> find_module_source(std::string_view dotted_name) = 0;
  virtual uint64_t next_random() = 0;
  // None when the variable is unset.
  virtual std::optional<std::string> env_get(std::string_view name) = 0;
  virtual std::vector<std::pair<std::string, std::string>> env_all() = 0;
  // Returns after the time has passed.
  virtual void sleep_ms(double ms) = 0;
  // A TBC2 image of the module, if the host has one.
  virtual std::optional<std::vector<uint8_t>> module_bytecode(std::string_view dotted_name) = 0;
  virtual void text_hook(std::string text) = 0;
};

}  // namespace tessaran
