// Token verification: the JOSE header, the key and its candidate
// algorithms, the signature, then the time, issuer and audience claims.
// The header's "alg" only ever picks among the key's own algorithms, so
// "none" and a token signed for another key family never verify.
#include "signin/jwt.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace tessaran {

namespace {

using Json = nlohmann::json;

// A JSON object from base64url text; discarded (not an object) on failure.
Json decode_part(std::string_view part) {
  auto bytes = base64url_decode_strict(part);
  if (!bytes) return Json();
  Json j = Json::parse(*bytes, nullptr, false);
  return j.is_object() ? j : Json();
}

// A non-negative whole number of seconds.
std::optional<std::int64_t> whole_seconds(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
  if (it->is_number_integer()) {
    std::int64_t v = it->get<std::int64_t>();
    return v >= 0 ? std::optional(v) : std::nullopt;
  }
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d >= 0 && d < 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

bool claims_hold(const AuthProvider& p, const Json& claims, std::int64_t now) {
  auto leeway = static_cast<std::int64_t>(std::min<std::uint64_t>(p.leeway, 1ull << 40));
  auto exp = whole_seconds(claims, "exp");
  if (!exp || *exp < now - leeway) return false;
  if (auto nbf = whole_seconds(claims, "nbf"); nbf && *nbf > now + leeway) return false;
  if (p.issuer) {
    auto it = claims.find("iss");
    if (it == claims.end() || !it->is_string() || it->get_ref<const std::string&>() != *p.issuer) return false;
  }
  if (p.audience) {
    auto it = claims.find("aud");
    if (it == claims.end()) return false;
    if (it->is_string()) return it->get_ref<const std::string&>() == *p.audience;
    if (!it->is_array()) return false;
    return std::any_of(it->begin(), it->end(),
                       [&](const Json& a) { return a.is_string() && a.get_ref<const std::string&>() == *p.audience; });
  }
  return true;
}

}  // namespace

JwtStep verify_token(const AuthProvider& p, std::string_view token, std::int64_t now, bool fetched,
                     std::int64_t now_ms) {
  JwtStep refused{Outcome::refused(), false};
  std::size_t d1 = token.find('.');
  std::size_t d2 = d1 == std::string_view::npos ? d1 : token.find('.', d1 + 1);
  if (d2 == std::string_view::npos || token.find('.', d2 + 1) != std::string_view::npos) return refused;
  Json header = decode_part(token.substr(0, d1));
  if (!header.is_object()) return refused;

  const VerifyKey* key = nullptr;
  std::vector<JwsAlg> candidates;
  KeySetEntry found;  // a copy: the cache may be swapped meanwhile
  if (p.key_kind == JwtKeyKind::jwks_url) {
    auto kid = header.find("kid");
    if (kid == header.end() || !kid->is_string() || !p.key_cache) return refused;
    JwtKeyCache& cache = *p.key_cache;
    std::lock_guard lock(cache.mu);
    auto it = cache.keys.find(kid->get_ref<const std::string&>());
    if (it == cache.keys.end()) {
      bool may_fetch = !cache.last_fetch_ms || *cache.last_fetch_ms <= now_ms - JwtKeyCache::kRefetchMs;
      if (!fetched && may_fetch) return {Outcome::not_presented(), true};
      return refused;
    }
    found = it->second;
    key = &found.key;
    candidates = {found.alg};
  } else {
    if (!p.key) return refused;
    key = &*p.key;
    candidates = key_algorithms(*key);
  }
  if (p.algorithms)
    std::erase_if(candidates, [&](JwsAlg a) {
      return std::find(p.algorithms->begin(), p.algorithms->end(), jws_alg_name(a)) == p.algorithms->end();
    });
  auto alg_member = header.find("alg");
  if (alg_member == header.end() || !alg_member->is_string()) return refused;
  auto alg = jws_alg_named(alg_member->get_ref<const std::string&>());
  if (!alg || std::find(candidates.begin(), candidates.end(), *alg) == candidates.end()) return refused;

  auto signature = base64url_decode_strict(token.substr(d2 + 1));
  if (!signature || !jws_verify(*alg, *key, token.substr(0, d2), *signature)) return refused;
  Json claims = decode_part(token.substr(d1 + 1, d2 - d1 - 1));
  if (!claims.is_object() || !claims_hold(p, claims, now)) return refused;
  return {Outcome::found(claims.dump(-1, ' ', false, Json::error_handler_t::replace)), false};
}

JwtStep verify_jwt(const AuthProvider& p, const Headers& headers, std::int64_t now, bool fetched) {
  auto token = read_authorization(headers);
  if (!token) return {Outcome::not_presented(), false};
  return verify_token(p, *token, now, fetched, unix_now_ms());
}

}  // namespace tessaran
