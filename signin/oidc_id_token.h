// The sign-in's ID-token check: the provider's key set through its own
// process-wide cache (fresh for an hour, one forced refetch for a kid the
// set lacks), RS256 signatures with RSA keys only, the claims' expiry,
// audience and issuer, and the user's subject and address from the claims.
// Invariant: the cache's lock is held only for a lookup or a store, never
// across a fetch; a stored set is never changed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "signin/oidc.h"

namespace tessaran {

inline constexpr std::int64_t kJwksFreshMs = 3'600'000;
inline constexpr std::int64_t kIdTokenLeewaySecs = 60;

// A key set as fetched: each key's kid (empty when it has none) and its JSON.
struct JwkSet {
  std::vector<std::pair<std::string, std::string>> keys;
};
[[nodiscard]] std::expected<JwkSet, std::string> parse_jwk_set(std::string_view body);

class JwksCache {
 public:
  // The set stored for `url` when it was fetched less than an hour before
  // `now_ms` (monotonic), or when the clock reads earlier than the fetch.
  [[nodiscard]] std::shared_ptr<const JwkSet> fresh(const std::string& url, std::int64_t now_ms);
  void store(const std::string& url, std::shared_ptr<const JwkSet> set, std::int64_t now_ms);

 private:
  struct Entry {
    std::int64_t fetched_ms = 0;
    std::shared_ptr<const JwkSet> set;
  };
  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};
[[nodiscard]] std::shared_ptr<JwksCache> process_jwks_cache();

// The monotonic clock in milliseconds.
[[nodiscard]] std::int64_t monotonic_ms();

using JwksDone = std::function<void(std::expected<std::shared_ptr<const JwkSet>, std::string>)>;
// The set at `url`: a fresh cached one at once (unless `force`), else
// fetched with `http` and stored; a failed fetch leaves the cache as it was.
void fetch_jwks(const Outbound& http, JwksCache& cache, const std::string& url, bool force, std::int64_t now_ms,
                JwksDone done);

struct RawClaims {
  std::optional<std::string> nonce, sub, oid, email, preferred_username, upn, name;
  std::optional<std::string> email_verified;  // the member's JSON, compact
};

// The token's header alg and kid; the error is the reason it is unreadable.
struct IdTokenHeader {
  std::string alg;
  std::optional<std::string> kid;
};
[[nodiscard]] std::expected<IdTokenHeader, std::string> read_id_token_header(std::string_view token);
// Signature (RS256, RSA key) and claims (exp with the leeway, aud = the
// client id, iss among the issuers when there are any) with one JWK at `now_s`.
[[nodiscard]] std::expected<RawClaims, std::string> check_id_token(const OidcClient& c, std::string_view token,
                                                                   std::string_view jwk_json, std::int64_t now_s);

using IdTokenDone = std::function<void(std::expected<RawClaims, std::string>)>;
void verify_id_token_at(const OidcClient& c, std::string token, std::int64_t now_s, std::int64_t now_ms,
                        IdTokenDone done);
void verify_id_token(const OidcClient& c, std::string token, IdTokenDone done);

struct Identity {
  std::string subject;
  std::string email;
};
[[nodiscard]] std::expected<Identity, OAuthError> identity_from_claims(const RawClaims& c);

}  // namespace tessaran
