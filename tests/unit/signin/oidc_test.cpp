// The OpenID Connect client: random tokens and PKCE, the state token and
// cookie, the authorization URL, ID-token checks against RSA keys made
// here, the key-set cache's refresh rule, the claims, and the callback's
// provider side against a scripted provider.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "edge/jws.h"
#include "signin/jose.h"
#include "signin/oidc.h"
#include "signin/oidc_callback.h"
#include "signin/oidc_id_token.h"
#include "signin/sign_in_token.h"

namespace tessaran {
namespace {

using Json = nlohmann::json;
constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kMono = 5'000'000;

// An RSA key that signs RS256 tokens and gives its JWK.
struct RsaSigner {
  std::shared_ptr<EVP_PKEY> key;
  RsaSigner() : key(EVP_RSA_gen(2048), EVP_PKEY_free) {}
  Json jwk(const std::string& kid) const {
    BIGNUM *n = nullptr, *e = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    auto bytes = [](BIGNUM* b) {
      std::string s(static_cast<std::size_t>(BN_num_bytes(b)), '\0');
      BN_bn2bin(b, reinterpret_cast<unsigned char*>(s.data()));
      BN_free(b);
      return base64url(s);
    };
    return Json{{"kty", "RSA"}, {"kid", kid}, {"use", "sig"}, {"n", bytes(n)}, {"e", bytes(e)}};
  }
  std::string sign(const Json& header, const Json& claims) const {
    std::string input = base64url(header.dump()) + "." + base64url(claims.dump());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::size_t len = 0;
    EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get());
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string sig(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EVP_MD_CTX_free(ctx);
    sig.resize(len);
    return input + "." + base64url(sig);
  }
};

const RsaSigner& signer_a() {
  static const RsaSigner s;
  return s;
}
const RsaSigner& signer_b() {
  static const RsaSigner s;
  return s;
}

// A scripted provider: each call is recorded and answered at once.
struct FakeProvider {
  std::vector<OutboundRequest> calls;
  std::function<OutboundResult(const OutboundRequest&)> answer;
  [[nodiscard]] int count(std::string_view method) const {
    int n = 0;
    for (const auto& c : calls) n += c.method == method;
    return n;
  }
  Outbound outbound() {
    return [this](OutboundRequest r, std::function<void(OutboundResult)> done) {
      calls.push_back(r);
      done(answer(calls.back()));
    };
  }
};

OidcSettings settings() {
  OidcSettings s;
  s.provider = google_provider();
  s.client_id = "client-1";
  s.client_secret = "very-secret";
  s.redirect_uri = "https://site.test/auth/google/callback";
  s.state_cookie_name = "app_google_oauth";
  s.state_cookie_path = "/auth/google";
  s.state_secret = "state-secret";
  s.secure = true;
  return s;
}

std::shared_ptr<OidcClient> client(FakeProvider& p) {
  auto c = std::make_shared<OidcClient>();
  static_cast<OidcSettings&>(*c) = settings();
  c->http = p.outbound();
  c->jwks = std::make_shared<JwksCache>();
  return c;
}

Json key_set(std::initializer_list<Json> keys) { return Json{{"keys", Json(keys)}}; }

OutboundResult ok_json(const Json& j) { return OutboundAnswer{200, j.dump()}; }

Json good_claims() {
  return Json{{"iss", "https://accounts.google.com"}, {"aud", "client-1"}, {"sub", "g-42"},
              {"email", "Ann@Example.com"}, {"email_verified", true}, {"name", "Ann Example"},
              {"nonce", "the-nonce"}, {"exp", kNow + 300}, {"iat", kNow}};
}

std::string rs_token(const Json& claims, const std::string& kid = "k1", const RsaSigner& s = signer_a()) {
  return s.sign(Json{{"alg", "RS256"}, {"kid", kid}, {"typ", "JWT"}}, claims);
}

std::expected<RawClaims, std::string> verify_now(const OidcClient& c, const std::string& token,
                                                 std::int64_t now_s = kNow, std::int64_t now_ms = kMono) {
  std::optional<std::expected<RawClaims, std::string>> out;
  verify_id_token_at(c, token, now_s, now_ms, [&](std::expected<RawClaims, std::string> r) { out = std::move(r); });
  EXPECT_TRUE(out.has_value()) << "the scripted provider answers at once";
  return out ? *out : std::unexpected(std::string("no answer"));
}

TEST(OidcTokens, RandomTokensAndPkce) {
  std::string a = random_token(24), b = random_token(24), v = random_token(48);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(v.size(), 64u);
  EXPECT_NE(a, b);
  for (char c : a + v) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << c;
  // RFC 7636 appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(pkce_challenge(v).size(), 43u);
  EXPECT_TRUE(same_bytes("abc", "abc"));
  EXPECT_FALSE(same_bytes("abc", "abd"));
  EXPECT_FALSE(same_bytes("abc", "abcd"));
}

TEST(OidcState, TokenExpiryAndTampering) {
  StateClaims c{"st", "no", "ve", "/docs", kNow};
  auto token = sign_state("state-secret", c);
  ASSERT_TRUE(token);
  auto dot = token->find('.');
  EXPECT_EQ(*base64url_decode(token->substr(0, dot)), R"({"typ":"JWT","alg":"HS256"})");
  EXPECT_EQ(*base64url_decode(token->substr(dot + 1, token->rfind('.') - dot - 1)),
            R"({"s":"st","n":"no","v":"ve","r":"/docs","exp":1800000000})");
  EXPECT_EQ(read_state("state-secret", *token, kNow + 30), c);
  EXPECT_EQ(read_state("state-secret", *token, kNow + 60), c);
  EXPECT_FALSE(read_state("state-secret", *token, kNow + 61));
  EXPECT_FALSE(read_state("other-secret", *token, kNow));

  auto forged = [](const std::string& header, const std::string& claims, const std::string& secret) {
    std::string input = base64url(header) + "." + base64url(claims);
    return input + "." + base64url(hmac_sign(JwsAlg::HS256, hmac_key(secret), input));
  };
  const std::string claims = R"({"s":"st","n":"no","v":"ve","r":"/","exp":1800000000})";
  struct Case {
    const char* what;
    std::string token;
  } refused[] = {
      {"an edited claim", token->substr(0, dot + 1) + base64url(R"({"s":"xx","n":"no","v":"ve","r":"/docs","exp":1800000000})") +
                              token->substr(token->rfind('.'))},
      {"alg none", base64url(R"({"alg":"none"})") + "." + base64url(claims) + "."},
      {"alg HS512", forged(R"({"typ":"JWT","alg":"HS512"})", claims, "state-secret")},
      {"two algs", forged(R"({"alg":"HS256","alg":"none"})", claims, "state-secret")},
      {"no v", forged(R"({"alg":"HS256"})", R"({"s":"st","n":"no","r":"/","exp":1800000000})", "state-secret")},
      {"exp as text", forged(R"({"alg":"HS256"})", R"({"s":"st","n":"no","v":"ve","r":"/","exp":"1800000000"})",
                             "state-secret")},
      {"s twice", forged(R"({"alg":"HS256"})", R"({"s":"st","s":"x","n":"no","v":"ve","r":"/","exp":1800000000})",
                         "state-secret")},
      {"padded signature", *token + "="},
      {"two parts", token->substr(0, token->rfind('.'))},
  };
  for (const auto& r : refused) EXPECT_FALSE(read_state("state-secret", r.token, kNow)) << r.what;
  EXPECT_TRUE(read_state("state-secret", forged(R"({"alg":"HS256"})", claims, "state-secret"), kNow));
}

TEST(OidcStart, AuthorizationUrlAndCookie) {
  FakeProvider p;
  auto c = client(p);
  auto start = authorize_redirect_at(*c, std::nullopt, "/", kNow);
  ASSERT_TRUE(start);
  const std::string prefix = "https://accounts.google.com/o/oauth2/v2/auth?client_id=client-1&redirect_uri=https%3A%2F%2F"
                             "site.test%2Fauth%2Fgoogle%2Fcallback&response_type=code&scope=openid%20email%20profile&state=";
  ASSERT_TRUE(start->url.starts_with(prefix)) << start->url;
  EXPECT_TRUE(start->url.ends_with("&code_challenge_method=S256&prompt=select_account&access_type=online"));
  EXPECT_EQ(start->url.find("return_to"), std::string::npos);
  // The cookie's token holds what the URL shows.
  std::string cookie = start->cookie;
  ASSERT_TRUE(cookie.starts_with("app_google_oauth="));
  std::string token = cookie.substr(17, cookie.find(';') - 17);
  EXPECT_EQ(cookie.substr(cookie.find(';')), "; Path=/auth/google; HttpOnly; SameSite=Lax; Secure; Max-Age=600");
  auto st = read_state("state-secret", token, kNow);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->r, "/");
  EXPECT_EQ(st->exp, kNow + 600);
  EXPECT_EQ(st->s.size(), 32u);
  EXPECT_EQ(st->n.size(), 32u);
  EXPECT_EQ(st->v.size(), 64u);
  EXPECT_NE(start->url.find("&state=" + st->s + "&nonce=" + st->n + "&code_challenge=" + pkce_challenge(st->v) + "&"),
            std::string::npos);

