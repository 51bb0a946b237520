// apply_session_headers.
#include "signin/session_headers.h"

#include <nlohmann/json.hpp>

#include "ops/log.h"
#include "signin/session_cookie.h"
#include "vm/text.h"

namespace tessaran {

std::optional<std::string> session_subject_of(std::string_view text, std::string_view key) {
  // The library throws on invalid UTF-8 and bad syntax: no subject then.
  try {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto it = j.find(key);
    if (it == j.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
  } catch (const std::exception&) {
  }
  return std::nullopt;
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
