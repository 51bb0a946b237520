// Log records: the line and JSON forms, level names, the JSON string writer
// shared with the access log, and the per-thread LogContext that ties a
// record to the request whose app code a worker thread is running.
//
// Values that may come from a client never break a record: JSON strings are
// always valid JSON (bytes that are not UTF-8 become U+FFFD), and line-form
// values never carry a raw control character or line break (see
// append_line_value); only a message's own line feeds survive, indented.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ops/values.h"

namespace tessaran {

struct LogContext {
  std::optional<std::string> request_id;
  std::optional<std::string> traceparent;
  std::int64_t request_key = 0;
};

// Holds the context that was in the cell before enter_log_context.
class [[nodiscard]] LogContextGuard {
 public:
  explicit LogContextGuard(std::optional<LogContext> saved) : saved_(std::move(saved)) {}
  LogContextGuard(LogContextGuard&&) = default;
  LogContextGuard& operator=(LogContextGuard&&) = default;

 private:
  friend void restore_log_context(LogContextGuard guard);
  std::optional<LogContext> saved_;
};

// Puts `context` into this thread's cell; the guard keeps the previous one.
LogContextGuard enter_log_context(std::optional<LogContext> context);
// Puts the saved context back, dropping the current one.
void restore_log_context(LogContextGuard guard);
// A copy of this thread's cell (empty when no request's code is running).
[[nodiscard]] std::optional<LogContext> current_log_context();

// "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", else "Level <n>".
[[nodiscard]] std::string level_name(std::int64_t level);

// The second "-"-separated field of a traceparent; empty when there is none.
[[nodiscard]] std::string_view trace_id_of_traceparent(std::string_view traceparent);

// A JSON string literal, quotes included: \\ \" \t \n \r as two-character
// escapes, other controls as \u00XX, bytes that are not UTF-8 as U+FFFD,
// everything else as its UTF-8 bytes.
[[nodiscard]] std::string write_json_str(std::string_view text);
void append_json_str(std::string& out, std::string_view text);

// A value for a line-form record: control characters (C0, DEL, C1) and the
// Unicode line and paragraph separators as \uXXXX, bytes that are not UTF-8
// as \xHH; everything else, backslashes and quotes included, unchanged.
void append_line_value(std::string& out, std::string_view text);

// The record as one text without a line break: JSON for LogFormat::json,
// the line form otherwise.
[[nodiscard]] std::string write_log_record(LogFormat form, std::int64_t level,
                                           std::string_view logger, std::string_view message,
                                           const std::optional<LogContext>& context);
// The same with the "at" time given (milliseconds since the Unix epoch).
[[nodiscard]] std::string write_log_record_at(LogFormat form, std::int64_t level,
                                              std::string_view logger, std::string_view message,
                                              const std::optional<LogContext>& context,
                                              std::uint64_t at_ms);

// The record of an answer that failed with 500: in the json form the JSON
// record of level 40, logger "tessaran-server", message "500: <error>" and
// the fault id as request id; otherwise "tessaran-server: 500 <fault id>:
// <error>", the error text unchanged (it is the server's own, possibly a
// traceback of several lines).
[[nodiscard]] std::string failure_record(LogFormat form, std::string_view fault_id,
                                         std::string_view error, std::uint64_t at_ms);
// failure_record under the current log form, written to standard error.
void write_failure_record(std::string_view fault_id, std::string_view error);

// Wall-clock milliseconds since the Unix epoch; 0 for a clock before 1970.
[[nodiscard]] std::uint64_t wall_clock_ms();

// `text` and a line break in one write under the stream's lock, so lines of
// different threads never interleave.
void write_stdout_line(std::string_view text);
void write_stderr_line(std::string_view text);

}  // namespace tessaran
