// The worker's router: the per-request pipeline wrapped in its layers
// (compression with --compress, the sign-in routes and gate with --auth
// google, the guard, then the configured response headers outermost).
// Built once per worker from the published settings.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "edge/http.h"
#include "signin/sign_in_settings.h"

namespace tessaran {

// The request id of step 2 of the pipeline: the visible characters of
// x-request-id (at most 64), else a new id when the access log is on.
[[nodiscard]] std::optional<std::string> request_id_of(const HttpRequest& req);

// {"server":"tessaran-server 0.19.0","build":"<BUILD_ID or unknown>"}
[[nodiscard]] std::string version_body();

// The road of a request when the server has no app: /healthz, /version and
// the served directory; writes the access log.
[[nodiscard]] HttpResponse handle_without_app(HttpRequest& req);

[[nodiscard]] HttpResponse handle_request(HttpRequest& req);

// The worker's router; with sign-in settings, the sign-in routes and gate
// between the guard and compression.
[[nodiscard]] AsyncService build_router(std::shared_ptr<const SignInSettings> sign_in = nullptr);

}  // namespace tessaran