  for (auto [req, want] : {std::pair<const char*, const char*>{"//evil.test", "/"}, {"/\\x", "/"}, {"/docs?a=1", "/docs?a=1"}}) {
    auto s2 = authorize_redirect_at(*c, std::string_view(req), "/", kNow);
    std::string t = s2->cookie.substr(17, s2->cookie.find(';') - 17);
    EXPECT_EQ(read_state("state-secret", t, kNow)->r, want) << req;
  }
  c->secure = false;
  EXPECT_EQ(*state_cookie(*c, "v", 600), "app_google_oauth=v; Path=/auth/google; HttpOnly; SameSite=Lax; Max-Age=600");
  EXPECT_EQ(clear_state_cookie(*c), "app_google_oauth=; Path=/auth/google; HttpOnly; SameSite=Lax; Max-Age=0");
  c->state_cookie_name = "a\nb";
  auto bad = authorize_redirect_at(*c, std::nullopt, "/", kNow);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, OAuthError::Kind::SignState);
}

TEST(OidcStart, OnlyHttpsIsCalled) {
  // No worker loop here: the refusal comes at once rather than never.
  std::optional<OutboundResult> got;
  worker_outbound()(OutboundRequest{"GET", "http://www.googleapis.com/oauth2/v3/certs", {}, std::nullopt},
                    [&](OutboundResult r) { got = std::move(r); });
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error(), "only https URLs are called");
}

