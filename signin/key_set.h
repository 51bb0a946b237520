// Key sets of jwt providers: reading a JSON Web Key Set into kid → (key,
// algorithm), and fetching a provider's set on the worker's own HTTP client
// without holding the worker: the request that needs it waits parked while
// the worker serves others. A fetch is bounded by 5 s, takes at most 1 MiB,
// follows no redirects and speaks only http and https; concurrent misses on
// one worker share one fetch.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "signin/jwt.h"

namespace tessaran {

inline constexpr double kKeySetTimeout = 5.0;              // seconds
inline constexpr std::uint64_t kKeySetBodyLimit = 1 << 20;  // bytes

// The usable keys of a key-set text: keys without "kid" or that make no
// verification key are left out; of two with one kid the later counts.
// A text that is no key set (no "keys" list) is an error.
[[nodiscard]] std::expected<KeySet, std::string> parse_key_set(std::string_view body);

// The end of a fetch, under the cache's lock: the fetch time becomes
// `now_ms` either way; a key set replaces the keys, an error is reported on
// standard error as "tessaran-server: JWKS <url>: <error>" and the old keys stay.
void finish_key_set_fetch(JwtKeyCache& cache, const std::string& url, std::expected<KeySet, std::string> got,
                          std::int64_t now_ms);

// Starts the provider's fetch on this worker, or joins the one running
// here; `done` is called on this thread once it is over (never before this
// returns). False when this thread has no loop to fetch on.
[[nodiscard]] bool fetch_key_set(const AuthProvider& p, std::function<void()> done);

}  // namespace tessaran
