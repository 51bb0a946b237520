// Who the caller of a route is: the auth providers a route table declares
// (apikey, jwt, basic, session), one provider's answer for a request
// (resolve_principal), and the search over a route's providers in order
// that the pipeline runs. A Principal is compact JSON text with object
// members in byte order of their names. Credential checks never log; bad
// credentials are outcomes, not errors.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edge/http.h"
#include "signin/jose.h"

namespace tessaran {

struct JwtKeyCache;

struct ApiKeyEntry {
  std::string digest;  // SHA-256 of the key's UTF-8 bytes, 32 bytes
  std::string name;
};

struct BasicUser {
  std::uint32_t iterations = 0;
  std::string salt;
  std::string hash;  // the derived key, 16 bytes or more
};

// Basic credentials that passed a key derivation in the last 60 seconds,
// by a digest of (user, password, stored key). Shared by all workers; its
// lock is never held during a derivation. Bounded: past kMaxEntries the
// oldest entries go first, so a flood of distinct good credentials cannot
// grow it without limit.
class BasicVerifyCache {
 public:
  static constexpr std::int64_t kGoodForMs = 60'000;
  static constexpr std::size_t kMaxEntries = 4096;
  // Purges entries verified kGoodForMs ago or earlier, then looks up.
  [[nodiscard]] bool check(const std::string& digest, std::int64_t now_ms);
  void record(const std::string& digest, std::int64_t now_ms);
  [[nodiscard]] std::size_t size();

 private:
  void purge(std::int64_t now_ms);
  std::mutex mu_;
  std::unordered_map<std::string, std::int64_t> entries_;
  std::deque<std::pair<std::string, std::int64_t>> order_;  // insertion order, oldest first
};

enum class JwtKeyKind : std::uint8_t { secret, rsa, ec, ed25519, jwks_url };

struct AuthProvider {
  enum class Kind : std::uint8_t { apikey, jwt, basic, session } kind = Kind::session;
  // apikey
  std::string header;
  std::vector<ApiKeyEntry> keys;
  // jwt
  JwtKeyKind key_kind = JwtKeyKind::secret;
  std::optional<VerifyKey> key;  // secret and public key sources
  std::string jwks_url;
  std::shared_ptr<JwtKeyCache> key_cache;  // jwks_url only
  std::vector<std::string> default_algorithms;
  std::optional<std::vector<std::string>> algorithms;
  std::optional<std::string> issuer, audience;
  std::uint64_t leeway = 0;
  // basic
  std::string realm;
  std::map<std::string, BasicUser> users;
  std::shared_ptr<BasicVerifyCache> verified = std::make_shared<BasicVerifyCache>();
  // session
  std::string key_name;
};

struct RouteAuth {
  std::vector<AuthProvider> providers;
  bool anonymous = false;
};

struct Outcome {
  enum class Kind : std::uint8_t { authenticated, refused, not_presented } kind = Kind::not_presented;
  std::string principal;  // authenticated only

  [[nodiscard]] static Outcome refused() { return {Kind::refused, {}}; }
  [[nodiscard]] static Outcome not_presented() { return {Kind::not_presented, {}}; }
  [[nodiscard]] static Outcome found(std::string p) { return {Kind::authenticated, std::move(p)}; }
};

// The bearer token of the first authorization header, or nothing.
[[nodiscard]] std::optional<std::string> read_authorization(const Headers& headers);

// One provider's answer, for every kind but a key-set jwt provider whose
// key is not in its cache (see jwt.h): that one answers refused here, and
// the pipeline uses the search below, which can wait for the fetch.
[[nodiscard]] Outcome resolve_principal(const AuthProvider& provider, const Headers& headers,
                                        std::optional<std::string_view> session_text);

// The 401 answer with one WWW-Authenticate header per challenge, in order.
[[nodiscard]] HttpResponse unauthenticated(const std::vector<std::string>& challenges);

// The byte the two hex digits at `pos` write, or nothing.
[[nodiscard]] std::optional<std::uint8_t> decode_hex_step(std::string_view hex, std::size_t pos);

// The search over a route's providers, in order: the first authenticated
// outcome gives the principal; a refused one is remembered (and, from an
// apikey or basic provider, marked as a failed sign-in); after the last,
// a caller who presented nothing passes when the route allows anonymous
// callers. It can stop at a key-set jwt provider that needs its key set
// fetched and go on once the fetch is over.
struct PrincipalSearch {
  enum class End : std::uint8_t { found, anonymous, unauthenticated, fetch } end = End::anonymous;
  std::size_t next = 0;  // the provider asked next
  bool refused = false;
  bool failed_sign_in = false;
  bool fetched = false;  // the provider at `next` has had its fetch
  std::string principal;  // found
};
// Runs the search from `next` until it ends or needs a fetch.
void continue_search(PrincipalSearch& s, const RouteAuth& auth, const Headers& headers,
                     std::optional<std::string_view> session_text);

// Milliseconds since the Unix epoch.
[[nodiscard]] std::int64_t unix_now_ms();

}  // namespace tessaran
