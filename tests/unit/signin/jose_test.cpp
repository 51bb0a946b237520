// The JWS layer against RFC 7515 and RFC 8037 vectors and PyJWT's tokens for
// every algorithm: good signatures verify; other keys, changed bytes, short
// signatures, other curves and other key families do not.
#include "signin/jose.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "edge/jws.h"

namespace tessaran {
namespace {

using Json = nlohmann::json;

const Json& vectors() {
  static const Json v = [] {
    std::ifstream in(std::string(TESSARAN_SIGNIN_TEST_DATA) + "/jose_vectors.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return Json::parse(ss.str());
  }();
  return v;
}

VerifyKey pem_key(const std::string& name) {
  auto k = read_public_key_pem(vectors()["keys"][name]["pem"].get<std::string>());
  EXPECT_TRUE(k) << name;
  return k.value_or(VerifyKey{});
}

struct Split {
  std::string input, signature;
};
Split split(const std::string& token) {
  std::size_t last = token.rfind('.');
  return {token.substr(0, last), base64url_decode_strict(token.substr(last + 1)).value_or("")};
}

// The key each algorithm's PyJWT token was signed with, by name.
const std::vector<std::pair<std::string, std::string>> kSigners = {
    {"HS256", "secret"}, {"HS384", "secret"}, {"HS512", "secret"}, {"RS256", "rsa"},   {"RS384", "rsa"},
    {"RS512", "rsa"},    {"PS256", "rsa"},    {"PS384", "rsa"},    {"PS512", "rsa"},   {"ES256", "p256"},
    {"ES384", "p384"},   {"EdDSA", "ed25519"}};

VerifyKey key_named(const std::string& name, bool jwk) {
  const Json& k = vectors()["keys"][name];
  if (name == "secret" && !jwk) return hmac_key(k["secret"].get<std::string>());
  if (jwk) {
    auto key = read_jwk(k["jwk"].dump());
    EXPECT_TRUE(key) << name;
    return key.value_or(VerifyKey{});
  }
  return pem_key(name);
}

TEST(Jose, RfcVectors) {
  // RFC 7515 appendix A.1 (HS256 with a JWK oct key).
  auto hs = read_jwk(R"({"kty":"oct","k":"AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow"})");
  ASSERT_TRUE(hs);
  std::string input =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVlfQ";
  auto sig = base64url_decode_strict("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(jws_verify(JwsAlg::HS256, *hs, input, *sig));
  EXPECT_FALSE(jws_verify(JwsAlg::HS384, *hs, input, *sig));
  EXPECT_FALSE(jws_verify(JwsAlg::HS256, *hs, input + "x", *sig));
  // RFC 8037 appendix A.4 (Ed25519).
  auto ed = read_jwk(R"({"kty":"OKP","crv":"Ed25519","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})");
  ASSERT_TRUE(ed);
  EXPECT_EQ(ed->kind, VerifyKey::Kind::ed25519);
  auto edsig = base64url_decode_strict(
      "hgyY0il_MGCjP0JzlnLWG1PPOt7-09PGcvMg3AIbQR6dWbhijcNR4ki4iylGjg5BhVsPt9g7sVvpAr_MuM0KAg");
  ASSERT_TRUE(edsig);
  EXPECT_TRUE(jws_verify(JwsAlg::EdDSA, *ed, "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmc", *edsig));
  EXPECT_FALSE(jws_verify(JwsAlg::EdDSA, *ed, "eyJhbGciOiJFZERTQSJ9.RXhhbXBsZSBvZiBFZDI1NTE5IHNpZ25pbmC", *edsig));
}

TEST(Jose, PyJwtTokensVerifyWithPemAndJwk) {
  for (const auto& [alg_name, key] : kSigners) {
    auto alg = jws_alg_named(alg_name);
    ASSERT_TRUE(alg) << alg_name;
    Split t = split(vectors()["tokens"][alg_name].get<std::string>());
    for (bool jwk : {false, true}) {
      EXPECT_TRUE(jws_verify(*alg, key_named(key, jwk), t.input, t.signature)) << alg_name << " jwk=" << jwk;
    }
  }
}

TEST(Jose, RefusedSignatures) {
  const std::map<std::string, std::string> other = {
      {"secret", ""}, {"rsa", "rsa_other"}, {"p256", "p256_other"}, {"p384", "p521"}, {"ed25519", "ed25519_other"}};
  for (const auto& [alg_name, key_name] : kSigners) {
    JwsAlg alg = *jws_alg_named(alg_name);
    Split t = split(vectors()["tokens"][alg_name].get<std::string>());
    VerifyKey key = key_named(key_name, false);
    SCOPED_TRACE(alg_name);
    // Another key of the same type.
    VerifyKey wrong = key_name == "secret" ? hmac_key("another secret") : pem_key(other.at(key_name));
    EXPECT_FALSE(jws_verify(alg, wrong, t.input, t.signature));
    // A changed byte of the signed text, and of the signature at each end.
    std::string input = t.input;
    input[input.size() / 2] ^= 1;
    EXPECT_FALSE(jws_verify(alg, key, input, t.signature));
    for (std::size_t at : {std::size_t{0}, t.signature.size() - 1}) {
      std::string sig = t.signature;
      sig[at] ^= 0x01;
      EXPECT_FALSE(jws_verify(alg, key, t.input, sig));
    }
    // Short and empty signatures.
    EXPECT_FALSE(jws_verify(alg, key, t.input, t.signature.substr(0, t.signature.size() - 1)));
    EXPECT_FALSE(jws_verify(alg, key, t.input, ""));
    // Every key of another family refuses this algorithm.
    for (const char* family : {"secret", "rsa", "p256", "ed25519"}) {
      if (family == key_name || (key_name == "p384" && std::string(family) == "p256")) continue;
      EXPECT_FALSE(jws_verify(alg, key_named(family, false), t.input, t.signature)) << family;
    }
  }
}

TEST(Jose, CurvesMustFitTheAlgorithm) {
  Split es256 = split(vectors()["tokens"]["ES256"].get<std::string>());
  Split es384 = split(vectors()["tokens"]["ES384"].get<std::string>());
  EXPECT_FALSE(jws_verify(JwsAlg::ES384, pem_key("p256"), es256.input, es256.signature));
  EXPECT_FALSE(jws_verify(JwsAlg::ES256, pem_key("p384"), es384.input, es384.signature));
  EXPECT_FALSE(jws_verify(JwsAlg::ES256, pem_key("p521"), es256.input, es256.signature));
  VerifyKey p521 = pem_key("p521");
  EXPECT_EQ(p521.kind, VerifyKey::Kind::ec);
  EXPECT_EQ(p521.ec_bits, 0);
  EXPECT_EQ(pem_key("p384").ec_bits, 384);
  // DER signatures are not the JOSE form.
  EXPECT_FALSE(jws_verify(JwsAlg::ES256, pem_key("p256"), es256.input, "\x30\x44" + es256.signature.substr(2)));
}

TEST(Jose, KeyAlgorithmsAndNames) {
  EXPECT_EQ(key_algorithms(pem_key("rsa")).size(), 6u);
  EXPECT_EQ(key_algorithms(pem_key("p256")), (std::vector<JwsAlg>{JwsAlg::ES256, JwsAlg::ES384}));
  EXPECT_EQ(key_algorithms(pem_key("ed25519")), (std::vector<JwsAlg>{JwsAlg::EdDSA}));
  EXPECT_EQ(key_algorithms(hmac_key("s")), (std::vector<JwsAlg>{JwsAlg::HS256, JwsAlg::HS384, JwsAlg::HS512}));
  for (const char* bad : {"none", "hs256", "ES512", "EDDSA", ""}) EXPECT_FALSE(jws_alg_named(bad)) << bad;
  EXPECT_EQ(jws_alg_name(*jws_alg_named("PS384")), "PS384");
}

TEST(Jose, KeysThatCannotBeRead) {
  for (const char* jwk : {R"({"kty":"EC","crv":"P-521","x":"AA","y":"AA"})",
                          R"({"kty":"EC","crv":"P-256","x":"AAAA","y":"AAAA"})",
                          R"({"kty":"RSA","n":"","e":"AQAB"})", R"({"kty":"RSA","e":"AQAB"})",
                          R"({"kty":"OKP","crv":"Ed448","x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})",
                          R"({"kty":"oct"})", R"({"kty":"oct","k":"a+b"})", R"({"kty":"XYZ"})", "[]", "not json"})
    EXPECT_FALSE(read_jwk(jwk)) << jwk;
  EXPECT_FALSE(read_public_key_pem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
  EXPECT_FALSE(read_public_key_pem(""));
}

TEST(Jose, Base64UrlIsStrict) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::string()},    {"YQ", std::string("a")}, {"YWI", std::string("ab")}, {"YWJj", std::string("abc")},
      {"YQ==", std::nullopt}, {"YR", std::nullopt},     {"Y", std::nullopt},        {"YW+j", std::nullopt},
      {"YW/j", std::nullopt}, {"_-8", std::string("\xff\xef")}, {"_w", std::string("\xff")},
      {"YWJjZA", std::string("abcd")}, {"YWJjZGU", std::string("abcde")}, {"YWJjZGX", std::nullopt},
      {"YW\x80j", std::nullopt}, {std::string("YW\0j", 4), std::nullopt}, {"YWJj YQ", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(base64url_decode_strict(text), want) << text;
  // Every length and every byte value round-trips through the encoder.
  for (std::size_t n = 0; n < 80; ++n) {
    std::string bytes;
    for (std::size_t i = 0; i < n; ++i) bytes += static_cast<char>((i * 97 + n * 31) & 0xff);
    EXPECT_EQ(base64url_decode_strict(base64url(bytes)), bytes) << n;
  }
}

}  // namespace
}  // namespace tessaran
