// NativeHost: the Host both programs use. It talks to the operating system
// directly: standard output and error (each under a process-wide lock),
// the wall clock, the environment, thread sleep and module files in a fixed
// list of search directories. Its only changing state is the random word.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/host.h"

namespace tessaran {

class NativeHost : public Host {
 public:
  // The state put in place of 0, which xorshift never leaves, and the
  // state when the operating system's random source cannot be read.
  static constexpr uint64_t kRandomSeed = 0x2545F4914F6CDD1Dull;

  // The random state comes from the operating system's random source, so
  // no two hosts (two workers of the server) draw the same sequence.
  explicit NativeHost(std::vector<std::filesystem::path> search_dirs)
      : search_dirs_(std::move(search_dirs)) {
    seed_random(std::nullopt);
  }

  // One locked, flushed write; a failed write is ignored.
  void write_stdout(std::string_view text) override;
  // Unbuffered, under its own process-wide lock; a failed write is dropped.
  void write_stderr(std::string_view text) override;
  // Wall-clock milliseconds since the Unix epoch; 0.0 before it.
  double now_ms() override;
  double now_secs() override;
  // CLOCK_MONOTONIC in milliseconds: unaffected by setting the wall clock.
  double monotonic_ms() override;
  // DIR/a/b/c.py, then DIR/a/b/c/__init__.py, for each directory in order.
  // A file that exists but cannot be read as UTF-8 ends the search: the
  // answer then carries `error` (what went wrong) and no source.
  std::optional<ModuleSource> find_module_source(std::string_view dotted_name) override;
  // xorshift64* (shifts 12, 25, 27).
  uint64_t next_random() override;
  // The given state (0 becomes kRandomSeed), or 64 bits of getrandom.
  void seed_random(std::optional<uint64_t> state) override;
  // None when unset or not valid UTF-8.
  std::optional<std::string> env_get(std::string_view name) override;
  // In the environment's own order; entries whose name or value is not
  // valid UTF-8 are left out.
  std::vector<std::pair<std::string, std::string>> env_all() override;
  // Returns at once for ms <= 0 or NaN; else sleeps trunc(ms * 1000) µs.
  void sleep_ms(double ms) override;
  // Always none: neither program supplies modules as bytecode.
  std::optional<std::vector<uint8_t>> module_bytecode(std::string_view dotted_name) override;
  // Ignored.
  void text_hook(std::string text) override;

  const std::vector<std::filesystem::path>& search_dirs() const { return search_dirs_; }

 private:
  std::vector<std::filesystem::path> search_dirs_;
  uint64_t random_state_ = kRandomSeed;
};

// Microseconds for sleep_ms: 0 for ms <= 0 or NaN, else trunc(ms * 1000)
// capped at the largest unsigned 64-bit value.
uint64_t sleep_micros(double ms);
// ms since the epoch for a reading of whole seconds and nanoseconds since
// it; 0.0 for a reading before the epoch.
double epoch_ms(int64_t seconds, int64_t nanoseconds);

}  // namespace tessaran
