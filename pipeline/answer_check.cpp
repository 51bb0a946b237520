// answer_to_response.
#include "pipeline/answer_check.h"

#include "app/event_loop.h"
#include "app/stream_task.h"
#include "app/worker_app.h"
#include "edge/errors.h"
#include "ops/access_log.h"
#include "ops/log.h"
#include "ops/settings.h"
#include "signin/session_headers.h"
#include "vm/text.h"

namespace tessaran {


namespace {

enum class ValueBytes { clean, control, breaks_framing };

// What a header value holds, in one pass: CR, LF or NUL (which would break
// the framing), else another control byte than TAB, or DEL, else neither.
ValueBytes value_bytes(std::string_view v) {
  ValueBytes got = ValueBytes::clean;
  for (unsigned char c : v) {
    if (c >= 0x20 && c != 0x7f) [[likely]]
      continue;
    if (c == '\r' || c == '\n' || c == 0) return ValueBytes::breaks_framing;
    if (c != '\t') got = ValueBytes::control;
  }
  return got;
}

// The value for the log line, its control bytes written as \xNN so that
// they reach no terminal or log reader as they are.
std::string shown_value(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A stream that will not be read: its entries go.
void drop_stream(std::uint32_t id) {
  if (auto wa = borrow_worker_app()) release_stream(**wa, id);
}

}  // namespace

std::optional<std::string> take_app_headers(std::vector<std::pair<std::string, std::string>>& in, Headers& out) {
  for (auto& [name, value] : in) {
    if (!is_token(name)) return "App.handle: the header name " + json_string(name) + " is not an HTTP token";
    ValueBytes bytes = value_bytes(value);
    if (bytes == ValueBytes::breaks_framing)
      return "App.handle: the value of the header " + ascii_lower(name) + " holds CR, LF or NUL";
    if (bytes == ValueBytes::control) {
      // Not a valid header value, but nothing the framing would break on:
      // the header is left out and the answer goes on without it.
      write_stderr_line("tessaran-server: dropped an invalid header " + ascii_lower(name) + ": " +
                        shown_value(value));
      continue;
    }
    // The app's name is lowered where it is, not copied.
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back({std::move(name), std::move(value)});
  }
  return std::nullopt;
}

void drop_disagreeing_length(HttpResponse& r) {
  bool agrees = true;
  for (const auto& h : r.headers)
    if (h.name == "content-length") {
      auto n = parse_content_length(h.value);
      agrees = agrees && n && *n == r.body.size();
    }
  if (!agrees) remove_header(r.headers, "content-length");
}

HttpResponse answer_to_response(AppAnswer a, std::optional<std::string_view> request_id, bool stream) {
  // The app's session headers become cookies or revocations and never go out.
  apply_session_headers(a);
  if (a.status < 200) {
    if (a.streamed) drop_stream(a.stream);
    return internal_error("App.handle: the status " + std::to_string(a.status) + " cannot be a final answer",
                          request_id);
  }
  HttpResponse r;
  r.status = a.status;
  r.headers.reserve(a.headers.size() + 2);
  std::optional<std::string> bad = take_app_headers(a.headers, r.headers);
  if (a.streamed && bad) {
    drop_stream(a.stream);
  } else if (a.streamed && stream && event_loop_available()) {
    auto [tx, rx] = make_channel();
    app_request_task(a.stream, std::move(tx));
    r.stream = std::move(rx);
    remove_header(r.headers, "content-length");
    return r;
  } else if (a.streamed) {
    auto body = read_stream_body(a.stream, body_limit());
    if (!body && !bad) return internal_error(body.error(), request_id);
    if (body) r.body = std::move(*body);
  } else {
    r.body = std::move(a.body);
  }
  if (bad) return internal_error(std::move(*bad), request_id);
  drop_disagreeing_length(r);
  return r;
}

}  // namespace tessaran
