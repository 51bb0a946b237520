// base64url, the account key's JWK and thumbprint, and ES256 JWS objects
// checked with OpenSSL's verifier.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "edge/jws.h"

namespace tessaran {
namespace {

TEST(Base64url, Rfc4648VectorsAndTheUrlAlphabet) {
  struct Case {
    std::string raw, enc;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"f", "Zg"},
                                         {"fo", "Zm8"},
                                         {"foo", "Zm9v"},
                                         {"foob", "Zm9vYg"},
                                         {"fooba", "Zm9vYmE"},
                                         {"foobar", "Zm9vYmFy"},
                                         {"\xfb\xff", "-_8"},
                                         {std::string("\0\0\0", 3), "AAAA"}}) {
    EXPECT_EQ(base64url(c.raw), c.enc);
    auto back = base64url_decode(c.enc);
    ASSERT_TRUE(back) << c.enc;
    EXPECT_EQ(*back, c.raw);
  }
  EXPECT_EQ(base64url_decode("Zm8="), "fo");  // padding passed over
  EXPECT_FALSE(base64url_decode("Zm+v"));     // the standard alphabet is refused
  EXPECT_FALSE(base64url_decode("Z"));
}

EVP_PKEY* pkey_of(const AccountKey& k) {
  std::string der = k.pkcs8_der();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
  PKCS8_PRIV_KEY_INFO_free(info);
  return key;
}

std::string coordinate(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, name, &bn);
  std::string out(32, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
  BN_free(bn);
  return base64url(out);
}

TEST(AccountKey, JwkNamesThePublicPointAndThumbprintHashesIt) {
  auto key = AccountKey::generate();
  ASSERT_TRUE(key) << key.error();
  EVP_PKEY* pk = pkey_of(**key);
  ASSERT_TRUE(pk);
  // RFC 7638: the required members only, in lexical order, no white space.
  EXPECT_EQ((*key)->jwk_json(), R"({"crv":"P-256","kty":"EC","x":")" + coordinate(pk, OSSL_PKEY_PARAM_EC_PUB_X) +
                                    R"(","y":")" + coordinate(pk, OSSL_PKEY_PARAM_EC_PUB_Y) + "\"}");
  EVP_PKEY_free(pk);
  unsigned char d[SHA256_DIGEST_LENGTH];
  const std::string& jwk = (*key)->jwk_json();
  SHA256(reinterpret_cast<const unsigned char*>(jwk.data()), jwk.size(), d);
  std::string thumb = base64url(std::string(reinterpret_cast<char*>(d), sizeof d));
  EXPECT_EQ((*key)->thumbprint(), thumb);
  EXPECT_EQ(thumb.size(), 43u);
  EXPECT_EQ(key_authorization(**key, "tok"), "tok." + thumb);
}

TEST(AccountKey, Pkcs8RoundTripKeepsTheKey) {
  auto key = AccountKey::generate();
  ASSERT_TRUE(key);
  auto back = AccountKey::from_pkcs8((*key)->pkcs8_der());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)->jwk_json(), (*key)->jwk_json());
  EXPECT_FALSE(AccountKey::from_pkcs8("not der"));
  // An RSA key is no ES256 account key.
  EVP_PKEY* rsa = EVP_RSA_gen(2048);
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(rsa);
  unsigned char* der = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  auto refused = AccountKey::from_pkcs8(std::string(reinterpret_cast<char*>(der), n));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the account key is not an ECDSA P-256 key");
  OPENSSL_free(der);
  PKCS8_PRIV_KEY_INFO_free(info);
  EVP_PKEY_free(rsa);
}

bool verifies(const AccountKey& k, const std::string& signing_input, const std::string& raw_sig) {
  if (raw_sig.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw_sig.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw_sig.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int n = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_PKEY* pk = pkey_of(k);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pk) == 1 &&
            EVP_DigestVerify(ctx, der, n, reinterpret_cast<const unsigned char*>(signing_input.data()),
                             signing_input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pk);
  OPENSSL_free(der);
  return ok;
}

TEST(Jws, JwkThenKidHeadersAndAVerifyingSignature) {
  auto key = AccountKey::generate();
  ASSERT_TRUE(key);
  struct Case {
    std::string kid, payload;
  };
  for (const Case& c : std::vector<Case>{{"", R"({"termsOfServiceAgreed":true})"},
                                         {"https://ca.test/acct/1", ""}}) {
    auto jws = jws_sign(**key, c.kid, "nonce-1", "https://ca.test/x", c.payload);
    ASSERT_TRUE(jws) << jws.error();
    auto j = nlohmann::json::parse(*jws);
    auto prot = nlohmann::json::parse(*base64url_decode(j["protected"].get<std::string>()));
    EXPECT_EQ(prot["alg"], "ES256");
    EXPECT_EQ(prot["nonce"], "nonce-1");
    EXPECT_EQ(prot["url"], "https://ca.test/x");
    if (c.kid.empty()) {
      EXPECT_FALSE(prot.contains("kid"));
      EXPECT_EQ(prot["jwk"].dump(), (*key)->jwk_json());
    } else {
      EXPECT_FALSE(prot.contains("jwk"));
      EXPECT_EQ(prot["kid"], c.kid);
    }
    EXPECT_EQ(*base64url_decode(j["payload"].get<std::string>()), c.payload);
    std::string input = j["protected"].get<std::string>() + "." + j["payload"].get<std::string>();
    EXPECT_TRUE(verifies(**key, input, *base64url_decode(j["signature"].get<std::string>())));
    EXPECT_FALSE(verifies(**key, input + "x", *base64url_decode(j["signature"].get<std::string>())));
  }
}

TEST(Jws, TheCasTextsCannotAddHeaderMembers) {
  auto key = AccountKey::generate();
  ASSERT_TRUE(key);
  std::string nonce = "n\",\"kid\":\"evil\\\n\x01";
  auto jws = jws_sign(**key, "", nonce, "https://ca.test/\"x", "");
  ASSERT_TRUE(jws);
  auto j = nlohmann::json::parse(*jws);
  auto prot = nlohmann::json::parse(*base64url_decode(j["protected"].get<std::string>()));
  EXPECT_EQ(prot["nonce"], nonce);
  EXPECT_EQ(prot["url"], "https://ca.test/\"x");
  EXPECT_FALSE(prot.contains("kid"));
  EXPECT_EQ(prot.size(), 4u);
}

}  // namespace
}  // namespace tessaran
