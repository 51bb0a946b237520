// Error answers and fault ids; the id counter is the only shared state.
#include "edge/errors.h"

#include <atomic>
#include <charconv>
#include <fmt/format.h>

#include "ops/log.h"
#include "ops/metrics.h"
#include "ops/settings.h"

namespace tessaran {

namespace {
std::atomic<std::uint64_t> id_counter{1};
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

HttpResponse error_response(std::uint16_t status, std::string_view message) {
  HttpResponse r;
  r.status = status;
  r.headers.push_back({"content-type", "application/json"});
  r.body = "{\"detail\": " + json_string(message) + "}";
  return r;
}

HttpResponse plain_response(std::uint16_t status, std::string_view body) {
  HttpResponse r;
  r.status = status;
  r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
  r.body = std::string(body);
  return r;
}

std::string make_request_id() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  std::uint64_t t = us < 0 ? 0 : static_cast<std::uint64_t>(us) & ((std::uint64_t{1} << 40) - 1);
  std::uint64_t n = id_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("{:x}-{:x}", t, n);
}

std::string fault_id_of(std::optional<std::string_view> id) {
  return id && !id->empty() ? std::string(*id) : make_request_id();
}

HttpResponse fault_answer(std::uint16_t status, std::string_view detail, const std::string& fault) {
  HttpResponse r;
  r.status = status;
  r.headers.push_back({"content-type", "application/json"});
  r.headers.push_back({"x-fault-id", fault});
  r.body = "{\"detail\": " + json_string(detail) + ", \"id\": " + json_string(fault) + "}";
  return r;
}

HttpResponse internal_error(std::string cause, std::optional<std::string_view> id) {
  std::string fault = fault_id_of(id);
  write_failure_record(fault, cause);
  return fault_answer(500, "internal error", fault);
}

HttpResponse insufficient_storage(std::string cause) {
  std::string fault = make_request_id();
  LogFormat form = current_log_format() == LogFormat::none ? LogFormat::line : current_log_format();
  write_stderr_line(write_log_record(form, 40, "tessaran-server", "507 " + fault + ": " + cause, std::nullopt));
  return fault_answer(507, "the upload could not be stored", fault);
}

HttpResponse too_many_requests(std::uint64_t wait_secs) {
  metrics().count_refused();
  HttpResponse r = error_response(429, "too many requests");
  r.headers.push_back({"retry-after", std::to_string(wait_secs == 0 ? 1 : wait_secs)});
  r.headers.push_back({"x-ratelimit-remaining", "0"});
  return r;
}

std::string timeout_text(std::chrono::nanoseconds limit) {
  auto ns = limit.count() < 0 ? 0 : limit.count();
  std::int64_t secs = ns / 1'000'000'000, nanos = ns % 1'000'000'000;
  std::int64_t ms = secs * 1000 + nanos / 1'000'000;
  if (ms < 1000) return std::to_string(ms) + " ms";
  double d = static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, res.ptr);
  return text + " s";
}

HttpResponse handler_timeout(std::chrono::nanoseconds limit) {
  return error_response(503, "the handler did not answer within " + timeout_text(limit));
}

}  // namespace tessaran
