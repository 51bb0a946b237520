// Certs and the shared SSL_CTX. The certificate callback runs once per
// handshake on the worker thread: one shared-lock section to copy the
// current reference, then the chain and key go onto that SSL alone, so a
// swap never waits for a handshake and never disturbs one in progress.
#include "edge/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

namespace tessaran {

CertKey::CertKey(std::vector<X509*> chain, EVP_PKEY* key) : chain_(std::move(chain)), key_(key) {}

CertKey::~CertKey() {
  for (X509* c : chain_) X509_free(c);
  EVP_PKEY_free(key_);
}

std::string CertKey::debug_text() const {
  char buf[256] = {};
  X509_NAME_oneline(X509_get_subject_name(leaf()), buf, sizeof buf);
  return "CertKey { subject: \"" + std::string(buf) + "\", chain: " + std::to_string(chain_.size()) + " }";
}

void Certs::swap(std::shared_ptr<const CertKey> next) {
  std::unique_lock lock(mu_);
  current_.swap(next);
  // The old one is released after the lock, by next's destructor.
}

std::shared_ptr<const CertKey> Certs::resolve() const {
  std::shared_lock lock(mu_);
  return current_;
}

std::string Certs::debug_text() const { return "Certs { current: " + resolve()->debug_text() + " }"; }

std::string openssl_error_text(std::string_view fallback) {
  unsigned long e = ERR_get_error();
  if (e == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  const char* reason = ERR_reason_error_string(e);
  return reason ? std::string(reason) : std::string(buf);
}

namespace {

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

// ALPN wire form: length-prefixed names in our order of preference.
constexpr unsigned char kAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                void*) {
  unsigned char* chosen = nullptr;
  // Server preference: the first of ours that the client offers.
  if (SSL_select_next_proto(&chosen, outlen, kAlpn, sizeof kAlpn, in, inlen) != OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_NOACK;  // no common protocol: go on without ALPN
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

int use_current_cert(SSL* ssl, void* arg) {
  auto* certs = static_cast<const Certs*>(arg);
  std::shared_ptr<const CertKey> ck = certs->resolve();
  STACK_OF(X509)* extra = sk_X509_new_null();
  if (!extra) return 0;
  for (std::size_t i = 1; i < ck->chain().size(); ++i) sk_X509_push(extra, ck->chain()[i]);
  // The SSL takes its own references; ck may go once this returns.
  int ok = SSL_use_cert_and_key(ssl, ck->leaf(), ck->key(), extra, 1);
  sk_X509_free(extra);
  return ok == 1 ? 1 : 0;
}

}  // namespace

TlsServerConfig::~TlsServerConfig() { SSL_CTX_free(ctx_); }

std::expected<std::shared_ptr<TlsServerConfig>, std::string> server_tls_config(std::shared_ptr<Certs> certs) {
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  auto fail = [&](std::string_view what) -> std::unexpected<std::string> {
    if (ctx) SSL_CTX_free(ctx);
    return std::unexpected("tls: " + openssl_error_text(what));
  };
  if (!ctx) return fail("cannot make a TLS context");
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1)
    return fail("protocol versions refused");
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) return fail("no usable TLS 1.2 cipher suite");
  if (SSL_CTX_set_ciphersuites(ctx, kTls13Suites) != 1) return fail("no usable TLS 1.3 cipher suite");
  if (SSL_CTX_set1_groups_list(ctx, kGroups) != 1) return fail("no usable key-exchange group");
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_alpn_select_cb(ctx, select_alpn, nullptr);
  // The config holds certs, so the pointer outlives the context.
  SSL_CTX_set_cert_cb(ctx, use_current_cert, certs.get());
  return std::shared_ptr<TlsServerConfig>(new TlsServerConfig(ctx, std::move(certs)));
}

}  // namespace tessaran
