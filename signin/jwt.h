// The jwt provider: a bearer token verified with the provider's key, or
// with a key from its key set (JwtKeyCache, filled by key_set.h), and its
// claims checked; the claims object becomes the Principal. Every problem
// is the outcome refused, without a message.
#pragma once

#include <atomic>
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
  const std::uint64_t id = next_key_id();
  // Moves (under mu) with every swap of `keys`; read without the lock by
  // the accepted-token cache, whose entries of an older generation are
  // never used.
  std::atomic<std::uint64_t> generation{0};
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
// The same for a token already read from the request. A token this thread
// accepted before for the same key (or key-set generation), algorithms,
// issuer and audience is not verified again: only its exp and nbf are
// checked against `now` with the provider's leeway, as a first check would.
[[nodiscard]] JwtStep verify_token(const AuthProvider& p, std::string_view token, std::int64_t now, bool fetched,
                                   std::int64_t now_ms);
// The whole verification, without the accepted-token cache.
[[nodiscard]] JwtStep verify_token_fresh(const AuthProvider& p, std::string_view token, std::int64_t now,
                                         bool fetched, std::int64_t now_ms);

// The accepted-token cache of this thread: at most kMaxAcceptedTokens
// entries (it is emptied when full), tokens of at most kMaxCachedTokenBytes.
inline constexpr std::size_t kMaxAcceptedTokens = 1024;
inline constexpr std::size_t kMaxCachedTokenBytes = 4096;
[[nodiscard]] std::size_t accepted_token_count();

}  // namespace tessaran
