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
  // Set when the file exists but cannot be read as UTF-8 text: why, for the
  // import to report instead of "No module named ..." (source is then empty).
  std::string error;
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
  // Milliseconds on a clock that never goes back (its zero is arbitrary).
  // A host without one (a test host's fixed clock) answers now_ms().
  virtual double monotonic_ms() { return now_ms(); }
  virtual std::optional<ModuleSource> find_module_source(std::string_view dotted_name) = 0;
  virtual uint64_t next_random() = 0;
  // Restarts the random generator from this state, or from the operating
  // system's random source when none is given. A host whose draws are fixed
  // ignores it.
  virtual void seed_random(std::optional<uint64_t> state) { (void)state; }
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
