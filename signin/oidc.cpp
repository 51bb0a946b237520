// The client record, random tokens, the state token and cookie, the
// authorization URL, and the worker's outbound calls.
#include "signin/oidc.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/random.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "app/http_client.h"
#include "edge/errors.h"
#include "edge/jws.h"
#include "edge/serve.h"
#include "signin/jose.h"
#include "signin/oidc_id_token.h"
#include "signin/revocations.h"
#include "signin/session_json.h"
#include "signin/sign_in_gate.h"
#include "signin/sign_in_paths.h"
#include "vm/text.h"

namespace tessaran {

namespace {

constexpr std::string_view kStateHeader = R"({"typ":"JWT","alg":"HS256"})";

// Tokens of sign-in calls stay clear of the script futures' and the key
// sets' ones.
std::uint64_t next_call_token() {
  static thread_local std::uint64_t n = 0;
  return (std::uint64_t{3} << 61) + ++n;
}

std::string_view body_view(const std::vector<std::uint8_t>& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

// "scheme://authority/rest" with the authority replaced.
std::string replace_authority(std::string_view url, std::string_view authority) {
  std::size_t s = url.find("://");
  std::string_view rest = s == std::string_view::npos ? url : url.substr(s + 3);
  std::size_t slash = rest.find('/');
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  return "https://" + std::string(authority) + std::string(path);
}

// The client's text without the script module's prefix.
std::string call_error(const std::string& error) {
  if (error.find("larger than") != std::string::npos)
    return "the answer's body is larger than " + std::to_string(kOidcBodyLimit) + " bytes";
  return error.compare(0, 7, "_http: ") == 0 ? error.substr(7) : error;
}

}  // namespace

Outbound worker_outbound() {
  return [](OutboundRequest req, std::function<void(OutboundResult)> done) {
    auto refuse = [&](std::string why) {
      if (auto* io = current_worker_io())
        boost::asio::post(*io, [done = std::move(done), why = std::move(why)] { done(std::unexpected(why)); });
      else
        done(std::unexpected(std::move(why)));  // no loop to come back on: now rather than never
    };
    // Only https, whatever the settings say: the calls carry the client secret.
    if (!ascii_iequals(std::string_view(req.url).substr(0, 8), "https://"))
      return refuse("only https URLs are called");
    auto client = HttpClient::thread_client();
    if (!client) return refuse(client.error());
    HttpCall call;
    call.method = std::move(req.method);
    call.url = std::move(req.url);
    call.headers = std::move(req.headers);
    if (req.body) call.body = std::vector<std::uint8_t>(req.body->begin(), req.body->end());
    call.timeout = kOidcCallTimeout;
    call.body_limit = kOidcBodyLimit;
    call.token = next_call_token();
    call.on_done = [done = std::move(done)](HttpCompletion c) {
      if (c.kind != HttpCompletion::Response) return done(std::unexpected(call_error(c.error)));
      done(OutboundAnswer{c.status, std::string(body_view(c.data))});
    };
    (*client)->start(std::move(call));
  };
}

OidcProvider with_provider_host(OidcProvider p, std::string_view authority) {
  p.authorization_endpoint = replace_authority(p.authorization_endpoint, authority);
  p.token_endpoint = replace_authority(p.token_endpoint, authority);
  p.key_set_endpoint = replace_authority(p.key_set_endpoint, authority);
  p.issuers = {std::string(authority), "https://" + std::string(authority)};
  return p;
}

std::shared_ptr<const OidcClient> make_oidc_client(const OidcSettings& s, std::optional<std::string_view> test_host,
                                                   Outbound http) {
  auto c = std::make_shared<OidcClient>();
  static_cast<OidcSettings&>(*c) = s;
  if (test_host && !test_host->empty()) c->provider = with_provider_host(c->provider, *test_host);
  c->http = std::move(http);
  c->jwks = process_jwks_cache();
  return c;
}

std::shared_ptr<const OidcClient> oidc_client_for(const OidcSettings& s) {
  static std::once_flag once;
  static std::shared_ptr<const OidcClient> client;
  std::call_once(once, [&] {
    std::optional<std::string_view> host;
    if (const char* h = std::getenv(std::string(kTestProviderHostVar).c_str()); h && *h) {
      host = h;
      sign_in_log(std::string(kTestProviderHostVar) + " is set: the sign-in provider is " + h +
                  " (for tests only)");
    }
    client = make_oidc_client(s, host, worker_outbound());
  });
  return client;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  std::size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) {
      // getrandom is there since Linux 3.17; OpenSSL's generator is seeded from the same source.
      if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data() + got), static_cast<int>(bytes - got)) != 1)
        std::abort();
      got = bytes;
    }
  }
  return base64url(raw);
}

std::string pkce_challenge(std::string_view verifier) { return base64url(sha256_digest(verifier)); }