TEST(OidcStart, TestProviderHost) {
  OidcProvider p = with_provider_host(google_provider(), "localhost:8443");
  EXPECT_EQ(p.authorization_endpoint, "https://localhost:8443/o/oauth2/v2/auth");
  EXPECT_EQ(p.token_endpoint, "https://localhost:8443/token");
  EXPECT_EQ(p.key_set_endpoint, "https://localhost:8443/oauth2/v3/certs");
  EXPECT_EQ(p.issuers, (std::vector<std::string>{"localhost:8443", "https://localhost:8443"}));
  auto none = make_oidc_client(settings(), std::nullopt, nullptr);
  EXPECT_EQ(none->provider.token_endpoint, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(none->provider.issuers, (std::vector<std::string>{"accounts.google.com", "https://accounts.google.com"}));
}

TEST(OidcCallback, ReadCookie) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::string> want;
  } cases[] = {
      {{"a=1; app_google_oauth=tok ; b=2"}, "tok"},
      {{"app_google_oauth="}, ""},
      {{"App_google_oauth=x"}, std::nullopt},
      {{"app_google_oauthx=1; app_google_oauth=2"}, "2"},
      {{"app_google_oauth=1; app_google_oauth=2"}, "1"},
      {{"a=1", "app_google_oauth=2"}, std::nullopt},  // only the first header
      {{"app_google_oauth=\x80"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Headers h;
    for (const auto& v : c.values) h.push_back({"cookie", v});
    EXPECT_EQ(read_cookie(h, "app_google_oauth"), c.want) << (c.values.empty() ? "" : c.values[0]);
  }
}

TEST(OidcIdToken, RefusedBeforeAnyFetch) {
  FakeProvider p;
  p.answer = [](const OutboundRequest&) { return ok_json(key_set({signer_a().jwk("k1")})); };
  auto c = client(p);
  std::string claims = base64url(good_claims().dump());
  struct Case {
    std::string token;
    std::string want;
  } cases[] = {
      {base64url(R"({"alg":"HS256","kid":"k1"})") + "." + claims + ".c2ln", "unexpected alg HS256"},
      {base64url(R"({"alg":"none","kid":"k1"})") + "." + claims + ".", "unexpected alg none"},
      {base64url(R"({"alg":"RS256"})") + "." + claims + ".c2ln", "id_token has no `kid`"},
      {"not a token", "header: "},
  };
  for (const auto& k : cases) {
    auto r = verify_now(*c, k.token);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(k.want)) << r.error();
  }
  EXPECT_TRUE(p.calls.empty());
}

