// The worker's router: the per-request pipeline wrapped in its layers
// (compression with --compress, the guard, then the configured response
// headers outermost). Built once per worker from the published settings.
#pragma once

#include <optional>
#include <string>

#include "edge/http.h"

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

[[nodiscard]] AsyncService build_router();

}  // namespace tessaran
