// apply_session_headers.
#include "signin/session_headers.h"

#include <nlohmann/json.hpp>

#include "ops/log.h"
#include "signin/session_cookie.h"
#include "vm/text.h"

namespace tessaran {

namespace {

// Finds one member of a top-level object off the parser's events, with no
// document built; the last of repeated members counts, as in a full parse.
struct SubjectSax : nlohmann::json_sax<nlohmann::json> {
  explicit SubjectSax(std::string_view k) : wanted(k) {}
  std::string_view wanted;
  std::optional<std::string> subject;
  int depth = 0;
  bool at_key = false;  // the next depth-1 value is the wanted member's

  bool value(std::optional<std::string> v) {
    if (depth == 1 && at_key) subject = std::move(v);
    at_key = at_key && depth != 1;
    return true;
  }
  bool null() override { return value(std::nullopt); }
  bool boolean(bool) override { return value(std::nullopt); }
  bool number_integer(number_integer_t v) override { return value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(std::to_string(v)); }
  bool number_float(number_float_t, const string_t& text) override { return value(text); }
  bool string(string_t& v) override { return value(std::move(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth == 1) value(std::nullopt);
    ++depth;
    return true;
  }
  bool key(string_t& k) override {
    if (depth == 1) at_key = k == wanted;
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth == 0) return false;  // not an object
    if (depth == 1) value(std::nullopt);
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::optional<std::string> session_subject_of(std::string_view text, std::string_view key) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || text[first] != '{') return std::nullopt;
  // The library may throw on what it cannot read: no subject then.
  try {
    SubjectSax sax(key);
    if (!nlohmann::json::sax_parse(text, &sax)) return std::nullopt;
    return std::move(sax.subject);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string revoke_subject_of(std::string_view value) {
  try {
    nlohmann::json j = nlohmann::json::parse(value, nullptr, false);
    if (!j.is_discarded() && j.is_string()) return j.get<std::string>();
  } catch (const std::exception&) {
  }
  return std::string(value);
}

void apply_session_headers_with(const SessionSettings* s, AnswerHeaders& headers) {
  bool any = false;
  for (const auto& h : headers)
    if (ascii_iequals(h.first, "x-tessaran-session") || ascii_iequals(h.first, "x-tessaran-session-revoke")) {
      any = true;
      break;
    }
  if (!any) return;
  AnswerHeaders out;
  out.reserve(headers.size());
  for (auto& h : headers) {
    if (ascii_iequals(h.first, "x-tessaran-session")) {
      if (!s) continue;
      const std::string& v = h.second;
      std::optional<std::string> cookie;
      if (v == "-") {
        cookie = session_cookie_for(*s, "", 0);
      } else if (v.size() > kSessionTextLimit) {
        write_stderr_line("tessaran-server: a session of " + std::to_string(v.size()) + " bytes is past the " +
                          std::to_string(kSessionTextLimit) + "-byte limit and was not set");
      } else if (auto value = seal_session_at(*s, v, session_subject_of(v, s->subject_key), unix_millis())) {
        cookie = session_cookie_for(*s, *value, s->ttl);
      }
      if (cookie) out.emplace_back("set-cookie", std::move(*cookie));
    } else if (ascii_iequals(h.first, "x-tessaran-session-revoke")) {
      if (s && s->revocations) s->revocations->record(revoke_subject_of(h.second), unix_millis());
    } else {
      out.push_back(std::move(h));
    }
  }
  headers = std::move(out);
}

void apply_session_headers(AppAnswer& answer) { apply_session_headers_with(sessions(), answer.headers); }

}  // namespace tessaran
