// The access log: every answered request is counted in the Metrics and
// written as one record in the form the LogFormat cell selects (nothing with
// none). The HTTP answer type stays with the caller: it hands over the facts
// read from the answer and sets x-request-id from the result.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ops/values.h"

namespace tessaran {

class Metrics;

// What one record says about one request.
struct AccessEntry {
  unsigned status = 0;
  std::string_view method;
  std::string_view path;  // without the query string
  std::optional<std::string_view> request_id;
  std::uint64_t duration_us = 0;
  std::optional<std::uint64_t> bytes;  // the answer's content-length, when known
  std::string_view client;  // empty when not (yet) known
  std::optional<std::string_view> trace_id;
};

// The record without its line break; empty for LogFormat::none.
[[nodiscard]] std::string format_access_record(LogFormat form, const AccessEntry& entry,
                                               std::uint64_t at_ms);

// A content-length value of visible ASCII that reads as a decimal unsigned
// 64-bit number (optional "+"); absent otherwise.
[[nodiscard]] std::optional<std::uint64_t> parse_content_length(std::string_view value);

// A valid header value: no control character but tab, no DEL.
[[nodiscard]] bool is_valid_header_value(std::string_view value);

// Whole microseconds from start to now; 0 when no time or negative time passed.
[[nodiscard]] std::uint64_t elapsed_us(std::chrono::steady_clock::time_point start,
                                       std::chrono::steady_clock::time_point now);

// What the caller reads from the answer before the call.
struct AnswerFacts {
  unsigned status = 0;
  std::optional<std::string_view> content_length;  // the header's value, if any
  std::optional<std::string_view> trace_id;  // attached by the pipeline, if any
};

// Counts the request in `metrics`, writes its record to standard output
// under the current LogFormat, and gives the value the answer's x-request-id
// header must be set to (replacing one the app set): the request id when it
// is present and a valid header value, else nothing. Never fails.
[[nodiscard]] std::optional<std::string_view> write_access_log(
    Metrics& metrics, const AnswerFacts& answer, std::string_view method, std::string_view path,
    std::optional<std::string_view> request_id, std::chrono::steady_clock::time_point start,
    std::string_view client, std::optional<std::size_t> route_index);

// The same on the process-wide Metrics.
[[nodiscard]] std::optional<std::string_view> write_access_log(
    const AnswerFacts& answer, std::string_view method, std::string_view path,
    std::optional<std::string_view> request_id, std::chrono::steady_clock::time_point start,
    std::string_view client, std::optional<std::size_t> route_index);

}  // namespace tessaran