TEST(OidcIdToken, SignatureAndClaims) {
  FakeProvider p;
  Json ec = {{"kty", "EC"}, {"kid", "ec"}, {"crv", "P-256"}, {"x", "f83OJ3D2xF1Bg8vub9tLe1gHMzV76e8Tus9uPHvRVEU"},
             {"y", "x_FEzRu9m36HLN_tue659LNpXW6pCyStikYjKIWI5a0"}};
  Json rs512 = signer_a().jwk("rs512");
  rs512["alg"] = "RS512";
  Json oct = {{"kty", "oct"}, {"kid", "oct"}, {"k", base64url("shared")}};
  p.answer = [&](const OutboundRequest&) { return ok_json(key_set({signer_a().jwk("k1"), ec, rs512, oct})); };
  auto c = client(p);
  auto with = [](std::function<void(Json&)> edit) {
    Json j = good_claims();
    edit(j);
    return j;
  };
  // An HS256 MAC under the RSA key's modulus, labelled RS256: never verifies.
  std::string confused = [] {
    std::string input = base64url(R"({"alg":"RS256","kid":"oct"})") + "." + base64url(good_claims().dump());
    return input + "." + base64url(hmac_sign(JwsAlg::HS256, hmac_key("shared"), input));
  }();
  struct Case {
    const char* what;
    std::string token;
    std::string want;  // empty: passes
  } cases[] = {
      {"good", rs_token(good_claims()), ""},
      {"expired 59 s ago", rs_token(with([](Json& j) { j["exp"] = kNow - 59; })), ""},
      {"expired 61 s ago", rs_token(with([](Json& j) { j["exp"] = kNow - 61; })), "ExpiredSignature"},
      {"no exp", rs_token(with([](Json& j) { j.erase("exp"); })), "missing required claim: exp"},
      {"other aud", rs_token(with([](Json& j) { j["aud"] = "client-2"; })), "InvalidAudience"},
      {"aud list", rs_token(with([](Json& j) { j["aud"] = Json::array({"x", "client-1"}); })), ""},
      {"bare issuer", rs_token(with([](Json& j) { j["iss"] = "accounts.google.com"; })), ""},
      {"other issuer", rs_token(with([](Json& j) { j["iss"] = "https://evil.test"; })), "InvalidIssuer"},
      {"other key", rs_token(good_claims(), "k1", signer_b()), "InvalidSignature"},
      {"EC key", rs_token(good_claims(), "ec"), "decoding key: "},
      {"RS512 key", rs_token(good_claims(), "rs512"), "decoding key: "},
      {"HS with a shared key", confused, "decoding key: "},
      {"sub of another type", rs_token(with([](Json& j) { j["sub"] = 42; })), "the claims do not read"},
  };
  for (const auto& k : cases) {
    auto r = verify_now(*c, k.token);
    if (k.want.empty()) EXPECT_TRUE(r) << k.what << ": " << (r ? "" : r.error());
    else {
      ASSERT_FALSE(r) << k.what;
      EXPECT_TRUE(r.error().starts_with(k.want)) << k.what << ": " << r.error();
    }
  }
  auto r = verify_now(*c, rs_token(with([](Json& j) { j["name"] = nullptr; j["oid"] = "o"; })));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->name, std::nullopt);
  EXPECT_EQ(r->sub, "g-42");
  EXPECT_EQ(r->nonce, "the-nonce");
  EXPECT_EQ(r->email_verified, "true");
  EXPECT_EQ(p.calls.size(), 1u) << "one key-set fetch serves every check within the hour";
}

