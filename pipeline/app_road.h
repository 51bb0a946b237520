// The main road of the per-request pipeline when the server has an app:
// request id and trace, path check, route, principal and CSRF gates,
// unrouted static files, the body under its limit, dispatch to the app
// under the route's time-out, the answer's checks, HEAD, the access log.
// Never fails: every refusal and every failure is an answer.
#pragma once

#include "edge/http.h"

namespace tessaran {

[[nodiscard]] HttpResponse handle_app_request(HttpRequest& req);
// The same, answering later when the handler parks: the answer goes to
// `reply`; the Abandon (given then) lets the request go when the client leaves.
[[nodiscard]] Abandon handle_app_request_async(HttpRequest& req, Reply reply);

// The answer for HEAD: no body, and a content-length counting the body it
// had (kept when the answer already has one).
void buffer_answer(HttpResponse& r);

// Accepts a W3C traceparent: "00-<32 hex>-<16 hex>-<2 hex>", lower case,
// ids not all zero.
[[nodiscard]] bool valid_traceparent(std::string_view text);

// Whether a request path has a "." or ".." segment, escapes included.
[[nodiscard]] bool has_dot_segment(std::string_view path);

}  // namespace tessaran
