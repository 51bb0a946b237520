// setup_tls: the TLS options of the ServerConfig turned into the shared TLS
// server configuration every worker accepts with, the banner's TLS lines
// and, with --http-addr, the side listener's thread "http". Modes: no TLS,
// certificate files (--tls-cert with --tls-key); ACME (--tls) is refused
// until its client exists.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edge/serve.h"
#include "server/config.h"

namespace tessaran {

class TlsServerConfig;

struct TlsSetup {
  std::shared_ptr<TlsServerConfig> config;  // absent without TLS
  std::vector<std::string> banner;
};

// listen_fd is the bound main listener; side is the driver settings (header
// time-out, connection limiter) the side listener shares with it.
[[nodiscard]] std::expected<TlsSetup, std::string> setup_tls(const ServerConfig& config,
                                                             const std::optional<std::filesystem::path>& served_dir,
                                                             int listen_fd, const DriverSettings& side);

// Whether inner lies inside outer (or is it), after both are made absolute
// and their existing parts canonical.
[[nodiscard]] bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace tessaran