TEST(OidcIdToken, KeySetCacheRefreshRule) {
  FakeProvider p;
  bool rotated = false, failing = false;
  p.answer = [&](const OutboundRequest& r) -> OutboundResult {
    EXPECT_EQ(r.url, "https://www.googleapis.com/oauth2/v3/certs");
    if (failing) return OutboundAnswer{500, "down"};
    return ok_json(rotated ? key_set({signer_a().jwk("k1"), signer_b().jwk("k2")}) : key_set({signer_a().jwk("k1")}));
  };
  auto c = client(p);
  std::string t1 = rs_token(good_claims());
  EXPECT_TRUE(verify_now(*c, t1, kNow, kMono));
  EXPECT_TRUE(verify_now(*c, t1, kNow, kMono + 3'599'999));
  EXPECT_EQ(p.calls.size(), 1u);
  EXPECT_TRUE(verify_now(*c, t1, kNow, kMono + 3'600'000));
  EXPECT_EQ(p.calls.size(), 2u) << "an hour-old set is fetched again";
  EXPECT_TRUE(verify_now(*c, t1, kNow, kMono - 10));
  EXPECT_EQ(p.calls.size(), 2u) << "a clock read before the fetch keeps the set";

  // A rotated key: one forced fetch, and the new set replaces the old.
  rotated = true;
  std::string t2 = rs_token(good_claims(), "k2", signer_b());
  EXPECT_TRUE(verify_now(*c, t2, kNow, kMono + 3'600'001));
  EXPECT_EQ(p.calls.size(), 3u);
  EXPECT_TRUE(verify_now(*c, t2, kNow, kMono + 3'600'002));
  EXPECT_EQ(p.calls.size(), 3u);

  // A kid nobody has: the one forced fetch, then refused.
  auto r = verify_now(*c, rs_token(good_claims(), "k9"), kNow, kMono + 3'600'003);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no JWK for kid k9");
  EXPECT_EQ(p.calls.size(), 4u);

  // A failing endpoint: the cache keeps what it had.
  failing = true;
  r = verify_now(*c, rs_token(good_claims(), "k9"), kNow, kMono + 3'600'004);
  EXPECT_EQ(r.error(), "refetch jwks: HTTP 500 Internal Server Error");
  EXPECT_TRUE(verify_now(*c, t2, kNow, kMono + 3'600'005));
  r = verify_now(*c, t2, kNow, kMono + 9'000'000);
  EXPECT_EQ(r.error(), "fetch jwks: HTTP 500 Internal Server Error");

  p.answer = [](const OutboundRequest&) -> OutboundResult { return OutboundAnswer{200, R"({"nokeys":[]})"}; };
  r = verify_now(*c, t2, kNow, kMono + 9'000'001);
  EXPECT_TRUE(r.error().starts_with("fetch jwks: the answer is not a key set")) << r.error();
}

TEST(OidcIdToken, IdentityFromClaims) {
  using K = OAuthError::Kind;
  struct Case {
    std::optional<std::string> verified, email, sub;
    std::optional<K> error;
    std::string subject, address;
  } cases[] = {
      {"true", " Ann@Example.COM ", "g-1", std::nullopt, "g-1", "ann@example.com"},
      {"\"true\"", "a@x.test", std::nullopt, std::nullopt, "a@x.test", "a@x.test"},
      {"\"True\"", "a@x.test", "s", K::EmailNotVerified, "", ""},
      {"false", "a@x.test", "s", K::EmailNotVerified, "", ""},
      {"1", "a@x.test", "s", K::EmailNotVerified, "", ""},
      {std::nullopt, std::nullopt, "s", K::EmailNotVerified, "", ""},
      {"true", "  ", "s", K::NoEmail, "", ""},
      {"true", std::nullopt, "s", K::NoEmail, "", ""},
      {"true", "\u00C9VE@X.TEST\u3000", std::nullopt, std::nullopt, "\u00E9ve@x.test", "\u00E9ve@x.test"},
  };
  for (const auto& c : cases) {
    RawClaims r;
    r.email_verified = c.verified;
    r.email = c.email;
    r.sub = c.sub;
    auto got = identity_from_claims(r);
    if (c.error) {
      ASSERT_FALSE(got) << c.email.value_or("-");
      EXPECT_EQ(got.error().kind, *c.error);
    } else {
      ASSERT_TRUE(got) << c.email.value_or("-");
      EXPECT_EQ(got->subject, c.subject);
      EXPECT_EQ(got->email, c.address);
    }
  }
}

