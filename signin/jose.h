// JWS signature verification on OpenSSL: the twelve algorithms, their
// verification keys (HMAC secret, RSA, EC on P-256 or P-384, Ed25519) read
// from PEM or JWK, and strict base64url. An algorithm verifies only with a
// key of its own family (HS with a secret, RS/PS with RSA, ES256 with P-256,
// ES384 with P-384, EdDSA with Ed25519): "none" and every cross-family use
// are refused. Secret and signature comparisons take time independent of
// where the bytes differ.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct evp_pkey_st;
struct evp_mac_ctx_st;

namespace tessaran {

enum class JwsAlg : std::uint8_t { HS256, HS384, HS512, RS256, RS384, RS512, PS256, PS384, PS512, ES256, ES384, EdDSA };

// The algorithm of an exact, case-sensitive name; nothing for another name
// ("none" included).
[[nodiscard]] std::optional<JwsAlg> jws_alg_named(std::string_view name);
[[nodiscard]] std::string_view jws_alg_name(JwsAlg alg);

// An HMAC key made ready for SHA-256, -384 and -512; copied per use, never
// changed, so threads share it.
struct HmacContexts {
  evp_mac_ctx_st* ctx[3] = {nullptr, nullptr, nullptr};
  HmacContexts() = default;
  HmacContexts(const HmacContexts&) = delete;
  HmacContexts& operator=(const HmacContexts&) = delete;
  ~HmacContexts();
};

struct VerifyKey {
  enum class Kind : std::uint8_t { hmac, rsa, ec, ed25519 } kind = Kind::hmac;
  std::string secret;                 // hmac: the key bytes
  std::shared_ptr<HmacContexts> hmac;  // hmac: keyed contexts
  std::shared_ptr<evp_pkey_st> pkey;  // rsa, ec, ed25519
  int ec_bits = 0;                    // ec: 256 for P-256, 384 for P-384, 0 for another curve
  // Unique per key made (copies share it), never reused: what the
  // accepted-token cache knows a key by.
  std::uint64_t id = 0;
};

// A fresh id for a key or a key set; never 0, never given twice.
[[nodiscard]] std::uint64_t next_key_id();

// The algorithms a key's type allows, in the order of the twelve names.
[[nodiscard]] std::vector<JwsAlg> key_algorithms(const VerifyKey& key);
// The default algorithm of a key-set entry without a known "alg".
[[nodiscard]] JwsAlg default_algorithm(const VerifyKey& key);

[[nodiscard]] VerifyKey hmac_key(std::string secret);
// An RSA, EC or Ed25519 public key from PEM (SubjectPublicKeyInfo, or a
// PKCS#1 RSA public key); nothing for anything else.
[[nodiscard]] std::optional<VerifyKey> read_public_key_pem(std::string_view pem);
// A key from the members of one JWK (RFC 7517/7518/8037): kty RSA (n, e),
// EC (crv P-256 or P-384, x, y), OKP (crv Ed25519, x) or oct (k). Nothing
// when the members do not make a usable key. The text is the JWK's JSON.
[[nodiscard]] std::optional<VerifyKey> read_jwk(std::string_view jwk_json);

// Whether `signature` is a good signature of `signing_input` by `alg` with
// `key`; false also when the key's family does not fit the algorithm.
[[nodiscard]] bool jws_verify(JwsAlg alg, const VerifyKey& key, std::string_view signing_input,
                              std::string_view signature);

// The HS256/384/512 signature of `input` with an hmac key; empty for another
// algorithm or key, or when the library fails.
[[nodiscard]] std::string hmac_sign(JwsAlg alg, const VerifyKey& key, std::string_view input);

// SHA-256 of the bytes (32 bytes).
[[nodiscard]] std::string sha256_digest(std::string_view data);

// Base64url without padding (RFC 7515 section 2): nothing for "=", another
// alphabet, an impossible length or unused bits that are not zero.
[[nodiscard]] std::optional<std::string> base64url_decode_strict(std::string_view text);

// A compact JWS: exactly three parts, each strict base64url; the signing
// input is the token's first two parts as written.
struct CompactJws {
  std::string header, payload, signature;
  std::string_view signing_input;
};
[[nodiscard]] std::optional<CompactJws> split_compact_jws(std::string_view token);

}  // namespace tessaran
