// apply_session_headers.
#include "signin/session_headers.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "ops/log.h"
#include "signin/session_cookie.h"
#include "signin/session_json.h"
#include "vm/text.h"

namespace tessaran {

namespace {

// The shortest text that reads back as the same double.
std::string number_text(double d) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

}  // namespace

std::optional<std::string> session_subject_of(std::string_view text, std::string_view key) {
  std::optional<std::string> subject;
  // The last of repeated members counts, as in a full parse.
  bool ok = for_each_member(text, [&](const std::string& k, JsonMember& v) {
    if (k != key) return true;
    using K = JsonMember::Kind;
    if (v.kind == K::text) subject = std::move(v.text);
    else if (v.kind == K::integer) subject = std::to_string(v.integer);
    else if (v.kind == K::number) subject = number_text(v.number);
    else subject.reset();
    return true;
  });
  if (!ok) return std::nullopt;
  return subject;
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
