// The OpenID Connect client of the built-in sign-in: its record, the
// random tokens of a start, the signed state token and its cookie, the
// authorization URL, and the outbound calls to the provider. Invariant:
// the server keeps nothing between start and callback; state, nonce, PKCE
// verifier and return path travel only inside the HS256 state token, and
// every outbound call is https, bounded in time and size, follows no
// redirect and never blocks the worker.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edge/http.h"
#include "signin/sign_in_errors.h"
#include "signin/sign_in_settings.h"

namespace tessaran {

// Points every host of the provider at one local stand-in ("host:port").
// Only the test harness sets it; start-up says so on standard error.
inline constexpr std::string_view kTestProviderHostVar = "TESSARAN_TEST_OIDC_HOST";

inline constexpr double kOidcCallTimeout = 10.0;             // seconds, per call
inline constexpr std::uint64_t kOidcBodyLimit = 1 << 20;     // bytes of an answer
inline constexpr std::size_t kLoggedBodyLimit = 1024;        // bytes of a body in a log line
inline constexpr std::int64_t kStateLeewaySecs = 60;

// One outbound call and its whole answer.
struct OutboundRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};
struct OutboundAnswer {
  std::uint16_t status = 0;
  std::string body;
};
// The answer, or the client's text of why there is none.
using OutboundResult = std::expected<OutboundAnswer, std::string>;
// Sends a call; `done` runs later on the calling thread, never inside.
using Outbound = std::function<void(OutboundRequest, std::function<void(OutboundResult)>)>;

// This worker thread's own HTTP client: only https URLs, no redirects,
// kOidcCallTimeout and kOidcBodyLimit per call.
[[nodiscard]] Outbound worker_outbound();

class JwksCache;

// The client record every worker shares read-only.
struct OidcClient : OidcSettings {
  Outbound http;
  std::shared_ptr<JwksCache> jwks;  // the process-wide cache unless a test gives its own
};

// The provider with every endpoint's and issuer's host replaced by
// `authority` (paths kept, https always).
[[nodiscard]] OidcProvider with_provider_host(OidcProvider p, std::string_view authority);
// The client of these settings; `test_host` is kTestProviderHostVar's value.
[[nodiscard]] std::shared_ptr<const OidcClient> make_oidc_client(const OidcSettings& s,
                                                                 std::optional<std::string_view> test_host,
                                                                 Outbound http);
// The same from the process's environment and the worker's client; built
// once, on first use.
[[nodiscard]] std::shared_ptr<const OidcClient> oidc_client_for(const OidcSettings& s);

// `bytes` bytes of the OS random source as base64url without padding.
[[nodiscard]] std::string random_token(std::size_t bytes);
// RFC 7636 S256: base64url(SHA-256(verifier)).
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);
// Same length and same bytes, in time that does not depend on where they differ.
[[nodiscard]] bool same_bytes(std::string_view a, std::string_view b);

struct StateClaims {
  std::string s;  // state
  std::string n;  // nonce
  std::string v;  // PKCE verifier
  std::string r;  // return path
  std::int64_t exp = 0;
  bool operator==(const StateClaims&) const = default;
};

// The compact HS256 token of the claims, or the signing failure's text.
[[nodiscard]] std::expected<std::string, std::string> sign_state(std::string_view secret, const StateClaims& c);
// The claims of a token signed under `secret` with HS256, all five members
// present, and exp no more than kStateLeewaySecs before `now_s`; none otherwise.
[[nodiscard]] std::optional<StateClaims> read_state(std::string_view secret, std::string_view token,
                                                    std::int64_t now_s);

// "<name>=<value>; Path=<path>; HttpOnly; SameSite=Lax;[ Secure;] Max-Age=<n>";
// none when it would not be a header value.
[[nodiscard]] std::optional<std::string> state_cookie(const OidcSettings& c, std::string_view value,
                                                      std::uint64_t max_age);
[[nodiscard]] std::string clear_state_cookie(const OidcSettings& c);

struct AuthorizeStart {
  std::string url;
  std::string cookie;  // the state cookie's Set-Cookie value
};
[[nodiscard]] std::expected<AuthorizeStart, OAuthError> authorize_redirect_at(
    const OidcClient& c, std::optional<std::string_view> requested, std::string_view fallback, std::int64_t now_s);
[[nodiscard]] std::expected<AuthorizeStart, OAuthError> authorize_redirect(const OidcClient& c,
                                                                           std::optional<std::string_view> requested,
                                                                           std::string_view fallback);

// One line on standard error (or out), "tessaran-server: " and `text`,
// with control bytes written as spaces so a provider's text stays one line.
void sign_in_log(std::string_view text, bool to_stdout = false);

}  // namespace tessaran
