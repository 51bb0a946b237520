// The set-once cells and their readers. Constant-initialised, so they can be
// read from any thread at any time, before or after serve fills them.
#include "server/settings.h"

#include <chrono>

namespace tessaran {

SetOnce<std::optional<AppSettings>> app_settings_cell;
SetOnce<std::uint64_t> body_limit_cell;
SetOnce<std::uint64_t> upload_limit_cell;
SetOnce<std::uint64_t> http_body_limit_cell;
SetOnce<double> http_stream_idle_cell;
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

void publish_config_settings(const ServerConfig& c) {
  if (c.app_module) {
    app_settings_cell.set(AppSettings{c.root, *c.app_module, c.paths, c.stress});
  } else {
    app_settings_cell.set(std::nullopt);
  }
  body_limit_cell.set(c.body_limit.value_or(kDefaultBodyLimit));
  upload_limit_cell.set(c.upload_limit.value_or(kDefaultUploadLimit));
  http_body_limit_cell.set(c.http_body_limit.value_or(kDefaultHttpBodyLimit));
  http_stream_idle_cell.set(c.http_stream_idle ? std::chrono::duration<double>(c.http_stream_idle->to_chrono()).count() : kDefaultHttpStreamIdle);
  log_format_cell.set(c.log);
  proxy_trust_cell.set(c.trust_proxy);
  serve_settings_cell.set(ServeSettings{c.header_timeout});
  body_timeout_cell.set(c.body_timeout);
  compression_cell.set(c.compress);
  cpython_cell.set(c.python.has_value());
}

}  // namespace tessaran
