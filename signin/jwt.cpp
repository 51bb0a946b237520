// Token verification: the JOSE header, the key and its candidate
// algorithms, the signature, then the time, issuer and audience claims.
// The header's "alg" only ever picks among the key's own algorithms, so
// "none" and a token signed for another key family never verify.
#include "signin/jwt.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace tessaran {

namespace {

using Json = nlohmann::json;

// A JSON object from base64url text; discarded (not an object) on failure.
Json decode_part(std::string_view part) {
  auto bytes = base64url_decode_strict(part);
  // Json() is null, so one is_object() test in the caller covers bad base64, bad JSON and JSON
  // that is not an object.
  if (!bytes) return Json();
  Json j = Json::parse(*bytes, nullptr, false);
  return j.is_object() ? j : Json();
}

// A non-negative whole number of seconds.
std::optional<std::int64_t> whole_seconds(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::nullopt;
  // This test comes first because is_number_integer() is also true for unsigned values. A number
  // above INT64_MAX is clamped instead of wrapping to a negative time.
  if (it->is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), INT64_MAX));
  if (it->is_number_integer()) {
    std::int64_t v = it->get<std::int64_t>();
    return v >= 0 ? std::optional(v) : std::nullopt;
  }
  if (it->is_number_float()) {
    double d = it->get<double>();
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. 1700000000.0 passes; 1700000000.5 does not, because the cast drops the half.
    if (d >= 0 && d < 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d)))
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

struct TokenTimes {
  std::int64_t exp = 0;
  std::optional<std::int64_t> nbf;
};

bool times_hold(const AuthProvider& p, const TokenTimes& t, std::int64_t now) {
  // The cap of 2^40 seconds keeps a huge configured leeway from overflowing the sums below. With a
  // leeway of 60, an exp of 1000 holds up to and including 1060, and an nbf of 1000 holds from 940
  // on.
  auto leeway = static_cast<std::int64_t>(std::min<std::uint64_t>(p.leeway, 1ull << 40));
  return t.exp >= now - leeway && !(t.nbf && *t.nbf > now + leeway);
}

bool claims_hold(const AuthProvider& p, const Json& claims, std::int64_t now, TokenTimes& times) {
  auto exp = whole_seconds(claims, "exp");
  // A token without a usable exp is refused, so an accepted token has an end the cache can check.
  if (!exp) return false;
  times = {*exp, whole_seconds(claims, "nbf")};
  if (!times_hold(p, times, now)) return false;
  if (p.issuer) {
    auto it = claims.find("iss");
    if (it == claims.end() || !it->is_string() || it->get_ref<const std::string&>() != *p.issuer) return false;
  }
  if (p.audience) {
    auto it = claims.find("aud");
    if (it == claims.end()) return false;
    // The audience branch returns its result directly, so it has to stay last; a check placed
    // after it would be skipped whenever an audience is configured. An "aud" list passes when one
    // of its strings matches exactly.
    if (it->is_string()) return it->get_ref<const std::string&>() == *p.audience;
    if (!it->is_array()) return false;
    return std::any_of(it->begin(), it->end(),
                       [&](const Json& a) { return a.is_string() && a.get_ref<const std::string&>() == *p.audience; });
  }
  return true;
}

// What one accepted token was accepted under, and when it stops being good.
struct Accepted {
  std::uint64_t source = 0;  // the key's id, or the key set's
  std::uint64_t generation = 0;  // the key set's generation
  std::optional<std::vector<std::string>> algorithms;
  std::optional<std::string> issuer, audience;
  TokenTimes times;
  std::string principal;
};

// With is_transparent and std::equal_to<>, find() takes the string_view as it is, so a lookup does
// not allocate a string.
struct TokenHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Per thread, so a hit takes no lock: each worker serves its own clients.
thread_local std::unordered_map<std::string, Accepted, TokenHash, std::equal_to<>> accepted_tokens;

// The key (or key set) the provider verifies with now; 0 for none.
std::pair<std::uint64_t, std::uint64_t> key_source(const AuthProvider& p) {
  if (p.key_kind == JwtKeyKind::jwks_url)
    return p.key_cache ? std::pair(p.key_cache->id, p.key_cache->generation.load(std::memory_order_acquire))
                       : std::pair<std::uint64_t, std::uint64_t>(0, 0);
  return {p.key ? p.key->id : 0, 0};
}

