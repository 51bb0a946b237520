// The jwt provider: a bearer token verified with the provider's key, or
// with a key from its key set (JwtKeyCache, filled by key_set.h), and its
// claims checked; the claims object becomes the Principal. Every problem
// is the outcome refused, without a message.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "signin/jose.h"
#include "signin/principal.h"

namespace tessaran {

struct KeySetEntry {
  VerifyKey key;
  JwsAlg alg = JwsAlg::HS256;
};
using KeySet = std::map<std::string, KeySetEntry, std::less<>>;

// One key-set provider's keys by kid, shared by all workers behind one
// mutex that is never held while fetching.
struct JwtKeyCache {
  static constexpr std::int64_t kRefetchMs = 60'000;
  std::mutex mu;
  KeySet keys;
  std::optional<std::int64_t> last_fetch_ms;  // when the last fetch finished
};

struct JwtStep {
  Outcome outcome;
  // A key-set provider met an unknown kid and may fetch now: fetch, then
  // ask again with `fetched` set.
  bool needs_fetch = false;
};

// The jwt branch of resolve_principal at `now` (Unix seconds). With
// `fetched`, a kid still unknown is refused without asking for a fetch.
[[nodiscard]] JwtStep verify_jwt(const AuthProvider& p, const Headers& headers, std::int64_t now, bool fetched);
// The same for a token already read from the request.
[[nodiscard]] JwtStep verify_token(const AuthProvider& p, std::string_view token, std::int64_t now, bool fetched,
                                   std::int64_t now_ms);

}  // namespace tessaran
