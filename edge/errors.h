// The answers the server makes itself: JSON refusals ({"detail": ...}),
// 500 answers with a fault id (the cause goes to standard error under that
// id), the rate-limit and handler time-out answers, and the id form shared
// by request ids and fault ids.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "edge/http.h"

namespace tessaran {

// The JSON text of a string, quotes included: \\, \" and control characters
// escaped, everything else unchanged.
[[nodiscard]] std::string json_string(std::string_view text);

[[nodiscard]] HttpResponse error_response(std::uint16_t status, std::string_view message);
// A text/plain; charset=utf-8 answer.
[[nodiscard]] HttpResponse plain_response(std::uint16_t status, std::string_view body);
// The request id to use as a fault id; absent or empty makes a new one.
[[nodiscard]] std::string fault_id_of(std::optional<std::string_view> id);
// status {"detail": <detail>, "id": <fault>} with x-fault-id: <fault>; the
// caller has logged the cause under that id.
[[nodiscard]] HttpResponse fault_answer(std::uint16_t status, std::string_view detail, const std::string& fault);
// id: the request id to use as the fault id; absent or empty makes a new one.
[[nodiscard]] HttpResponse internal_error(std::string cause, std::optional<std::string_view> id);
// 507 {"detail": "the upload could not be stored", "id": <fault id>} with
// x-fault-id: the server's storage failed; the cause (paths, errno) goes to
// standard error as an ERROR record "507 <fault id>: <cause>", never to the client.
[[nodiscard]] HttpResponse insufficient_storage(std::string cause);
// "<low 40 bits of epoch microseconds, hex>-<process-wide counter, hex>".
[[nodiscard]] std::string make_request_id();
[[nodiscard]] HttpResponse too_many_requests(std::uint64_t wait_secs);
[[nodiscard]] HttpResponse handler_timeout(std::chrono::nanoseconds limit);
// The length text of handler_timeout: "250 ms", "1.5 s", "30 s".
[[nodiscard]] std::string timeout_text(std::chrono::nanoseconds limit);

}  // namespace tessaran