// The callback against a scripted provider that sees the code exchange.
struct Flow {
  FakeProvider p;
  std::shared_ptr<OidcClient> c = client(p);
  StateClaims st{"the-state", "the-nonce", "the-verifier", "/docs", kNow + 600};
  std::function<OutboundResult(const OutboundRequest&)> token_endpoint;
  Json claims = good_claims();
  Flow() {
    token_endpoint = [this](const OutboundRequest&) { return ok_json(Json{{"id_token", rs_token(claims)}}); };
    p.answer = [this](const OutboundRequest& r) {
      return r.method == "POST" ? token_endpoint(r) : ok_json(key_set({signer_a().jwk("k1")}));
    };
  }
  Headers cookie() const { return {{"cookie", "x=1; app_google_oauth=" + *sign_state("state-secret", st)}}; }
  std::expected<SignedInIdentity, OAuthError> run(const CallbackQuery& q, const Headers& h) {
    std::optional<std::expected<SignedInIdentity, OAuthError>> out;
    provider_sign_in(*c, q, h, kNow, [&](std::expected<SignedInIdentity, OAuthError> r) { out = std::move(r); });
    EXPECT_TRUE(out.has_value());
    return out ? *out : std::unexpected(OAuthError{OAuthError::Kind::SignState, "no answer"});
  }
};

