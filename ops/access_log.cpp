// Access-log records. Method, path, id, address and trace come from the
// client (or a proxy): in JSON they are always escaped, in the line form
// their control characters are, so no request can forge or split a record.
#include "ops/access_log.h"

#include <cstdio>

#include "ops/log.h"
#include "ops/metrics.h"
#include "ops/settings.h"

namespace tessaran {

std::optional<std::uint64_t> parse_content_length(std::string_view v) {
  for (char c : v)
    if (c < 0x21 || c > 0x7E) return std::nullopt;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

bool is_valid_header_value(std::string_view v) {
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::uint64_t elapsed_us(std::chrono::steady_clock::time_point start,
                         std::chrono::steady_clock::time_point now) {
  if (now <= start) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now - start).count());
}

std::string format_access_record(LogFormat form, const AccessEntry& e, std::uint64_t at_ms) {
  std::string out;
  if (form == LogFormat::none) return out;
  if (form == LogFormat::json) {
    out += "{\"at\":";
    out += std::to_string(at_ms);
    out += ",\"status\":";
    out += std::to_string(e.status);
    out += ",\"method\":";
    append_json_str(out, e.method);
    out += ",\"path\":";
    append_json_str(out, e.path);
    out += ",\"us\":";
    out += std::to_string(e.duration_us);
    out += ",\"bytes\":";
    out += e.bytes ? std::to_string(*e.bytes) : "null";
    out += ",\"id\":";
    append_json_str(out, e.request_id.value_or(""));
    if (!e.client.empty()) {
      out += ",\"from\":";
      append_json_str(out, e.client);
    }
    if (e.trace_id) {
      out += ",\"trace\":";
      append_json_str(out, *e.trace_id);
    }
    out += '}';
    return out;
  }
  char status[16];
  std::snprintf(status, sizeof status, "%03u", e.status);
  out += status;
  out += ' ';
  append_line_value(out, e.method);
  out += ' ';
  append_line_value(out, e.path);
  char ms[48];
  std::snprintf(ms, sizeof ms, " %.2fms ", static_cast<double>(e.duration_us) / 1000.0);
  out += ms;
  out += e.bytes ? std::to_string(*e.bytes) : "-";
  out += "b id=";
  append_line_value(out, e.request_id.value_or(""));
  if (!e.client.empty()) {
    out += " from=";
    append_line_value(out, e.client);
  }
  if (e.trace_id) {
    out += " trace=";
    append_line_value(out, *e.trace_id);
  }
  return out;
}

std::optional<std::string_view> write_access_log(
    Metrics& metrics, const AnswerFacts& answer, std::string_view method, std::string_view path,
    std::optional<std::string_view> request_id, std::chrono::steady_clock::time_point start,
    std::string_view client, std::optional<std::size_t> route_index) {
  AccessEntry e;
  e.duration_us = elapsed_us(start, std::chrono::steady_clock::now());
  metrics.record(answer.status, e.duration_us, route_index);
  e.status = answer.status;
  e.method = method;
  e.path = path;
  e.request_id = request_id;
  e.client = client;
  e.trace_id = answer.trace_id;
  LogFormat form = current_log_format();
  if (form != LogFormat::none) {
    if (answer.content_length) e.bytes = parse_content_length(*answer.content_length);
    write_stdout_line(format_access_record(form, e, wall_clock_ms()));
  }
  if (request_id && is_valid_header_value(*request_id)) return request_id;
  return std::nullopt;
}

std::optional<std::string_view> write_access_log(
    const AnswerFacts& answer, std::string_view method, std::string_view path,
    std::optional<std::string_view> request_id, std::chrono::steady_clock::time_point start,
    std::string_view client, std::optional<std::size_t> route_index) {
  return write_access_log(metrics(), answer, method, path, request_id, start, client,
                          route_index);
}

}  // namespace tessaran
