// NativeHost bodies. Output goes through C stdio so that it stays ordered
// with anything else the process prints; each call is one locked write.
#include "lib/modules/native_host.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <sys/random.h>

#include <fmt/format.h>

#include "vm/text.h"

extern char** environ;

namespace tessaran {

namespace {

std::mutex& stdout_lock() {
  static std::mutex m;
  return m;
}

std::mutex& stderr_lock() {
  static std::mutex m;
  return m;
}

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

enum class Probe { Missing, Found, Failed };

// Reads candidate as UTF-8 text when it names an existing non-directory.
Probe probe(const std::filesystem::path& candidate, std::string& source, std::string& error) {
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status(candidate, ec);
  if (ec || !std::filesystem::exists(st) || std::filesystem::is_directory(st)) return Probe::Missing;
  std::ifstream in(candidate, std::ios::binary);
  if (!in) {
    error = fmt::format("cannot read module file '{}': {}", path_text(candidate), std::strerror(errno));
    return Probe::Failed;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) {
    error = fmt::format("cannot read module file '{}': input/output error", path_text(candidate));
    return Probe::Failed;
  }
  source = std::move(buf).str();
  if (!is_valid_utf8(source)) {
    error = fmt::format("module file '{}' is not valid UTF-8", path_text(candidate));
    source.clear();
    return Probe::Failed;
  }
  return Probe::Found;
}

}  // namespace

uint64_t sleep_micros(double ms) {
  if (!(ms > 0)) return 0;
  double us = std::trunc(ms * 1000.0);
  if (us >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(us);
}

double epoch_ms(int64_t seconds, int64_t nanoseconds) {
  if (seconds < 0) return 0.0;
  return (double(seconds) + double(nanoseconds) / 1e9) * 1000.0;
}

void NativeHost::write_stdout(std::string_view text) {
  std::lock_guard<std::mutex> g(stdout_lock());
  if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), stdout);
  (void)std::fflush(stdout);
}

void NativeHost::write_stderr(std::string_view text) {
  std::lock_guard<std::mutex> g(stderr_lock());
  if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), stderr);
  (void)std::fflush(stderr);
}

double NativeHost::now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return 0.0;
  return epoch_ms(ts.tv_sec, ts.tv_nsec);
}

double NativeHost::now_secs() { return now_ms() / 1000.0; }

double NativeHost::monotonic_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0.0;
  return (double(ts.tv_sec) + double(ts.tv_nsec) / 1e9) * 1000.0;
}

std::optional<ModuleSource> NativeHost::find_module_source(std::string_view dotted_name) {
  // Names are split into path components; a component that is empty or
  // could name another directory never reaches the file system.
  std::filesystem::path rel;
  size_t start = 0;
  for (;;) {
    size_t dot = dotted_name.find('.', start);
    std::string_view part = dotted_name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
      return std::nullopt;
    rel /= std::string(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (const std::filesystem::path& dir : search_dirs_) {
    std::filesystem::path as_file = dir / rel;
    as_file += ".py";
    std::filesystem::path as_package = dir / rel / "__init__.py";
    for (int k = 0; k < 2; ++k) {
      const std::filesystem::path& candidate = k == 0 ? as_file : as_package;
      ModuleSource found;
      Probe p = probe(candidate, found.source, found.error);
      if (p == Probe::Missing) continue;
      found.path = path_text(candidate);
      found.is_package = k == 1;
      return found;
    }
  }
  return std::nullopt;
}

uint64_t NativeHost::next_random() {
  uint64_t x = random_state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  random_state_ = x;
  return x * 0x2545F4914F6CDD1Dull;
}

void NativeHost::seed_random(std::optional<uint64_t> state) {
  uint64_t s = kRandomSeed;
  if (state) {
    s = *state;
  } else {
    uint64_t drawn = 0;
    if (getrandom(&drawn, sizeof drawn, 0) == ssize_t(sizeof drawn)) s = drawn;
  }
  random_state_ = s != 0 ? s : kRandomSeed;
}

std::optional<std::string> NativeHost::env_get(std::string_view name) {
  if (name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return std::nullopt;
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::vector<std::pair<std::string, std::string>> NativeHost::env_all() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) continue;
    out.emplace_back(std::string(name), std::string(value));
  }
  return out;
}

void NativeHost::sleep_ms(double ms) {
  uint64_t us = sleep_micros(ms);
  if (us == 0) return;
  timespec req{static_cast<time_t>(us / 1000000), static_cast<long>((us % 1000000) * 1000)};
  timespec rem{};
  while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

std::optional<std::vector<uint8_t>> NativeHost::module_bytecode(std::string_view) { return std::nullopt; }

void NativeHost::text_hook(std::string) {}

}  // namespace tessaran
