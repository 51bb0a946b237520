// The jwt provider: algorithm choice by key, the claims at the leeway
// boundaries, issuer and audience, the principal text, and the key-set
// cache's kid lookups and fetch rule.
#include "signin/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "edge/jws.h"
#include "signin/key_set.h"

namespace tessaran {
namespace {

using Json = nlohmann::json;
constexpr std::int64_t kNow = 1'800'000'000;

const Json& vectors() {
  static const Json v = [] {
    std::ifstream in(std::string(TESSARAN_SIGNIN_TEST_DATA) + "/jose_vectors.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
  }();
  return v;
}

std::string hs_token(const std::string& secret, const Json& header, const Json& claims, const EVP_MD* md = EVP_sha256()) {
  std::string input = base64url(header.dump()) + "." + base64url(claims.dump());
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(md, secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &n);
  return input + "." + base64url(std::string(reinterpret_cast<char*>(mac), n));
}

AuthProvider secret_provider(const std::string& secret) {
  AuthProvider p;
  p.kind = AuthProvider::Kind::jwt;
  p.key_kind = JwtKeyKind::secret;
  p.key = hmac_key(secret);
  return p;
}

AuthProvider pem_provider(const std::string& key_name) {
  AuthProvider p;
  p.kind = AuthProvider::Kind::jwt;
  p.key = read_public_key_pem(vectors()["keys"][key_name]["pem"].get<std::string>());
  p.key_kind = JwtKeyKind::rsa;
  return p;
}

Outcome::Kind verdict(const AuthProvider& p, const std::string& token, std::int64_t now = kNow) {
  JwtStep s = verify_token(p, token, now, false, now * 1000);
  EXPECT_FALSE(s.needs_fetch);
  return s.outcome.kind;
}

using K = Outcome::Kind;
const Json kHs256 = {{"alg", "HS256"}, {"typ", "JWT"}};

TEST(Jwt, ClaimsAtTheLeewayBoundaries) {
  AuthProvider p = secret_provider("s");
  AuthProvider lenient = secret_provider("s");
  lenient.leeway = 5;
  struct Case {
    const char* what;
    const AuthProvider* p;
    Json claims;
    K kind;
  };
  const std::vector<Case> cases = {
      {"exp now", &p, {{"exp", kNow}}, K::authenticated},
      {"exp a second ago", &p, {{"exp", kNow - 1}}, K::refused},
      {"exp leeway ago", &lenient, {{"exp", kNow - 5}}, K::authenticated},
      {"exp past the leeway", &lenient, {{"exp", kNow - 6}}, K::refused},
      {"no exp", &p, Json::object(), K::refused},
      {"exp as text", &p, {{"exp", std::to_string(kNow + 10)}}, K::refused},
      {"exp negative", &p, {{"exp", -1}}, K::refused},
      {"exp fractional", &p, {{"exp", kNow + 0.5}}, K::refused},
      {"exp whole float", &p, {{"exp", static_cast<double>(kNow + 10)}}, K::authenticated},
      {"nbf now", &p, {{"exp", kNow + 10}, {"nbf", kNow}}, K::authenticated},
      {"nbf a second ahead", &p, {{"exp", kNow + 10}, {"nbf", kNow + 1}}, K::refused},
      {"nbf within leeway", &lenient, {{"exp", kNow + 10}, {"nbf", kNow + 5}}, K::authenticated},
      {"nbf past leeway", &lenient, {{"exp", kNow + 10}, {"nbf", kNow + 6}}, K::refused},
      {"nbf not a number is not looked at", &p, {{"exp", kNow + 10}, {"nbf", "later"}}, K::authenticated},
      {"aud without configured audience", &p, {{"exp", kNow + 10}, {"aud", 17}}, K::authenticated},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(*c.p, hs_token("s", kHs256, c.claims)), c.kind) << c.what;
}

TEST(Jwt, IssuerAndAudience) {
  AuthProvider p = secret_provider("s");
  p.issuer = "me";
  p.audience = "api";
  const Json base = {{"exp", kNow + 10}, {"iss", "me"}};
  const std::vector<std::pair<Json, K>> cases = {
      {{{"aud", "api"}}, K::authenticated},         {{{"aud", Json::array({"x", "api"})}}, K::authenticated},
      {{{"aud", "API"}}, K::refused},               {{{"aud", Json::array({"x"})}}, K::refused},
      {Json::object(), K::refused},                 {{{"aud", "api"}, {"iss", "you"}}, K::refused},
      {{{"aud", "api"}, {"iss", nullptr}}, K::refused},
  };
  for (const auto& [extra, kind] : cases) {
    Json claims = base;
    claims.update(extra);
    EXPECT_EQ(verdict(p, hs_token("s", kHs256, claims)), kind) << claims.dump();
  }
}

TEST(Jwt, AlgorithmsComeFromTheKey) {
  const std::string rsa_pem = vectors()["keys"]["rsa"]["pem"].get<std::string>();
  AuthProvider rsa = pem_provider("rsa");
  // The PyJWT tokens carry exp in 2100.
  EXPECT_EQ(verdict(rsa, vectors()["tokens"]["RS256"].get<std::string>()), K::authenticated);
  EXPECT_EQ(verdict(rsa, vectors()["tokens"]["PS512"].get<std::string>()), K::authenticated);
  // Algorithm confusion: HS256 keyed with the RSA key's PEM text.
  EXPECT_EQ(verdict(rsa, vectors()["tokens"]["HS256_with_rsa_pem"].get<std::string>()), K::refused);
  EXPECT_EQ(verdict(rsa, hs_token(rsa_pem, kHs256, {{"exp", kNow + 10}})), K::refused);
  // alg none, an empty signature and an unknown algorithm.
  EXPECT_EQ(verdict(rsa, vectors()["tokens"]["none"].get<std::string>()), K::refused);
  EXPECT_EQ(verdict(secret_provider("s"), vectors()["tokens"]["none"].get<std::string>()), K::refused);
  // The provider's own list narrows the key's algorithms.
  AuthProvider only512 = pem_provider("rsa");
  only512.algorithms = std::vector<std::string>{"RS512"};
  EXPECT_EQ(verdict(only512, vectors()["tokens"]["RS256"].get<std::string>()), K::refused);
  EXPECT_EQ(verdict(only512, vectors()["tokens"]["RS512"].get<std::string>()), K::authenticated);
  AuthProvider none_allowed = secret_provider("s");
  none_allowed.algorithms = std::vector<std::string>{};
  EXPECT_EQ(verdict(none_allowed, hs_token("s", kHs256, {{"exp", kNow}})), K::refused);
  // A header alg of another hash than the signature's.
  EXPECT_EQ(verdict(secret_provider("s"), hs_token("s", {{"alg", "HS384"}}, {{"exp", kNow}})), K::refused);
  EXPECT_EQ(verdict(secret_provider("s"), hs_token("s", {{"alg", "HS384"}}, {{"exp", kNow}}, EVP_sha384())),
            K::authenticated);
  // An EC provider with an EdDSA token.
  AuthProvider ec = pem_provider("p256");
  EXPECT_EQ(verdict(ec, vectors()["tokens"]["ES256"].get<std::string>()), K::authenticated);
  EXPECT_EQ(verdict(ec, vectors()["tokens"]["EdDSA"].get<std::string>()), K::refused);
}

TEST(Jwt, MalformedTokens) {
  AuthProvider p = secret_provider("s");
  std::string good = hs_token("s", kHs256, {{"exp", kNow}});
  std::string body = good.substr(good.find('.') + 1);
  const std::vector<std::string> cases = {
      "", "abc", "a.b", good + ".x", good + "=", "!!." + body, base64url("[1]") + "." + body,
      hs_token("s", kHs256, Json::array({1})), hs_token("s", {{"alg", 5}}, {{"exp", kNow}}),
      hs_token("s", {{"typ", "JWT"}}, {{"exp", kNow}})};
  for (const auto& t : cases) EXPECT_EQ(verdict(p, t), K::refused) << t;
}

TEST(Jwt, PrincipalHoldsEveryClaimInNameOrder) {
  JwtStep s = verify_token(pem_provider("ed25519"), vectors()["tokens"]["EdDSA"].get<std::string>(), kNow, false, 0);
  ASSERT_EQ(s.outcome.kind, K::authenticated);
  EXPECT_EQ(s.outcome.principal, R"({"exp":4102444800,"nested":{"a":null,"z":1},"role":["a","b"],"sub":"u1"})");
  Headers h{{"authorization", "Bearer    "}};
  EXPECT_EQ(verify_jwt(secret_provider("s"), h, kNow, false).outcome.kind, K::not_presented);
}

TEST(Jwt, AcceptedTokensAreCheckedAgainOnEveryUse) {
  AuthProvider p = secret_provider("s");
  const std::string t = hs_token("s", kHs256, {{"exp", kNow + 10}, {"nbf", kNow - 10}, {"sub", "a"}});
  JwtStep first = verify_token(p, t, kNow, false, 0);
  ASSERT_EQ(first.outcome.kind, K::authenticated);
  EXPECT_EQ(verify_token(p, t, kNow, false, 0).outcome.principal, first.outcome.principal);
  auto with = [&](auto change) {
    AuthProvider q = p;  // shares the key: the cache must still tell the settings apart
    change(q);
    return q;
  };
  struct Case {
    const char* what;
    AuthProvider provider;
    std::int64_t now;
    K kind;
  };
  const std::vector<Case> cases = {
      {"at exp", p, kNow + 10, K::authenticated},
      {"past exp", p, kNow + 11, K::refused},
      {"clock stepped back before nbf", p, kNow - 11, K::refused},
      {"a copy with leeway, within it", with([](AuthProvider& q) { q.leeway = 5; }), kNow + 15, K::authenticated},
      {"a copy with leeway, past it", with([](AuthProvider& q) { q.leeway = 5; }), kNow + 16, K::refused},
      {"issuer required", with([](AuthProvider& q) { q.issuer = "me"; }), kNow, K::refused},
      {"audience required", with([](AuthProvider& q) { q.audience = "api"; }), kNow, K::refused},
      {"algorithms narrowed", with([](AuthProvider& q) { q.algorithms = std::vector<std::string>{"HS512"}; }), kNow,
       K::refused},
      {"another secret", secret_provider("t"), kNow, K::refused},
      {"the same secret in a new key", secret_provider("s"), kNow, K::authenticated},
      {"the first provider again", p, kNow, K::authenticated},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(c.provider, t, c.now), c.kind) << c.what;
    EXPECT_EQ(verdict(c.provider, t, c.now), c.kind) << c.what << ", asked twice";
  }
  std::string forged = t;
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  EXPECT_EQ(verdict(p, forged), K::refused);
}

TEST(Jwt, AcceptedTokenCacheIsBounded) {
  AuthProvider p = secret_provider("s");
  for (std::size_t i = 0; i < kMaxAcceptedTokens + 10; ++i) {
    ASSERT_EQ(verdict(p, hs_token("s", kHs256, {{"exp", kNow + 10}, {"i", i}})), K::authenticated);
    ASSERT_LE(accepted_token_count(), kMaxAcceptedTokens);
  }
  std::size_t before = accepted_token_count();
  const std::string big = hs_token("s", kHs256, {{"exp", kNow + 10}, {"pad", std::string(kMaxCachedTokenBytes, 'x')}});
  EXPECT_EQ(verdict(p, big), K::authenticated);
  EXPECT_EQ(verdict(p, big), K::authenticated);
  EXPECT_EQ(accepted_token_count(), before);
}

AuthProvider key_set_provider() {
  AuthProvider p;
  p.kind = AuthProvider::Kind::jwt;
  p.key_kind = JwtKeyKind::jwks_url;
  p.jwks_url = "http://127.0.0.1:1/keys";
  p.key_cache = std::make_shared<JwtKeyCache>();
  return p;
}

TEST(KeySet, KidLookupAndTheFetchRule) {
  AuthProvider p = key_set_provider();
  const std::string rs256 = vectors()["tokens"]["RS256"].get<std::string>();  // kid k-RS256
  const std::int64_t ms = kNow * 1000;
  // No kid: refused, no fetch.
  JwtStep s = verify_token(p, hs_token("s", kHs256, {{"exp", kNow}}), kNow, false, ms);
  EXPECT_FALSE(s.needs_fetch);
  EXPECT_EQ(s.outcome.kind, K::refused);
  // Unknown kid, nothing fetched yet: fetch; after the fetch: refused.
  EXPECT_TRUE(verify_token(p, rs256, kNow, false, ms).needs_fetch);
  EXPECT_EQ(verify_token(p, rs256, kNow, true, ms).outcome.kind, K::refused);
  // A failed fetch stamps the time and keeps the keys; a second miss within
  // 60 s is refused without a fetch, one 60 s later fetches.
  finish_key_set_fetch(*p.key_cache, p.jwks_url, std::unexpected(std::string("boom")), ms);
  s = verify_token(p, rs256, kNow, false, ms + 59'999);
  EXPECT_FALSE(s.needs_fetch);
  EXPECT_EQ(s.outcome.kind, K::refused);
  EXPECT_TRUE(verify_token(p, rs256, kNow, false, ms + 60'000).needs_fetch);
  // A key set with the kid: found, with its one algorithm.
  Json jwk = vectors()["keys"]["rsa"]["jwk"];
  jwk["kid"] = "k-RS256";
  auto set = parse_key_set(Json{{"keys", Json::array({jwk})}}.dump());
  ASSERT_TRUE(set);
  finish_key_set_fetch(*p.key_cache, p.jwks_url, std::move(set), ms);
  EXPECT_EQ(verify_token(p, rs256, kNow, false, ms).outcome.kind, K::authenticated);
  // Known kids keep working from the cache, long after the fetch.
  EXPECT_EQ(verify_token(p, rs256, kNow, false, ms + 3'600'000).outcome.kind, K::authenticated);
  // The entry's algorithm is the only candidate: PS256 with the same RSA key is refused.
  std::string ps256 = vectors()["tokens"]["PS256"].get<std::string>();
  jwk["kid"] = "k-PS256";
  finish_key_set_fetch(*p.key_cache, p.jwks_url, parse_key_set(Json{{"keys", Json::array({jwk})}}.dump()), ms);
  EXPECT_EQ(verify_token(p, ps256, kNow, false, ms).outcome.kind, K::refused);
  // The swap replaced the map: the old kid is gone, also for a token
  // accepted before it.
  EXPECT_EQ(verify_token(p, rs256, kNow, true, ms).outcome.kind, K::refused);
  jwk["kid"] = "k-RS256";
  finish_key_set_fetch(*p.key_cache, p.jwks_url, parse_key_set(Json{{"keys", Json::array({jwk})}}.dump()), ms);
  EXPECT_EQ(verify_token(p, rs256, kNow, true, ms).outcome.kind, K::authenticated);
  // A failed fetch keeps the keys, and the tokens they accepted.
  finish_key_set_fetch(*p.key_cache, p.jwks_url, std::unexpected(std::string("boom")), ms + 60'000);
  EXPECT_EQ(verify_token(p, rs256, kNow, true, ms).outcome.kind, K::authenticated);
}

TEST(KeySet, Parsing) {
  Json ec = vectors()["keys"]["p256"]["jwk"];
  ec["kid"] = "e";
  Json rsa = vectors()["keys"]["rsa"]["jwk"];
  Json ed = vectors()["keys"]["ed25519"]["jwk"];
  ed["kid"] = "d";
  Json oct = vectors()["keys"]["secret"]["jwk"];
  oct["kid"] = "o";
  Json rsa_ps = rsa;
  rsa_ps["kid"] = "r";
  rsa_ps["alg"] = "PS384";
  Json rsa_odd = rsa;
  rsa_odd["kid"] = "q";
  rsa_odd["alg"] = "RSA-OAEP";
  Json bad = {{"kid", "bad"}, {"kty", "EC"}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}};
  Json dup1 = oct, dup2 = ec;
  dup1["kid"] = dup2["kid"] = "dup";
  auto set = parse_key_set(Json{{"keys", Json::array({ec, rsa, ed, oct, rsa_ps, rsa_odd, bad, 7, dup1, dup2})}}.dump());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->size(), 6u);  // e d o r q dup; the kid-less RSA key and the bad one are left out
  EXPECT_EQ(set->at("e").alg, JwsAlg::ES256);
  EXPECT_EQ(set->at("d").alg, JwsAlg::EdDSA);
  EXPECT_EQ(set->at("o").alg, JwsAlg::HS256);
  EXPECT_EQ(set->at("r").alg, JwsAlg::PS384);
  EXPECT_EQ(set->at("q").alg, JwsAlg::RS256);
  EXPECT_EQ(set->at("dup").key.kind, VerifyKey::Kind::ec);  // the later one counts
  EXPECT_EQ(set->count("bad"), 0u);
  for (const char* body : {"<html>500</html>", "{}", R"({"keys": {}})", "[]", ""})
    EXPECT_FALSE(parse_key_set(body)) << body;
  EXPECT_TRUE(parse_key_set(R"({"keys": []})"));
}

TEST(KeySet, JwkWithoutAlgOfTypeEcVerifiesEs256Only) {
  AuthProvider p = key_set_provider();
  Json ec = vectors()["keys"]["p256"]["jwk"];
  ec["kid"] = "k-ES256";
  finish_key_set_fetch(*p.key_cache, p.jwks_url, parse_key_set(Json{{"keys", Json::array({ec})}}.dump()), 0);
  EXPECT_EQ(verify_token(p, vectors()["tokens"]["ES256"].get<std::string>(), kNow, true, 0).outcome.kind,
            K::authenticated);
  // The same kid announced with ES384 in the token header is refused.
  std::string t = vectors()["tokens"]["ES256"].get<std::string>();
  std::string header = base64url(Json{{"alg", "ES384"}, {"kid", "k-ES256"}}.dump());
  EXPECT_EQ(verify_token(p, header + t.substr(t.find('.')), kNow, true, 0).outcome.kind, K::refused);
}

}  // namespace
}  // namespace tessaran
