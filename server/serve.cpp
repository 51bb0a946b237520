// A stand-in for the start-up sequence: it publishes the settings taken from
// the config alone and refuses to go further until the serving path exists.
#include "server/serve.h"

#include "server/settings.h"

namespace tessaran {

std::expected<void, std::string> serve(const ServerConfig& config) {
  publish_config_settings(config);
  return std::unexpected(std::string("serving is not built yet"));
}

}  // namespace tessaran
