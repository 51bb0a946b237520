// serve: the run function of tessaran-server. main calls it once with the
// config it built; serve borrows it for the rest of the process's life.
#pragma once

#include <expected>
#include <string>

#include "server/config.h"

namespace tessaran {

// Brings the server up, serves, and returns when it has ended. The error is
// the text main prints after "tessaran-server: " before exiting with status 2.
[[nodiscard]] std::expected<void, std::string> serve(const ServerConfig& config);

// The banner's first line: "tessaran-server: <app or files only> on <url>,
// <n> worker(s)" with ", GC stress" and ", handlers on CPython" as they apply.
// Stages 1, 2, 4 and 8 of start-up: the cells filled from the config alone.
void publish_config_settings(const ServerConfig& config);

[[nodiscard]] std::string banner_head(const ServerConfig& config, const std::string& url);

}  // namespace tessaran
