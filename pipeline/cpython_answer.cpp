// cpython_response.
#include "pipeline/cpython_answer.h"

#include "edge/errors.h"
#include "edge/headers.h"
#include "ops/settings.h"
#include "pipeline/answer_check.h"

namespace tessaran {

bool on_cpython() {
  const bool* c = cpython_cell.get();
  return c && *c;
}

HttpResponse cpython_response(ForwardAnswer a, std::optional<std::string_view> request_id) {
  if (a.ready) return std::move(*a.ready);
  if (a.status < 200 || a.status > 599)
    return internal_error("a CPython worker answered the status " + std::to_string(a.status), request_id);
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
