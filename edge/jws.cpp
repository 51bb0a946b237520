// ES256 JWS for ACME on OpenSSL 3. Keys stay in EVP_PKEY; only the public
// coordinates ever leave as text (in the JWK).
#include "edge/jws.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "edge/tls.h"

namespace tessaran {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string bn_bytes(const BIGNUM* bn) {
  std::string out(32, '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), 32);
  return out;
}

// A JSON string of the CA's URLs and nonces: quotes, backslashes and
// control characters escaped, so no text of the CA can add a member.
std::string json_quote_plain(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string base64url(std::string_view bytes) {
  // Written into a buffer of the final size: every session cookie is sealed
  // through here.
  std::size_t whole = bytes.size() / 3, rest = bytes.size() % 3;
  std::string out(whole * 4 + (rest ? rest + 1 : 0), '\0');
  char* o = out.data();
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
    o += 4;
  }
  if (rest == 1) {
    unsigned v = at(i) << 16;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

AccountKey::AccountKey(EVP_PKEY* key) : key_(key) {
  BIGNUM* x = nullptr;
  BIGNUM* y = nullptr;
  EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_EC_PUB_X, &x);
  EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
  if (x && y)
    jwk_ = R"({"crv":"P-256","kty":"EC","x":")" + base64url(bn_bytes(x)) + R"(","y":")" + base64url(bn_bytes(y)) +
           "\"}";
  BN_free(x);
  BN_free(y);
}

AccountKey::~AccountKey() { EVP_PKEY_free(key_); }

std::expected<std::shared_ptr<AccountKey>, std::string> AccountKey::generate() {
  ERR_clear_error();
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) return std::unexpected("account key: " + openssl_error_text("key generation failed"));
  return std::shared_ptr<AccountKey>(new AccountKey(k));
}

std::expected<std::shared_ptr<AccountKey>, std::string> AccountKey::from_pkcs8(std::string_view der) {
  ERR_clear_error();
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) return std::unexpected("the account key is not PKCS#8: " + openssl_error_text("malformed"));
  EVP_PKEY* k = EVP_PKCS82PKEY(info);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!k) return std::unexpected("the account key: " + openssl_error_text("unsupported key"));
  char group[64] = {0};
  std::size_t len = 0;
  if (EVP_PKEY_get_base_id(k) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len) != 1 ||
      std::string_view(group) != "prime256v1") {
    EVP_PKEY_free(k);
    ERR_clear_error();
    return std::unexpected(std::string("the account key is not an ECDSA P-256 key"));
  }
  auto out = std::shared_ptr<AccountKey>(new AccountKey(k));
  if (out->jwk_.empty()) return std::unexpected(std::string("the account key has no public point"));
  return out;
}

std::string AccountKey::pkcs8_der() const {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key_);
  if (!info) return {};
  unsigned char* der = nullptr;
  int n = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(n));
  OPENSSL_clear_free(der, static_cast<std::size_t>(n));
  return out;
}

std::string AccountKey::thumbprint() const {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(jwk_.data()), jwk_.size(), digest);
  return base64url(std::string_view(reinterpret_cast<char*>(digest), sizeof digest));
}

std::expected<std::string, std::string> AccountKey::sign(std::string_view text) const {
  ERR_clear_error();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return std::unexpected(std::string("out of memory"));
  std::size_t siglen = 0;
  std::string der;
  bool ok = EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
            EVP_DigestSign(ctx, nullptr, &siglen, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size()) == 1;
  if (ok) {
    der.resize(siglen);
    ok = EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &siglen,
                        reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    der.resize(siglen);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) return std::unexpected("signing: " + openssl_error_text("failed"));
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) return std::unexpected("signing: " + openssl_error_text("malformed signature"));
  std::string raw = bn_bytes(ECDSA_SIG_get0_r(sig)) + bn_bytes(ECDSA_SIG_get0_s(sig));
  ECDSA_SIG_free(sig);
  return raw;
}

std::string key_authorization(const AccountKey& key, std::string_view token) {
  return std::string(token) + "." + key.thumbprint();
}

std::expected<std::string, std::string> jws_sign(const AccountKey& key, std::string_view kid,
                                                 std::string_view nonce, std::string_view url,
                                                 std::string_view payload) {
  std::string header = R"({"alg":"ES256",)";
  header += kid.empty() ? "\"jwk\":" + key.jwk_json() : "\"kid\":" + json_quote_plain(kid);
  header += ",\"nonce\":" + json_quote_plain(nonce) + ",\"url\":" + json_quote_plain(url) + "}";
  std::string prot = base64url(header);
  std::string body = base64url(payload);
  auto sig = key.sign(prot + "." + body);
  if (!sig) return std::unexpected(sig.error());
  return R"({"protected":")" + prot + R"(","payload":")" + body + R"(","signature":")" + base64url(*sig) + "\"}";
}

}  // namespace tessaran
