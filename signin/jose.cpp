// The JWS layer on OpenSSL 3's EVP interface. Keys are immutable once made
// and shared between threads (EVP_PKEY verification is thread-safe); every
// verification makes its own context.
#include "signin/jose.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <array>
#include <atomic>
#include <cstring>
#include <nlohmann/json.hpp>

#include "edge/jws.h"

namespace tessaran {

namespace {

// Entry i names the enum value i, because jws_alg_named and jws_alg_name cast between the index
// and JwsAlg. Reordering either list alone would make a token's "alg" pick a different algorithm:
// "RS256" sits at index 3, and JwsAlg::RS256 is 3.
constexpr std::array<std::string_view, 12> kNames = {"HS256", "HS384", "HS512", "RS256", "RS384", "RS512",
                                                     "PS256", "PS384", "PS512", "ES256", "ES384", "EdDSA"};

// Digests fetched once: OpenSSL 3 looks an implicit one (EVP_sha256())
// up in its provider store on every use, which costs more than hashing a
// token.
struct Digests {
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_MD* sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
  EVP_MD* sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
};
// The static is built once on first use, even when threads race to it. Nothing frees its handles,
// so callers keep the pointers without taking a reference.
const Digests& digests() {
  static const Digests d;
  return d;
}

const EVP_MD* digest_of(JwsAlg alg) {
  switch (alg) {
    case JwsAlg::HS256: case JwsAlg::RS256: case JwsAlg::PS256: case JwsAlg::ES256: return digests().sha256;
    case JwsAlg::HS384: case JwsAlg::RS384: case JwsAlg::PS384: case JwsAlg::ES384: return digests().sha384;
    case JwsAlg::HS512: case JwsAlg::RS512: case JwsAlg::PS512: return digests().sha512;
    // Ed25519 hashes as part of the signature scheme itself, so OpenSSL must be given no digest
    // for it; null is the real answer here, not an error.
    case JwsAlg::EdDSA: return nullptr;
  }
  return nullptr;
}

// The slot order has to match the digest names in hmac_key. Whatever is not HS256 or HS384 lands
// on slot 2, so a caller must rule out the non-HMAC algorithms first, as hmac_sign does.
std::size_t hmac_slot(JwsAlg alg) { return alg == JwsAlg::HS256 ? 0 : alg == JwsAlg::HS384 ? 1 : 2; }

std::shared_ptr<evp_pkey_st> own(EVP_PKEY* k) {
  return std::shared_ptr<evp_pkey_st>(k, [](EVP_PKEY* p) { EVP_PKEY_free(p); });
}

// The kind of a decoded public key; nothing for another type.
std::optional<VerifyKey> classify(EVP_PKEY* raw) {
  if (!raw) return std::nullopt;
  VerifyKey k;
  k.id = next_key_id();
  // Ownership is taken before the type is looked at, so a key of an unsupported type is freed with
  // k when the default case returns.
  k.pkey = own(raw);
  switch (EVP_PKEY_get_base_id(raw)) {
    case EVP_PKEY_RSA: k.kind = VerifyKey::Kind::rsa; return k;
    case EVP_PKEY_ED25519: k.kind = VerifyKey::Kind::ed25519; return k;
    case EVP_PKEY_EC: {
      k.kind = VerifyKey::Kind::ec;
      char group[64] = {};
      std::size_t len = 0;
      if (EVP_PKEY_get_utf8_string_param(raw, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &len)) {
        std::string_view g(group, len);
        // Each curve is accepted under its OpenSSL name and its NIST name. A curve outside these
        // two leaves ec_bits at 0, which verify_ecdsa matches with no algorithm.
        if (g == "prime256v1" || g == "P-256") k.ec_bits = 256;
        else if (g == "secp384r1" || g == "P-384") k.ec_bits = 384;
      }
      return k;
    }
    default: return std::nullopt;
  }
}

// A padding of 0 means the key is not RSA and skips the padding setup; md is null for Ed25519. The
// caller must already have matched the key's kind to the algorithm.
bool verify_with_pkey(const VerifyKey& key, const EVP_MD* md, int padding, std::string_view input,
                      std::string_view sig) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return false;
  EVP_PKEY_CTX* pctx = nullptr;
  // pctx belongs to ctx and goes away with it, so it is not freed separately.
  bool ok = EVP_DigestVerifyInit(ctx, &pctx, md, nullptr, key.pkey.get()) == 1;
  if (ok && padding) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, padding) == 1;
    // PSS in JWS fixes the salt to the digest's length (32 bytes for PS256) and uses the same
    // digest in MGF1. Setting both makes a signature with other parameters fail instead of letting
    // OpenSSL detect the salt length.
    if (ok && padding == RSA_PKCS1_PSS_PADDING)
      ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) == 1;
  }
  // The one-shot call serves every key type, since Ed25519 does not support separate update and
  // final steps. The result is compared with 1 because an error can be negative, which would
  // convert to true.
  ok = ok && EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                              reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

