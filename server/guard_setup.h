// Start-up of the guard and the rate limits: the process-wide limiter, the
// ban table and the allow-list with its country database, published before
// any worker starts.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "server/config.h"

namespace tessaran {

// The banner lines of what was set up (without their two leading spaces).
struct GuardBanner {
  std::optional<std::string> allow;
  std::optional<std::string> ban;
  // The geo directory the refresher writes to; serve refuses it inside the
  // served directory once that is known.
  std::optional<std::filesystem::path> geo_dir;
};

// Stages 5 to 7: publishes the cells (absent where an option is not given);
// the error is start-up's refusal.
[[nodiscard]] std::expected<GuardBanner, std::string> setup_guard(const ServerConfig& config);

}  // namespace tessaran
