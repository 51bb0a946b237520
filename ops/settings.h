// The process-wide set-once cells that serve writes at start-up and every
// thread reads without a lock. A cell is written at most once (a second write
// is refused and its value dropped); a reader sees unset or the final value.
// Values are never freed: they live until the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ops/values.h"

namespace tessaran {

template <class T>
class SetOnce {
 public:
  constexpr SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // True when this call filled the cell; false (value dropped) when it was set.
  bool set(T value) {
    const T* fresh = new T(std::move(value));
    const T* expected = nullptr;
    if (cell_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return true;
    }
    delete fresh;
    return false;
  }
  // nullptr while unset.
  [[nodiscard]] const T* get() const { return cell_.load(std::memory_order_acquire); }

 private:
  std::atomic<const T*> cell_{nullptr};
};

// What the worker-side app access needs to load a worker's app.
struct AppSettings {
  std::filesystem::path dir;
  std::string module;
  std::vector<std::filesystem::path> search_path;  // --path
  bool stress = false;
};

// The serving settings of each worker's serve loop. The connection limiter
// handle joins this record with the edge's ConnLimiter.
struct ServeSettings {
  std::optional<Duration> header_timeout;
};

inline constexpr std::uint64_t kDefaultBodyLimit = 8'388'608;
inline constexpr std::uint64_t kDefaultUploadLimit = 67'108'864;
inline constexpr std::uint64_t kDefaultHttpBodyLimit = 16'777'216;
inline constexpr double kDefaultHttpStreamIdle = 60;
inline constexpr double kDefaultHandlerTimeout = 60;
inline constexpr double kDefaultHttpTimeout = 30;

// The cells, in the order serve writes them. Absent (nullopt) inside a set
// cell means "not configured"; an unset cell means serve has not got there.
extern SetOnce<std::optional<AppSettings>> app_settings_cell;
extern SetOnce<std::uint64_t> body_limit_cell;
extern SetOnce<std::uint64_t> upload_limit_cell;
extern SetOnce<std::uint64_t> http_body_limit_cell;
extern SetOnce<double> http_stream_idle_cell;
extern SetOnce<std::uint64_t> heap_budget_cell;
extern SetOnce<double> handler_timeout_cell;
extern SetOnce<double> http_timeout_cell;
extern SetOnce<LogFormat> log_format_cell;
extern SetOnce<bool> proxy_trust_cell;
extern SetOnce<ServeSettings> serve_settings_cell;
extern SetOnce<std::optional<Duration>> body_timeout_cell;
extern SetOnce<bool> compression_cell;
extern SetOnce<bool> cpython_cell;
extern SetOnce<std::vector<std::string>> wants_cell;
extern SetOnce<std::optional<std::string>> route_signature_cell;
extern SetOnce<std::optional<std::filesystem::path>> served_dir_cell;
extern SetOnce<std::vector<std::pair<std::string, std::string>>> response_headers_cell;

// Readers with the defaults that apply while a cell is unset.
[[nodiscard]] std::uint64_t body_limit();  // 8,388,608
[[nodiscard]] std::uint64_t upload_limit();  // 67,108,864
[[nodiscard]] std::uint64_t http_body_limit();  // 16,777,216: a whole _http answer
[[nodiscard]] double http_stream_idle();  // 60 s: an _http stream left unread
[[nodiscard]] std::uint64_t heap_budget();  // 0 (none): each worker runtime's bytes
[[nodiscard]] double default_handler_timeout();
[[nodiscard]] double http_default_timeout();  // 30 s: an _http call that names no timeout  // 60 s: a handler's CPU without a route timeout=
[[nodiscard]] LogFormat current_log_format();  // none while unset
[[nodiscard]] bool proxy_trusted();  // false

}  // namespace tessaran