TEST(OidcCallback, ProviderSide) {
  using K = OAuthError::Kind;
  CallbackQuery good{"the-code", "the-state", std::nullopt};
  {
    Flow f;
    auto r = f.run(good, f.cookie());
    ASSERT_TRUE(r) << log_text(r.error());
    EXPECT_EQ(r->email, "ann@example.com");
    EXPECT_EQ(r->subject, "g-42");
    EXPECT_EQ(r->name, "Ann Example");
    EXPECT_EQ(r->return_path, "/docs");
    ASSERT_EQ(f.p.count("POST"), 1);
    const OutboundRequest& ex = f.p.calls[0];
    EXPECT_EQ(ex.url, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(*ex.body,
              "grant_type=authorization_code&code=the-code&redirect_uri=https%3A%2F%2Fsite.test%2Fauth%2Fgoogle%2F"
              "callback&client_id=client-1&client_secret=very-secret&code_verifier=the-verifier");
    EXPECT_EQ(ex.headers[0], (std::pair<std::string, std::string>{"content-type", "application/x-www-form-urlencoded"}));
  }
  std::string big(5000, 'x');
  struct Case {
    const char* what;
    CallbackQuery q;
    bool cookie;
    std::function<void(Flow&)> edit;
    K kind;
    std::string log;  // the log text, or its start when it ends in "*"
  } cases[] = {
      {"idp error with a cookie", {std::nullopt, std::nullopt, "access_denied"}, true, nullptr, K::IdpError,
       "idp returned error=access_denied"},
      {"empty idp error", {"c", "the-state", ""}, true, nullptr, K::IdpError, "idp returned error="},
      {"no code", {std::nullopt, "the-state", std::nullopt}, true, nullptr, K::MissingCodeOrState,
       "callback without code/state"},
      {"no cookie", good, false, nullptr, K::NoStateCookie, "no state cookie on callback"},
      {"expired state", good, true, [](Flow& f) { f.st.exp = kNow - 61; }, K::BadStateCookie,
       "state cookie failed HS256 verify or expired"},
      {"state off by one", {"the-code", "the-statf", std::nullopt}, true, nullptr, K::StateMismatch,
       "csrf state mismatch"},
      {"token endpoint 400", good, true,
       [](Flow& f) { f.token_endpoint = [](const OutboundRequest&) -> OutboundResult { return OutboundAnswer{400, R"({"error":"invalid_grant"})"}; }; },
       K::TokenExchange, R"(token exchange: 400 Bad Request {"error":"invalid_grant"})"},
      {"token endpoint 500 with a long body", good, true,
       [&](Flow& f) { f.token_endpoint = [&](const OutboundRequest&) -> OutboundResult { return OutboundAnswer{500, big}; }; },
       K::TokenExchange, "token exchange: 500 Internal Server Error " + std::string(1024, 'x') + "... (5000 bytes)"},
      {"token endpoint unreachable", good, true,
       [](Flow& f) { f.token_endpoint = [](const OutboundRequest&) -> OutboundResult { return std::unexpected(std::string("Timeout was reached (timeout)")); }; },
       K::TokenExchange, "token exchange: Timeout was reached (timeout)"},
      {"no id_token", good, true,
       [](Flow& f) { f.token_endpoint = [](const OutboundRequest&) { return ok_json(Json{{"access_token", "a"}}); }; },
       K::TokenExchange, "token exchange: decode token response: *"},
      {"wrong aud", good, true, [](Flow& f) { f.claims["aud"] = "client-2"; }, K::IdTokenVerification,
       "id_token verification: InvalidAudience"},
      {"no nonce", good, true, [](Flow& f) { f.claims.erase("nonce"); }, K::NonceMismatch, "id_token nonce mismatch"},
      {"other nonce", good, true, [](Flow& f) { f.claims["nonce"] = "x"; }, K::NonceMismatch, "id_token nonce mismatch"},
      {"not verified", good, true, [](Flow& f) { f.claims["email_verified"] = false; }, K::EmailNotVerified,
       "email_verified is false"},
      {"no email", good, true, [](Flow& f) { f.claims.erase("email"); }, K::NoEmail, "no email claim in id_token"},
  };
  for (const auto& k : cases) {
    Flow f;
    if (k.edit) k.edit(f);
    auto r = f.run(k.q, k.cookie ? f.cookie() : Headers{});
    ASSERT_FALSE(r) << k.what;
    EXPECT_EQ(r.error().kind, k.kind) << k.what;
    std::string text = log_text(r.error());
    if (k.log.ends_with("*")) EXPECT_TRUE(text.starts_with(k.log.substr(0, k.log.size() - 1))) << k.what << ": " << text;
    else EXPECT_EQ(text, k.log) << k.what;
    bool exchanged = f.p.count("POST") > 0;
    EXPECT_EQ(exchanged, k.kind >= K::TokenExchange && k.kind != K::SignState) << k.what;
  }
}

TEST(OidcCallback, Answers) {
  Flow f;
  SignInSettings s;
  s.label = "app";
  s.cookie = SignInCookieSettings{"app_session", "sign-in-secret", 3600, true};
  s.allowed = {"ann@example.com"};
  static_cast<OidcSettings&>(s.oidc) = static_cast<const OidcSettings&>(*f.c);

  testing::internal::CaptureStdout();
  HttpResponse ok = sign_in_answer(s, *f.c, SignedInIdentity{"g-42", "ann@example.com", "Ann", "/docs"}, kNow);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessaran-server: sign-in for ann@example.com\n");
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(*ok.header("location"), "/docs");
  std::vector<std::string> cookies;
  for (const auto& h : ok.headers)
    if (h.name == "set-cookie") cookies.push_back(h.value);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].starts_with("app_session="));
  EXPECT_EQ(cookies[1], clear_state_cookie(*f.c));

  testing::internal::CaptureStderr();
  HttpResponse no = sign_in_answer(s, *f.c, SignedInIdentity{"g", "<b>@x.test", std::nullopt, "/"}, kNow);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tessaran-server: sign-in denied for <b>@x.test (not on the list)\n");
  EXPECT_EQ(no.status, 200);
  EXPECT_NE(no.body.find("&lt;b&gt;@x.test is not on this site's list."), std::string::npos);
  EXPECT_EQ(*no.header("set-cookie"), clear_state_cookie(*f.c));

  // A provider's error value cannot break the log line.
  testing::internal::CaptureStderr();
  HttpResponse err = sign_in_answer(s, *f.c, std::unexpected(OAuthError{OAuthError::Kind::IdpError, "a\nb"}), kNow);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tessaran-server: sign-in failed: idp returned error=a b\n");
  EXPECT_NE(err.body.find("Login cancelled"), std::string::npos);
  EXPECT_EQ(*err.header("set-cookie"), clear_state_cookie(*f.c));

  s.cookie.name = "bad\nname";
  HttpResponse mint = sign_in_answer(s, *f.c, SignedInIdentity{"g", "ann@example.com", std::nullopt, "/"}, kNow);
  EXPECT_EQ(mint.status, 500);
  EXPECT_EQ(mint.body, "could not mint a session");
  EXPECT_EQ(mint.header("set-cookie"), nullptr);
}

TEST(OidcCallback, Query) {
  CallbackQuery q = callback_query("state=a%2Bb&code=c+d&scope=x&error=");
  EXPECT_EQ(q.state, "a+b");
  EXPECT_EQ(q.code, "c d");
  EXPECT_EQ(q.error, "");
  EXPECT_EQ(callback_query("").code, std::nullopt);
}

}  // namespace
}  // namespace tessaran
