// cpython_response.
#include "pipeline/cpython_answer.h"

#include "edge/errors.h"
#include "edge/headers.h"
#include "ops/settings.h"
#include "pipeline/answer_check.h"
#include "signin/session_headers.h"
#include "signin/session_settings.h"

namespace tessaran {

bool on_cpython() {
  const bool* c = cpython_cell.get();
  return c && *c;
}

HttpResponse cpython_response(ForwardAnswer a, std::optional<std::string_view> request_id) {
  if (a.ready) return std::move(*a.ready);
  if (a.status < 200 || a.status > 599)
    return internal_error("a CPython worker answered the status " + std::to_string(a.status), request_id);
  // The worker's session headers become cookies or revocations here, as on
  // the own runtime: neither ever reaches the client.
  apply_session_headers_with(sessions(), a.headers);
  HttpResponse r;
  r.status = a.status;
  if (auto bad = take_app_headers(a.headers, r.headers)) return internal_error(std::move(*bad), request_id);
  if (a.stream) {
    remove_header(r.headers, "content-length");
    r.stream = std::move(a.stream);
    return r;
  }
  r.body = std::move(a.body);
  drop_disagreeing_length(r);
  return r;
}

}  // namespace tessaran
