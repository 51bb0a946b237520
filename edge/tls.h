// The TLS side of the main listeners: the certificate resolver Certs, whose
// current CertKey a renewal swaps atomically (handshakes already past the
// resolver keep the chain they took), and the shared, never-changed server
// configuration built around it. OpenSSL stays behind these types: the
// worker's connection driver reaches the SSL_CTX through TlsServerConfig.
#pragma once

#include <expected>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include <openssl/types.h>

namespace tessaran {

// One certificate chain (leaf first, in the order of the PEM file) with its
// signing key. Immutable; owns one reference to each OpenSSL object.
class CertKey {
 public:
  CertKey(std::vector<X509*> chain, EVP_PKEY* key);
  ~CertKey();
  CertKey(const CertKey&) = delete;
  CertKey& operator=(const CertKey&) = delete;

  [[nodiscard]] X509* leaf() const { return chain_.front(); }
  [[nodiscard]] const std::vector<X509*>& chain() const { return chain_; }
  [[nodiscard]] EVP_PKEY* key() const { return key_; }
  // Type name and leaf subject, for debug output.
  [[nodiscard]] std::string debug_text() const;

 private:
  std::vector<X509*> chain_;  // never empty
  EVP_PKEY* key_;
};

class Certs {
 public:
  explicit Certs(std::shared_ptr<const CertKey> first) : current_(std::move(first)) {}
  [[nodiscard]] static std::shared_ptr<Certs> make(std::shared_ptr<const CertKey> first) {
    return std::make_shared<Certs>(std::move(first));
  }
  // Every later handshake gets this certificate.
  void swap(std::shared_ptr<const CertKey> next);
  // The certificate for one handshake: a reference, never a copy, and never
  // absent. Nothing of the client hello is consulted.
  [[nodiscard]] std::shared_ptr<const CertKey> resolve() const;
  [[nodiscard]] std::string debug_text() const;

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const CertKey> current_;
};

// The shared TLS server configuration: TLS 1.2 and 1.3, ECDHE with AEAD
// suites only, X25519/P-256/P-384, ALPN h2 then http/1.1, no client
// certificates, no renegotiation, the certificate from Certs per handshake.
class TlsServerConfig {
 public:
  ~TlsServerConfig();
  TlsServerConfig(const TlsServerConfig&) = delete;
  TlsServerConfig& operator=(const TlsServerConfig&) = delete;

  [[nodiscard]] SSL_CTX* ctx() const { return ctx_; }
  [[nodiscard]] const std::shared_ptr<Certs>& certs() const { return certs_; }

  // The error text is "tls: " and the library's text.
  friend std::expected<std::shared_ptr<TlsServerConfig>, std::string> server_tls_config(
      std::shared_ptr<Certs> certs);

 private:
  TlsServerConfig(SSL_CTX* ctx, std::shared_ptr<Certs> certs) : ctx_(ctx), certs_(std::move(certs)) {}
  SSL_CTX* ctx_;
  std::shared_ptr<Certs> certs_;
};

[[nodiscard]] std::expected<std::shared_ptr<TlsServerConfig>, std::string> server_tls_config(
    std::shared_ptr<Certs> certs);

// The text of the oldest OpenSSL error queued on this thread (the queue is
// cleared), or fallback when there is none.
[[nodiscard]] std::string openssl_error_text(std::string_view fallback);

// How long a TLS handshake may take from the accept; fixed.
inline constexpr int kTlsHandshakeSeconds = 10;

}  // namespace tessaran
