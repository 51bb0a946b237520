// mint_session_token, decode_session_token, sign_in_cookie.
#include "signin/sign_in_token.h"

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "edge/errors.h"
#include "edge/jws.h"
#include "signin/jose.h"
#include "signin/session_cookie.h"
#include "signin/revocations.h"
#include "vm/text.h"

namespace tessaran {

namespace {

constexpr std::string_view kHeader = R"({"typ":"JWT","alg":"HS256"})";

// A JSON object whose depth-1 members are each given once; the library's
// throws on bad text stay here.
std::optional<nlohmann::json> unique_object(std::string_view text) {
  try {
    bool repeated = false;
    std::vector<std::string> seen;
    nlohmann::json::parser_callback_t cb = [&](int depth, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
      if (ev == nlohmann::json::parse_event_t::key && depth == 1) {
        const auto& k = v.get_ref<const std::string&>();
        for (const auto& s : seen) repeated = repeated || s == k;
        seen.push_back(k);
      }
      return true;
    };
    nlohmann::json j = nlohmann::json::parse(text, cb);
    if (repeated || !j.is_object()) return std::nullopt;
    return j;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool text_member(const nlohmann::json& j, const char* name, std::string& out, bool required) {
  auto it = j.find(name);
  if (it == j.end()) return !required;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::string sign_claims(std::string_view secret, const Claims& c) {
  std::string claims = "{\"sub\":" + json_string(c.sub) + ",\"exp\":" + std::to_string(c.exp) +
                       ",\"gsub\":" + json_string(c.gsub) + ",\"name\":" + json_string(c.name) + "}";
  std::string signing = base64url(kHeader) + "." + base64url(claims);
  return signing + "." + base64url(hmac_sign(JwsAlg::HS256, hmac_key(std::string(secret)), signing));
}

std::optional<std::string> sign_in_cookie(const SignInCookieSettings& s, std::string_view value, std::int64_t max_age) {
  return set_cookie_text(s.name, value, s.secure, max_age);
}

std::optional<std::string> mint_session_token_at(const SignInCookieSettings& s, std::string_view sub,
                                                 std::string_view gsub, std::string_view name, std::int64_t now_s) {
  // Text that is not UTF-8 cannot be written as JSON: no token.
  if (!is_valid_utf8(sub) || !is_valid_utf8(gsub) || !is_valid_utf8(name)) return std::nullopt;
  std::int64_t exp;
  if (__builtin_add_overflow(now_s, s.ttl_secs, &exp))
    exp = s.ttl_secs < 0 ? INT64_MIN : INT64_MAX;
  std::string token = sign_claims(s.secret, Claims{std::string(sub), exp, std::string(gsub), std::string(name)});
  return sign_in_cookie(s, token, s.ttl_secs);
}

std::optional<std::string> mint_session_token(const SignInCookieSettings& s, std::string_view sub,
                                              std::string_view gsub, std::string_view name) {
  return mint_session_token_at(s, sub, gsub, name, unix_seconds());
}

std::optional<Claims> read_token(std::string_view secret, std::string_view token, std::int64_t now_s) {
  auto jws = split_compact_jws(token);
  if (!jws) return std::nullopt;
  auto h = unique_object(jws->header);
  if (!h) return std::nullopt;
  auto alg = h->find("alg");
  if (alg == h->end() || !alg->is_string() || alg->get<std::string>() != "HS256") return std::nullopt;
  if (!jws_verify(JwsAlg::HS256, hmac_key(std::string(secret)), jws->signing_input, jws->signature))
    return std::nullopt;
  auto c = unique_object(jws->payload);
  if (!c) return std::nullopt;
  Claims out;
  auto exp = c->find("exp");
  if (exp == c->end() || !exp->is_number_integer()) return std::nullopt;
  if (exp->is_number_unsigned() && exp->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  out.exp = exp->get<std::int64_t>();
  if (!text_member(*c, "sub", out.sub, true) || !text_member(*c, "gsub", out.gsub, false) ||
      !text_member(*c, "name", out.name, false))
    return std::nullopt;
  if (out.exp < now_s) return std::nullopt;  // valid through the second of its exp
  return out;
}

std::optional<std::string_view> read_cookie(const Headers& headers, std::string_view name) {
  const std::string* cookie = find_header(headers, "cookie");
  if (!cookie) return std::nullopt;
  if (!is_visible_text(*cookie)) return std::nullopt;
  std::string_view rest = *cookie;
  while (true) {
    std::size_t semi = rest.find(';');
    std::string_view piece = trim_ows(rest.substr(0, semi));
    if (piece.size() > name.size() && piece.starts_with(name) && piece[name.size()] == '=')
      return piece.substr(name.size() + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

std::optional<Claims> decode_session_token_at(const SignInCookieSettings& s, const Headers& headers,
                                              std::int64_t now_s) {
  auto token = read_cookie(headers, s.name);
  if (!token) return std::nullopt;
  return read_token(s.secret, *token, now_s);
}

std::optional<Claims> decode_session_token(const SignInCookieSettings& s, const Headers& headers) {
  return decode_session_token_at(s, headers, unix_seconds());
}

}  // namespace tessaran
