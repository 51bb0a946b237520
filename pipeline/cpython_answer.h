// The CPython worker's answer made into the HTTP answer, with the same
// header checks as an answer of the own runtime; a stream that cannot be
// sent is dropped, which tells the worker to cancel it.
#pragma once

#include <optional>
#include <string_view>

#include "edge/http.h"
#include "pool/forward.h"

namespace tessaran {

[[nodiscard]] HttpResponse cpython_response(ForwardAnswer a, std::optional<std::string_view> request_id);

// Whether requests go to the CPython pool (the set-once flag is set and true).
[[nodiscard]] bool on_cpython();

}  // namespace tessaran
