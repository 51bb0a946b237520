// The configured response headers: built once at start-up from
// --security-headers, --csp and TLS, and added by the outermost layer of
// every worker's router to each answer that lacks them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edge/http.h"

namespace tessaran {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The error is "--csp: not a header value: <value>".
[[nodiscard]] std::expected<HeaderList, std::string> security_headers(
    bool enabled, const std::optional<std::string>& csp, bool tls);

// Adds each pair whose name the answer lacks; never replaces.
void add_response_headers(HttpResponse& r, const HeaderList& list);

}  // namespace tessaran
