// fetch_jwks with its cache, verify_id_token, identity_from_claims.
#include "signin/oidc_id_token.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "edge/http.h"
#include "signin/jose.h"
#include "signin/revocations.h"
#include "vm/text.h"
#include "vm/unicode.h"

namespace tessaran {

namespace {

using Json = nlohmann::json;

std::optional<Json> json_object(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

// A text claim: absent or null is none; another type makes the token unreadable.
bool text_claim(const Json& j, const char* name, std::optional<std::string>& out) {
  auto it = j.find(name);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

std::string status_text(std::uint16_t status) {
  std::string t = "HTTP " + std::to_string(status);
  if (auto r = reason_phrase(status); !r.empty()) t += " " + std::string(r);
  return t;
}

}  // namespace

std::expected<JwkSet, std::string> parse_jwk_set(std::string_view body) {
  auto doc = json_object(body);
  if (!doc) return std::unexpected(std::string("the answer is not a JSON object"));
  auto keys = doc->find("keys");
  if (keys == doc->end() || !keys->is_array())
    return std::unexpected(std::string("the answer is not a key set (no \"keys\" list)"));
  JwkSet out;
  for (const Json& k : *keys) {
    if (!k.is_object()) continue;
    auto kid = k.find("kid");
    out.keys.emplace_back(kid != k.end() && kid->is_string() ? kid->get<std::string>() : std::string(), k.dump());
  }
  return out;
}

std::shared_ptr<const JwkSet> JwksCache::fresh(const std::string& url, std::int64_t now_ms) {
  Entry e;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(url);
    if (it == entries_.end()) return nullptr;
    e = it->second;
  }
  std::int64_t age = now_ms - e.fetched_ms;
  if (age < 0 || age / 1000 < kJwksFreshMs / 1000) return e.set;
  return nullptr;
}

void JwksCache::store(const std::string& url, std::shared_ptr<const JwkSet> set, std::int64_t now_ms) {
  std::lock_guard lock(mu_);
  entries_.insert_or_assign(url, Entry{now_ms, std::move(set)});
}

std::shared_ptr<JwksCache> process_jwks_cache() {
  static const std::shared_ptr<JwksCache> cache = std::make_shared<JwksCache>();
  return cache;
}

std::int64_t monotonic_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void fetch_jwks(const Outbound& http, JwksCache& cache, const std::string& url, bool force, std::int64_t now_ms,
                JwksDone done) {
  if (!force)
    if (auto set = cache.fresh(url, now_ms)) return done(set);
  OutboundRequest req{"GET", url, {{"accept", "application/json"}}, std::nullopt};
  // The cache outlives every call: it is the process's, or a test's that waits for its calls.
  http(std::move(req), [&cache, url, now_ms, done = std::move(done)](OutboundResult r) {
    if (!r) return done(std::unexpected(r.error()));
    if (r->status >= 400 && r->status <= 599) return done(std::unexpected(status_text(r->status)));
    auto set = parse_jwk_set(r->body);
    if (!set) return done(std::unexpected(set.error()));
    auto shared = std::make_shared<const JwkSet>(std::move(*set));
    // Stored at the time the fetch was asked for: its age never exceeds the truth.
    cache.store(url, shared, now_ms);
    done(shared);
  });
}

std::expected<IdTokenHeader, std::string> read_id_token_header(std::string_view token) {
  std::size_t a = token.find('.');
  auto raw = base64url_decode_strict(token.substr(0, a == std::string_view::npos ? token.size() : a));
  if (a == std::string_view::npos || !raw) return std::unexpected(std::string("the token is not base64url JWS"));
  auto h = json_object(*raw);
  if (!h) return std::unexpected(std::string("the header is not a JSON object"));
  IdTokenHeader out;
  auto alg = h->find("alg");
  if (alg == h->end() || !alg->is_string()) return std::unexpected(std::string("the header has no text alg"));
  out.alg = alg->get<std::string>();
  if (auto kid = h->find("kid"); kid != h->end() && kid->is_string()) out.kid = kid->get<std::string>();
  return out;
}

std::expected<RawClaims, std::string> check_id_token(const OidcClient& c, std::string_view token,
                                                     std::string_view jwk_json, std::int64_t now_s) {
  auto jwk = json_object(jwk_json);
  auto key = read_jwk(jwk_json);
  if (!jwk || !key) return std::unexpected(std::string("decoding key: the JWK makes no verification key"));
  // An ID token is RS256: the key must be RSA, and say RS256 when it names an algorithm.
  if (key->kind != VerifyKey::Kind::rsa) return std::unexpected(std::string("decoding key: the JWK is not an RSA key"));
  if (auto a = jwk->find("alg"); a != jwk->end() && !(a->is_string() && *a == "RS256"))
    return std::unexpected(std::string("decoding key: the JWK is not for RS256"));
  auto parts = split_compact_jws(token);
  if (!parts) return std::unexpected(std::string("the token is not three base64url parts"));
  if (!jws_verify(JwsAlg::RS256, *key, parts->signing_input, parts->signature))
    return std::unexpected(std::string("InvalidSignature"));
  auto claims = json_object(parts->payload);
  if (!claims) return std::unexpected(std::string("the claims are not a JSON object"));
  const Json& j = *claims;
  auto exp = j.find("exp");
  if (exp == j.end() || exp->is_null()) return std::unexpected(std::string("missing required claim: exp"));
  if (!exp->is_number()) return std::unexpected(std::string("exp is not a number"));
  if (exp->get<double>() + static_cast<double>(kIdTokenLeewaySecs) < static_cast<double>(now_s))
    return std::unexpected(std::string("ExpiredSignature"));
  auto aud = j.find("aud");
  bool aud_ok = false;
  if (aud != j.end() && aud->is_string()) aud_ok = aud->get_ref<const std::string&>() == c.client_id;
  else if (aud != j.end() && aud->is_array())
    for (const Json& a : *aud) aud_ok = aud_ok || (a.is_string() && a.get_ref<const std::string&>() == c.client_id);
  if (aud == j.end()) return std::unexpected(std::string("missing required claim: aud"));
  if (!aud_ok) return std::unexpected(std::string("InvalidAudience"));
  if (!c.provider.issuers.empty()) {
    auto iss = j.find("iss");
    if (iss == j.end() || !iss->is_string()) return std::unexpected(std::string("missing required claim: iss"));
    bool known = false;
    for (const auto& i : c.provider.issuers) known = known || i == iss->get_ref<const std::string&>();
    if (!known) return std::unexpected(std::string("InvalidIssuer"));
  }
  RawClaims out;
  if (!text_claim(j, "nonce", out.nonce) || !text_claim(j, "sub", out.sub) || !text_claim(j, "oid", out.oid) ||
      !text_claim(j, "email", out.email) || !text_claim(j, "preferred_username", out.preferred_username) ||
      !text_claim(j, "upn", out.upn) || !text_claim(j, "name", out.name))
    return std::unexpected(std::string("the claims do not read: a member has the wrong type"));
  if (auto v = j.find("email_verified"); v != j.end() && !v->is_null()) out.email_verified = v->dump();
  return out;
}

void verify_id_token_at(const OidcClient& c, std::string token, std::int64_t now_s, std::int64_t now_ms,
                        IdTokenDone done) {
  auto header = read_id_token_header(token);
  if (!header) return done(std::unexpected("header: " + header.error()));
  if (header->alg != "RS256") return done(std::unexpected("unexpected alg " + header->alg));
  if (!header->kid) return done(std::unexpected(std::string("id_token has no `kid`")));
  const std::string& url = c.provider.key_set_endpoint;
  auto find = [kid = *header->kid](const JwkSet& set) -> const std::string* {
    for (const auto& [k, json] : set.keys)
      if (!k.empty() && k == kid) return &json;
    return nullptr;
  };
  // `c` is the shared client, which lives as long as the process or the test.
  fetch_jwks(c.http, *c.jwks, url, false, now_ms,
             [&c, token = std::move(token), kid = *header->kid, find, url, now_s, now_ms,
              done = std::move(done)](std::expected<std::shared_ptr<const JwkSet>, std::string> set) mutable {
               if (!set) return done(std::unexpected("fetch jwks: " + set.error()));
               if (const std::string* jwk = find(**set)) return done(check_id_token(c, token, *jwk, now_s));
               fetch_jwks(c.http, *c.jwks, url, true, now_ms,
                          [&c, token = std::move(token), kid, find, now_s, done = std::move(done)](
                              std::expected<std::shared_ptr<const JwkSet>, std::string> again) {
                            if (!again) return done(std::unexpected("refetch jwks: " + again.error()));
                            if (const std::string* jwk = find(**again))
                              return done(check_id_token(c, token, *jwk, now_s));
                            done(std::unexpected("no JWK for kid " + kid));
                          });
             });
}

void verify_id_token(const OidcClient& c, std::string token, IdTokenDone done) {
  verify_id_token_at(c, std::move(token), unix_seconds(), monotonic_ms(), std::move(done));
}

std::expected<Identity, OAuthError> identity_from_claims(const RawClaims& c) {
  if (!(c.email_verified == "true" || c.email_verified == "\"true\""))
    return std::unexpected(OAuthError{OAuthError::Kind::EmailNotVerified, {}});
  std::string email = c.email ? unicode::to_lower(trim_white_space(*c.email)) : std::string();
  if (email.empty()) return std::unexpected(OAuthError{OAuthError::Kind::NoEmail, {}});
  return Identity{c.sub ? *c.sub : email, email};
}

}  // namespace tessaran