bool same_bytes(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<std::string, std::string> sign_state(std::string_view secret, const StateClaims& c) {
  for (const std::string* t : {&c.s, &c.n, &c.v, &c.r})
    if (!is_valid_utf8(*t)) return std::unexpected(std::string("a state claim is not UTF-8"));
  std::string claims = "{\"s\":" + json_string(c.s) + ",\"n\":" + json_string(c.n) + ",\"v\":" + json_string(c.v) +
                       ",\"r\":" + json_string(c.r) + ",\"exp\":" + std::to_string(c.exp) + "}";
  std::string signing = base64url(kStateHeader) + "." + base64url(claims);
  std::string mac = hmac_sign(JwsAlg::HS256, hmac_key(std::string(secret)), signing);
  if (mac.empty()) return std::unexpected(std::string("HMAC-SHA-256 failed"));
  return signing + "." + base64url(mac);
}

std::optional<StateClaims> read_state(std::string_view secret, std::string_view token, std::int64_t now_s) {
  auto jws = split_compact_jws(token);
  if (!jws) return std::nullopt;
  // The header must name HS256, once; nothing else verifies a state.
  int algs = 0;
  bool hs256 = false;
  if (!for_each_member(jws->header, [&](const std::string& k, const JsonMember& v) {
        if (k != "alg") return true;
        ++algs;
        hs256 = v.kind == JsonMember::Kind::text && v.text == "HS256";
        return true;
      }) ||
      algs != 1 || !hs256)
    return std::nullopt;
  if (!jws_verify(JwsAlg::HS256, hmac_key(std::string(secret)), jws->signing_input, jws->signature))
    return std::nullopt;
  StateClaims out;
  unsigned seen = 0;
  bool ok = for_each_member(jws->payload, [&](const std::string& k, const JsonMember& v) {
    static constexpr std::string_view kNames[] = {"s", "n", "v", "r"};
    std::string* slots[] = {&out.s, &out.n, &out.v, &out.r};
    for (int i = 0; i < 4; ++i)
      if (k == kNames[i]) {
        if (v.kind != JsonMember::Kind::text || (seen & (1u << i))) return false;
        seen |= 1u << i;
        *slots[i] = v.text;
        return true;
      }
    if (k == "exp") {
      if (v.kind != JsonMember::Kind::integer || (seen & 16u)) return false;
      seen |= 16u;
      out.exp = v.integer;
    }
    return true;
  });
  if (!ok || seen != 31u) return std::nullopt;
  if (out.exp < now_s - kStateLeewaySecs) return std::nullopt;
  return out;
}

std::optional<std::string> state_cookie(const OidcSettings& c, std::string_view value, std::uint64_t max_age) {
  std::string t = c.state_cookie_name + "=" + std::string(value) + "; Path=" + c.state_cookie_path +
                  "; HttpOnly; SameSite=Lax;" + (c.secure ? " Secure;" : "") + " Max-Age=" + std::to_string(max_age);
  for (unsigned char b : t)
    if ((b < 0x20 && b != '\t') || b == 0x7f) return std::nullopt;
  return t;
}

std::string clear_state_cookie(const OidcSettings& c) {
  // The name is a token (start-up refuses any other label) and the rest is ours.
  return state_cookie(c, "", 0).value_or(std::string());
}

std::expected<AuthorizeStart, OAuthError> authorize_redirect_at(const OidcClient& c,
                                                                 std::optional<std::string_view> requested,
                                                                 std::string_view fallback, std::int64_t now_s) {
  StateClaims claims;
  claims.s = random_token(24);
  claims.n = random_token(24);
  claims.v = random_token(48);
  std::string challenge = pkce_challenge(claims.v);
  claims.r = safe_return_path(requested, fallback);
  claims.exp = now_s + c.state_ttl_secs;
  auto token = sign_state(c.state_secret, claims);
  if (!token) return std::unexpected(OAuthError{OAuthError::Kind::SignState, token.error()});
  std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {"client_id", c.client_id},
      {"redirect_uri", c.redirect_uri},
      {"response_type", "code"},
      {"scope", c.provider.scopes},
      {"state", claims.s},
      {"nonce", claims.n},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"prompt", "select_account"},
  };
  for (const auto& [k, v] : c.provider.extra_params) pairs.emplace_back(k, v);
  std::string url = c.provider.authorization_endpoint;
  char sep = '?';
  for (const auto& [k, v] : pairs) {
    url += sep;
    url += percent_encode(k);
    url += '=';
    url += percent_encode(v);
    sep = '&';
  }
  auto cookie = state_cookie(c, *token, static_cast<std::uint64_t>(c.state_ttl_secs));
  if (!cookie)
    return std::unexpected(OAuthError{OAuthError::Kind::SignState, "the state cookie is not a valid header value"});
  return AuthorizeStart{std::move(url), std::move(*cookie)};
}

std::expected<AuthorizeStart, OAuthError> authorize_redirect(const OidcClient& c,
                                                             std::optional<std::string_view> requested,
                                                             std::string_view fallback) {
  return authorize_redirect_at(c, requested, fallback, unix_seconds());
}

void sign_in_log(std::string_view text, bool to_stdout) {
  std::string line = "tessaran-server: ";
  line.reserve(line.size() + text.size() + 1);
  for (unsigned char c : text) line += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  line += '\n';
  std::FILE* f = to_stdout ? stdout : stderr;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

}  // namespace tessaran