// The whole verification; `times_out` gets an accepted token's exp and nbf.
JwtStep verify_whole(const AuthProvider& p, std::string_view token, std::int64_t now, bool fetched,
                     std::int64_t now_ms, TokenTimes* times_out) {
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
    // The lock covers only the lookup and the copy and ends with this branch, so no worker waits
    // on another's signature check. The copied entry shares ownership of the OpenSSL key, which
    // therefore survives a swap of the set.
    std::lock_guard lock(cache.mu);
    auto it = cache.keys.find(kid->get_ref<const std::string&>());
    if (it == cache.keys.end()) {
      // Unknown kids can ask for a fetch only once kRefetchMs has passed since the last one
      // finished: after a finish at 100000 ms, the next is allowed from 160000 ms. `fetched` stops
      // the caller from being sent round a second time.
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
  // The provider's list can only narrow what the key allows. An empty list leaves no candidate,
  // and every token is refused.
  if (p.algorithms)
    std::erase_if(candidates, [&](JwsAlg a) {
      return std::find(p.algorithms->begin(), p.algorithms->end(), jws_alg_name(a)) == p.algorithms->end();
    });
  auto alg_member = header.find("alg");
  if (alg_member == header.end() || !alg_member->is_string()) return refused;
  auto alg = jws_alg_named(alg_member->get_ref<const std::string&>());
  if (!alg || std::find(candidates.begin(), candidates.end(), *alg) == candidates.end()) return refused;

  auto signature = base64url_decode_strict(token.substr(d2 + 1));
  // The signature covers the first two parts exactly as written, so the original text is passed,
  // not decoded JSON. The payload is parsed only after this check has passed.
  if (!signature || !jws_verify(*alg, *key, token.substr(0, d2), *signature)) return refused;
  Json claims = decode_part(token.substr(d1 + 1, d2 - d1 - 1));
  TokenTimes times;
  if (!claims.is_object() || !claims_hold(p, claims, now, times)) return refused;
  if (times_out) *times_out = times;
  // The replace handler keeps dump() from throwing on a string that is not valid UTF-8.
  return {Outcome::found(claims.dump(-1, ' ', false, Json::error_handler_t::replace)), false};
}

}  // namespace

std::size_t accepted_token_count() { return accepted_tokens.size(); }

JwtStep verify_token(const AuthProvider& p, std::string_view token, std::int64_t now, bool fetched,
                     std::int64_t now_ms) {
  // Both values are read before verification. If the key set is swapped meanwhile, the token is
  // stored under the old generation and its entry no longer matches, which costs one more
  // verification; reading them afterwards could tie an old key's token to the new set.
  auto [source, generation] = key_source(p);
  if (source == 0 || token.size() > kMaxCachedTokenBytes) return verify_token_fresh(p, token, now, fetched, now_ms);
  auto it = accepted_tokens.find(token);
  if (it != accepted_tokens.end()) {
    const Accepted& a = it->second;
    // Everything besides the clock that decides acceptance has to be equal. The leeway is left out
    // because times_hold applies the provider's current one on each hit.
    if (a.source == source && a.generation == generation && a.algorithms == p.algorithms && a.issuer == p.issuer &&
        a.audience == p.audience) {
      if (times_hold(p, a.times, now)) return {Outcome::found(a.principal), false};
      return {Outcome::refused(), false};
    }
  }
  TokenTimes times;
  JwtStep step = verify_whole(p, token, now, fetched, now_ms, &times);
  // Only accepted tokens are stored. A refusal or a request to fetch may turn out differently once
  // the keys change.
  if (step.outcome.kind != Outcome::Kind::authenticated) return step;
  // Replacing a stale entry does not grow the map, so only a new token can trigger the emptying.
  // clear() invalidates iterators, hence the reset of `it`.
  if (it == accepted_tokens.end() && accepted_tokens.size() >= kMaxAcceptedTokens) {
    accepted_tokens.clear();
    it = accepted_tokens.end();
  }
  Accepted a{source, generation, p.algorithms, p.issuer, p.audience, times, step.outcome.principal};
  if (it != accepted_tokens.end()) it->second = std::move(a);
  else accepted_tokens.emplace(std::string(token), std::move(a));
  return step;
}

JwtStep verify_token_fresh(const AuthProvider& p, std::string_view token, std::int64_t now, bool fetched,
                           std::int64_t now_ms) {
  return verify_whole(p, token, now, fetched, now_ms, nullptr);
}

JwtStep verify_jwt(const AuthProvider& p, const Headers& headers, std::int64_t now, bool fetched) {
  // A request without a bearer token is "not presented" rather than refused, which keeps a missing
  // token apart from a bad one.
  auto token = read_authorization(headers);
  if (!token) return {Outcome::not_presented(), false};
  return verify_token(p, *token, now, fetched, unix_now_ms());
}

}  // namespace tessaran