// ES256/ES384 signatures are R||S of the curve's size; OpenSSL wants DER.
bool verify_ecdsa(const VerifyKey& key, JwsAlg alg, std::string_view input, std::string_view sig) {
  std::size_t half = alg == JwsAlg::ES256 ? 32 : 48;
  // jws_verify only knows that the key is EC, so the curve is matched here: ES256 needs ec_bits
  // 256 and a 64-byte signature, ES384 needs 384 and 96 bytes. The size check also keeps the two
  // reads below inside sig.
  if (key.ec_bits != static_cast<int>(half * 8) || sig.size() != 2 * half) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(sig.data());
  ECDSA_SIG* es = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(bytes, static_cast<int>(half), nullptr);
  BIGNUM* s = BN_bin2bn(bytes + half, static_cast<int>(half), nullptr);
  // ECDSA_SIG_set0 takes r and s over only when it succeeds. On failure all three are freed here,
  // and the free functions accept null; on success r and s are freed with es.
  if (!es || !r || !s || ECDSA_SIG_set0(es, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(es);
    return false;
  }
  // A null der makes i2d_ECDSA_SIG allocate the buffer itself. It must stay alive until
  // verification is over, since the signature view points into it, and is then released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(es, &der);
  ECDSA_SIG_free(es);
  if (len <= 0) return false;
  bool ok = verify_with_pkey(key, digest_of(alg), 0, input, std::string_view(reinterpret_cast<char*>(der), len));
  OPENSSL_free(der);
  return ok;
}

bool verify_hmac(const VerifyKey& key, JwsAlg alg, std::string_view input, std::string_view sig) {
  std::string mac = hmac_sign(alg, key, input);
  // The empty check carries weight: hmac_sign returns an empty string on failure, and an empty
  // signature would otherwise compare equal to it. Equal sizes keep the constant-time comparison
  // inside both buffers.
  return !mac.empty() && sig.size() == mac.size() && CRYPTO_memcmp(mac.data(), sig.data(), mac.size()) == 0;
}

// The builder stays the caller's to free. A failure at any step leaves key null, which classify
// later turns into "no key".
EVP_PKEY* from_params(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return key;
}

std::optional<std::string> b64_member(const nlohmann::json& j, const char* name) {
  auto it = j.find(name);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  auto bytes = base64url_decode_strict(it->get_ref<const std::string&>());
  // A member that decodes to zero bytes counts as missing, so an "oct" JWK cannot yield an empty
  // secret.
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

EVP_PKEY* rsa_from_jwk(const nlohmann::json& j) {
  auto n = b64_member(j, "n"), e = b64_member(j, "e");
  if (!n || !e) return nullptr;
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(n->data()), static_cast<int>(n->size()), nullptr);
  BIGNUM* be = BN_bin2bn(reinterpret_cast<const unsigned char*>(e->data()), static_cast<int>(e->size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* key = nullptr;
  // The builder keeps pointers to the numbers until from_params converts it, so bn and be may only
  // be freed after that call.
  if (bn && be && bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be))
    key = from_params("RSA", bld);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(be);
  return key;
}

EVP_PKEY* ec_from_jwk(const nlohmann::json& j) {
  auto crv = j.find("crv");
  if (crv == j.end() || !crv->is_string()) return nullptr;
  const std::string& c = crv->get_ref<const std::string&>();
  // The size is the byte length of one coordinate, and 0 marks an unsupported curve. Both
  // coordinates must have exactly this length, leading zeros included, or the point below would be
  // split in the wrong place.
  std::size_t size = c == "P-256" ? 32 : c == "P-384" ? 48 : 0;
  auto x = b64_member(j, "x"), y = b64_member(j, "y");
  if (!size || !x || !y || x->size() != size || y->size() != size) return nullptr;
  // The byte 0x04 marks an uncompressed point, followed by X and then Y: 1 + 32 + 32 = 65 bytes
  // for P-256.
  std::string point = "\x04" + *x + *y;
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* key = nullptr;
  if (bld &&
      OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, size == 32 ? "prime256v1" : "secp384r1", 0) &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
    key = from_params("EC", bld);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

}  // namespace

std::uint64_t next_key_id() {
  // Counting from 1 leaves 0 free to mean "no key" in key_source. Relaxed order is enough, since
  // only the uniqueness of the number matters and no other data is published through it.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::optional<JwsAlg> jws_alg_named(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<JwsAlg>(i);
  return std::nullopt;
}

std::string_view jws_alg_name(JwsAlg alg) { return kNames[static_cast<std::size_t>(alg)]; }

// The list depends on the kind alone: an EC key gets both ES names whatever its curve, and
// verify_ecdsa settles the curve later.
std::vector<JwsAlg> key_algorithms(const VerifyKey& key) {
  switch (key.kind) {
    case VerifyKey::Kind::hmac: return {JwsAlg::HS256, JwsAlg::HS384, JwsAlg::HS512};
    case VerifyKey::Kind::rsa:
      return {JwsAlg::RS256, JwsAlg::RS384, JwsAlg::RS512, JwsAlg::PS256, JwsAlg::PS384, JwsAlg::PS512};
    case VerifyKey::Kind::ec: return {JwsAlg::ES256, JwsAlg::ES384};
    case VerifyKey::Kind::ed25519: return {JwsAlg::EdDSA};
  }
  return {};
}

JwsAlg default_algorithm(const VerifyKey& key) {
  switch (key.kind) {
    case VerifyKey::Kind::hmac: return JwsAlg::HS256;
    case VerifyKey::Kind::rsa: return JwsAlg::RS256;
    case VerifyKey::Kind::ec: return JwsAlg::ES256;
    case VerifyKey::Kind::ed25519: return JwsAlg::EdDSA;
  }
  return JwsAlg::HS256;
}

HmacContexts::~HmacContexts() {
  // Freeing null is harmless, so an array that hmac_key filled only partly can be destroyed as
  // well.
  for (EVP_MAC_CTX* c : ctx) EVP_MAC_CTX_free(c);
}

// Each digest gets a context that has already absorbed the secret, so that hmac_sign only has to
// duplicate one. The contexts reach the key only when all three are ready; a key never holds a
// partial set.
VerifyKey hmac_key(std::string secret) {
  VerifyKey k;
  k.kind = VerifyKey::Kind::hmac;
  k.id = next_key_id();
  k.secret = std::move(secret);
  auto contexts = std::make_shared<HmacContexts>();
  const char* names[3] = {"SHA256", "SHA384", "SHA512"};
  for (std::size_t i = 0; i < 3; ++i) {
    EVP_MAC_CTX* c = digests().hmac ? EVP_MAC_CTX_new(digests().hmac) : nullptr;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(names[i]), 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is still a key: HMAC pads it like any other.
    static const unsigned char kNoKey = 0;
    // EVP_MAC_init reads a null key as "no new key given", so an empty secret is passed as a real
    // pointer with length 0.
    const auto* bytes = k.secret.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(k.secret.data());
    if (!c || EVP_MAC_init(c, bytes, k.secret.size(), params) != 1) {
      // This context is not in the array yet and is freed by hand; the earlier ones go with
      // `contexts`. k.hmac stays null, which hmac_sign answers with an empty string.
      EVP_MAC_CTX_free(c);
      return k;  // no contexts: this key verifies nothing
    }
    contexts->ctx[i] = c;
  }
  k.hmac = std::move(contexts);
  return k;
}

std::string sha256_digest(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, digests().sha256, nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

std::optional<VerifyKey> read_public_key_pem(std::string_view pem) {
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* dctx =
      OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", nullptr, nullptr, EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (!dctx) return std::nullopt;
  // The decoder moves the pointer and the length past what it has read, so it is given local
  // copies.
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  std::size_t len = pem.size();
  int ok = OSSL_DECODER_from_data(dctx, &data, &len);
  OSSL_DECODER_CTX_free(dctx);
  if (ok != 1) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return classify(key);
}

std::optional<VerifyKey> read_jwk(std::string_view jwk_json) {
  // With exceptions turned off, malformed text gives a discarded value, which then fails the
  // object test.
  nlohmann::json j = nlohmann::json::parse(jwk_json, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto kty = j.find("kty");
  if (kty == j.end() || !kty->is_string()) return std::nullopt;
  const std::string& t = kty->get_ref<const std::string&>();
  if (t == "oct") {
    auto k = b64_member(j, "k");
    if (!k) return std::nullopt;
    return hmac_key(std::move(*k));
  }
  // The builders return null on failure, and classify turns that into nothing; otherwise classify
  // takes ownership of the key.
  if (t == "RSA") return classify(rsa_from_jwk(j));
  if (t == "EC") return classify(ec_from_jwk(j));
  if (t == "OKP") {
    auto crv = j.find("crv");
    auto x = b64_member(j, "x");
    // Comparing the JSON value itself with the literal also refuses a "crv" that is not a string.
    // The key must be exactly 32 bytes, the size of an Ed25519 public key.
    if (crv == j.end() || *crv != "Ed25519" || !x || x->size() != 32) return std::nullopt;
    return classify(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(x->data()), x->size()));
  }
  return std::nullopt;
}

// The algorithm picks the primitive, and the key's kind has to agree before any signature is
// computed. This keeps, for instance, an RSA public key from ever serving as an HMAC secret.
bool jws_verify(JwsAlg alg, const VerifyKey& key, std::string_view input, std::string_view sig) {
  switch (alg) {
    case JwsAlg::HS256: case JwsAlg::HS384: case JwsAlg::HS512:
      return key.kind == VerifyKey::Kind::hmac && verify_hmac(key, alg, input, sig);
    case JwsAlg::RS256: case JwsAlg::RS384: case JwsAlg::RS512:
      return key.kind == VerifyKey::Kind::rsa && verify_with_pkey(key, digest_of(alg), RSA_PKCS1_PADDING, input, sig);
    case JwsAlg::PS256: case JwsAlg::PS384: case JwsAlg::PS512:
      return key.kind == VerifyKey::Kind::rsa &&
             verify_with_pkey(key, digest_of(alg), RSA_PKCS1_PSS_PADDING, input, sig);
    case JwsAlg::ES256: case JwsAlg::ES384:
      return key.kind == VerifyKey::Kind::ec && verify_ecdsa(key, alg, input, sig);
    case JwsAlg::EdDSA:
      return key.kind == VerifyKey::Kind::ed25519 && sig.size() == 64 && verify_with_pkey(key, nullptr, 0, input, sig);
  }
  return false;
}

std::string hmac_sign(JwsAlg alg, const VerifyKey& key, std::string_view input) {
  // key.hmac is null for the other kinds and for a key whose setup failed. The algorithm test is
  // what makes the slot lookup below valid.
  if (!key.hmac || (alg != JwsAlg::HS256 && alg != JwsAlg::HS384 && alg != JwsAlg::HS512)) return {};
  // A copy of the keyed context: the key's pads are not worked out again.
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(key.hmac->ctx[hmac_slot(alg)]);
  unsigned char mac[EVP_MAX_MD_SIZE];
  std::size_t len = 0;
  bool ok = ctx && EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1 &&
            EVP_MAC_final(ctx, mac, &len, sizeof mac) == 1;
  EVP_MAC_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<char*>(mac), len) : std::string();
}

namespace {

// Sextet of each base64url character; -1 for every other byte.
constexpr std::array<std::int8_t, 256> kSextet = [] {
  std::array<std::int8_t, 256> t{};
  // The fill has to come before the real entries: a zeroed table would read every unknown byte as
  // 'A', whose sextet is 0.
  t.fill(-1);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<std::int8_t>(i);
    t['a' + i] = static_cast<std::int8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
  t['-'] = 62;
  t['_'] = 63;
  return t;
}();

}  // namespace

std::optional<std::string> base64url_decode_strict(std::string_view text) {
  // Canonical only: padding, another alphabet or an impossible length are
  // refused, and the bits of the last character past the last whole byte
  // must be zero, or two texts would decode the same. One pass: every
  // session cookie and bearer token comes through here.
  std::size_t rest = text.size() % 4;
  // One leftover character carries 6 bits, too few for a byte.
  if (rest == 1) return std::nullopt;
  // Two leftover characters add one byte and three add two. For 7 characters: 7 / 4 * 3 + 2 = 5
  // bytes.
  std::string out(text.size() / 4 * 3 + (rest ? rest - 1 : 0), '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out.data();
  std::size_t full = text.size() - rest;
  for (std::size_t i = 0; i < full; i += 4) {
    // Four sextets make three bytes: "TWFu" gives 19, 22, 5 and 46, which join to 0x4D616E, the
    // bytes "Man".
    int a = kSextet[in[i]], b = kSextet[in[i + 1]], c = kSextet[in[i + 2]], d = kSextet[in[i + 3]];
    // -1 has every bit set, so the OR is negative as soon as one character is invalid; one branch
    // checks all four.
    if ((a | b | c | d) < 0) return std::nullopt;
    unsigned v = static_cast<unsigned>(a) << 18 | static_cast<unsigned>(b) << 12 | static_cast<unsigned>(c) << 6 |
                 static_cast<unsigned>(d);
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v);
  }
  if (rest == 2) {
    int a = kSextet[in[full]], b = kSextet[in[full + 1]];
    // Only the top two bits of b belong to the byte. "TQ" (19, 16) gives "M", while "TR" (19, 17)
    // would give the same byte and is refused for its leftover bit.
    if ((a | b) < 0 || (b & 0x0f)) return std::nullopt;
    *o++ = static_cast<char>(a << 2 | b >> 4);
  } else if (rest == 3) {
    int a = kSextet[in[full]], b = kSextet[in[full + 1]], c = kSextet[in[full + 2]];
    // Here the last two bits of c are left over: "TWE" ends in sextet 4 and gives "Ma", while
    // "TWF" ends in 5 and is refused.
    if ((a | b | c) < 0 || (c & 0x03)) return std::nullopt;
    *o++ = static_cast<char>(a << 2 | b >> 4);
    *o++ = static_cast<char>((b & 0x0f) << 4 | c >> 2);
  }
  return out;
}

std::optional<CompactJws> split_compact_jws(std::string_view token) {
  std::size_t a = token.find('.');
  // Without a first dot, b becomes npos too, so a single test below covers tokens with no dot and
  // with one.
  std::size_t b = a == std::string_view::npos ? a : token.find('.', a + 1);
  if (b == std::string_view::npos || token.find('.', b + 1) != std::string_view::npos) return std::nullopt;
  auto header = base64url_decode_strict(token.substr(0, a));
  auto payload = base64url_decode_strict(token.substr(a + 1, b - a - 1));
  auto signature = base64url_decode_strict(token.substr(b + 1));
  // An empty part decodes to an empty string and passes; only text that is not strict base64url
  // fails here.
  if (!header || !payload || !signature) return std::nullopt;
  // signing_input is a view into the caller's token, not a copy, so the token's bytes must outlive
  // the result.
  return CompactJws{std::move(*header), std::move(*payload), std::move(*signature), token.substr(0, b)};
}

}  // namespace tessaran
