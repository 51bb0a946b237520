// The plain-HTTP side listener: the ACME challenge route, a 308 to https
// for everything else, served on its own thread "http" by the same
// connection driver as the main listeners (so it has their header time-out
// and per-address connection limit) and never stopped.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "edge/challenge.h"
#include "edge/http.h"
#include "edge/serve.h"

namespace tessaran {

struct RedirectSettings {
  std::vector<std::string> names;  // the configured names; empty with certificate files
  std::uint16_t https_port = 443;
};

// 308 to the same path and query over https, on a configured name (the
// request's Host when it is one, else the first) or, without names, on the
// request's Host; 404 without names and without a usable Host.
[[nodiscard]] HttpResponse redirect_to_https(const HttpRequest& req, const RedirectSettings& settings);

// The challenge route, with redirect_to_https for every request it does
// not take.
[[nodiscard]] Service plain_http_router(std::shared_ptr<const ChallengeStore> store, RedirectSettings settings);

// Binds addr_text, starts the detached thread "http" serving the router and
// gives the bound address; the error is "--http-addr <addr>: <reason>".
[[nodiscard]] std::expected<std::string, std::string> spawn_http_thread(const std::string& addr_text,
                                                                        Service router, DriverSettings driver);

}  // namespace tessaran
