// Cross-site request checks for routes that trust a cookie: pure functions
// of the request's method and headers. Only the first header of a name is
// read, and a value that is not visible ASCII (or tab) counts as missing.
#pragma once

#include <string_view>

#include "edge/http.h"

namespace tessaran {

// True when a request of this method with these headers must be refused:
// never for GET, HEAD, OPTIONS and TRACE; otherwise Sec-Fetch-Site decides
// (only "none" and "same-origin" pass), and origin_mismatch without it.
[[nodiscard]] bool is_cross_site(std::string_view method, const Headers& headers);

// True when the Origin header names another origin than the request's own
// authority (":authority" where the driver keeps it, else Host, which is
// where the HTTP/2 driver puts ":authority"). No Origin: false.
[[nodiscard]] bool origin_mismatch(const Headers& headers);

}  // namespace tessaran
