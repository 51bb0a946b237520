// The set-once cells and their readers. Constant-initialised, so they can be
// read from any thread at any time, before or after serve fills them.
#include "ops/settings.h"

#include <chrono>

namespace tessaran {

SetOnce<std::optional<AppSettings>> app_settings_cell;
SetOnce<std::uint64_t> body_limit_cell;
SetOnce<std::uint64_t> upload_limit_cell;
SetOnce<std::uint64_t> http_body_limit_cell;
SetOnce<double> http_stream_idle_cell;
SetOnce<std::uint64_t> heap_budget_cell;
SetOnce<double> handler_timeout_cell;
SetOnce<double> http_timeout_cell;
SetOnce<LogFormat> log_format_cell;
SetOnce<bool> proxy_trust_cell;
SetOnce<ServeSettings> serve_settings_cell;
SetOnce<std::optional<Duration>> body_timeout_cell;
SetOnce<bool> compression_cell;
SetOnce<bool> cpython_cell;
SetOnce<std::vector<std::string>> wants_cell;
SetOnce<std::optional<std::string>> route_signature_cell;
SetOnce<std::optional<std::filesystem::path>> served_dir_cell;
SetOnce<std::vector<std::pair<std::string, std::string>>> response_headers_cell;

std::uint64_t body_limit() {
  const auto* v = body_limit_cell.get();
  return v ? *v : kDefaultBodyLimit;
}

std::uint64_t upload_limit() {
  const auto* v = upload_limit_cell.get();
  return v ? *v : kDefaultUploadLimit;
}

std::uint64_t http_body_limit() {
  const auto* v = http_body_limit_cell.get();
  return v ? *v : kDefaultHttpBodyLimit;
}

std::uint64_t heap_budget() {
  const auto* v = heap_budget_cell.get();
  return v ? *v : 0;
}

double default_handler_timeout() {
  const auto* v = handler_timeout_cell.get();
  return v ? *v : kDefaultHandlerTimeout;
}

double http_default_timeout() {
  const auto* v = http_timeout_cell.get();
  return v ? *v : kDefaultHttpTimeout;
}

double http_stream_idle() {
  const auto* v = http_stream_idle_cell.get();
  return v ? *v : kDefaultHttpStreamIdle;
}

LogFormat current_log_format() {
  const auto* v = log_format_cell.get();
  return v ? *v : LogFormat::none;
}

bool proxy_trusted() {
  const auto* v = proxy_trust_cell.get();
  return v && *v;
}

}  // namespace tessaran
