// Certs and the shared SSL_CTX. The certificate callback runs once per
// handshake on the worker thread: one shared-lock section to copy the
// current reference; a chain other than the context's own goes onto that
// SSL alone, so a swap never waits for a handshake and never disturbs one
// in progress.
// Sessions resume by tickets only; their keys rotate (TicketKeys).
#include "edge/tls.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

namespace tessaran {

CertKey::CertKey(std::vector<X509*> chain, EVP_PKEY* key)
    : chain_(std::move(chain)), key_(key), extra_(sk_X509_new_null()) {
  if (extra_)
    for (std::size_t i = 1; i < chain_.size(); ++i) sk_X509_push(extra_, chain_[i]);
}

CertKey::~CertKey() {
  sk_X509_free(extra_);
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

TicketKeys::TicketKeys(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

void TicketKeys::rotate_if_due(Clock::time_point now) {
  if (!keys_.empty() && now - keys_.front().made < kRotateEvery) return;
  Key k;
  if (RAND_bytes(k.name.data(), static_cast<int>(k.name.size())) != 1 ||
      RAND_bytes(k.aes.data(), static_cast<int>(k.aes.size())) != 1 ||
      RAND_bytes(k.hmac.data(), static_cast<int>(k.hmac.size())) != 1)
    return;  // the current key (if any) seals on; the next handshake tries again
  k.made = now;
  keys_.push_front(k);
  while (!keys_.empty() && now - keys_.back().made >= kDropAfter) keys_.pop_back();
}

std::optional<TicketKeys::Key> TicketKeys::sealing() {
  std::lock_guard lock(mu_);
  auto now = now_();
  rotate_if_due(now);
  if (keys_.empty() || now - keys_.front().made >= kDropAfter) return std::nullopt;
  return keys_.front();
}

std::optional<TicketKeys::Key> TicketKeys::opening(const unsigned char name[16], bool& stale) {
  std::lock_guard lock(mu_);
  auto now = now_();
  rotate_if_due(now);
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    const Key& k = keys_[i];
    if (now - k.made >= kDropAfter) break;  // older ones are older still
    if (std::memcmp(k.name.data(), name, k.name.size()) == 0) {
      stale = i > 0;
      return k;
    }
  }
  return std::nullopt;
}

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

}  // namespace

// The SSL starts with a copy of the context's certificate; only one that a
// swap has replaced since is set on the SSL itself (which costs a key match
// and the chain's security checks).
int TlsServerConfig::use_current_cert(SSL* ssl, void* arg) {
  auto* cfg = static_cast<const TlsServerConfig*>(arg);
  std::shared_ptr<const CertKey> ck = cfg->certs_->resolve();
  if (ck == cfg->on_ctx_) return 1;
  if (!ck->extra()) return 0;
  // The SSL takes its own references; ck may go once this returns.
  return SSL_use_cert_and_key(ssl, ck->leaf(), ck->key(), ck->extra(), 1) == 1 ? 1 : 0;
}

namespace {

// Where the context keeps its TicketKeys.
int tickets_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Seals (enc = 1) or opens a session ticket: 1 done, 2 opened and the
// client gets a fresh ticket, 0 no ticket / unknown key (a full handshake),
// -1 failure. TLS 1.3 renews on every resumption, as the library does with
// its own keys: a client is to use a ticket once, and a resumption that
// sent nothing after the client's Finished would leave the client's next
// write behind its Nagle wait for our delayed ack. TLS 1.2 renews only
// tickets of an older key.
int ticket_key_cb(SSL* ssl, unsigned char name[16], unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac,
                  int enc) {
  auto* keys = static_cast<TicketKeys*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tickets_index()));
  if (!keys) return 0;
  std::optional<TicketKeys::Key> k;
  bool stale = false;
  if (enc) {
    k = keys->sealing();
    if (!k) return 0;
    std::memcpy(name, k->name.data(), k->name.size());
    if (RAND_bytes(iv, EVP_CIPHER_iv_length(EVP_aes_256_cbc())) != 1) return -1;
  } else {
    k = keys->opening(name, stale);
    if (!k) return 0;
    if (SSL_version(ssl) == TLS1_3_VERSION) stale = true;
  }
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, k->hmac.data(), k->hmac.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_MAC_CTX_set_params(mac, params) != 1) return -1;
  int ok = enc ? EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, k->aes.data(), iv)
               : EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, k->aes.data(), iv);
  if (ok != 1) return -1;
  return stale ? 2 : 1;
}

}  // namespace

TlsServerConfig::~TlsServerConfig() { SSL_CTX_free(ctx_); }

std::expected<std::shared_ptr<TlsServerConfig>, std::string> server_tls_config(std::shared_ptr<Certs> certs,
                                                                              std::shared_ptr<TicketKeys> tickets) {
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
  // Resumption by tickets alone: a server-side cache would be per process
  // and locked across workers.
  if (!tickets) tickets = std::make_shared<TicketKeys>();
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_timeout(ctx, kTicketLifetime);
  // The config holds the keys, so they outlive the context.
  if (tickets_index() < 0 || SSL_CTX_set_ex_data(ctx, tickets_index(), tickets.get()) != 1)
    return fail("session tickets refused");
  if (SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, ticket_key_cb) != 1) return fail("session tickets refused");
  // The certificate current now goes on the context, which every SSL copies
  // at its start; when the context refuses it, each handshake sets its own.
  std::shared_ptr<const CertKey> first = certs->resolve();
  if (!first->extra() || SSL_CTX_use_cert_and_key(ctx, first->leaf(), first->key(), first->extra(), 1) != 1) {
    ERR_clear_error();
    first.reset();
  }
  std::shared_ptr<TlsServerConfig> cfg(
      new TlsServerConfig(ctx, std::move(certs), std::move(tickets), std::move(first)));
  // The context lives no longer than cfg, which it points back to.
  SSL_CTX_set_cert_cb(ctx, TlsServerConfig::use_current_cert, cfg.get());
  return cfg;
}

}  // namespace tessaran
