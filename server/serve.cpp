// A stand-in for the start-up sequence: it publishes the settings taken from
// the config alone, starts the metrics listener when asked, and refuses to go
// further until the serving path exists.
#include "server/serve.h"

#include "server/metrics_listener.h"
#include "server/settings.h"

namespace tessaran {

std::expected<void, std::string> serve(const ServerConfig& config) {
  publish_config_settings(config);
  if (config.metrics) {
    auto fd = bind_metrics_socket(*config.metrics);
    if (!fd) return std::unexpected(fd.error());
    if (auto r = start_metrics_thread(*fd); !r) return std::unexpected(r.error());
  }
  return std::unexpected(std::string("serving is not built yet"));
}

}  // namespace tessaran
