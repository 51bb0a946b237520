// The TLS side of the main listeners: the certificate resolver Certs, whose
// current CertKey a renewal swaps atomically (handshakes already past the
// resolver keep the chain they took), and the shared, never-changed server
// configuration built around it. OpenSSL stays behind these types: the
// worker's connection driver reaches the SSL_CTX through TlsServerConfig.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <openssl/types.h>

struct stack_st_X509;  // STACK_OF(X509), without pulling in x509.h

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
  // The chain past the leaf, made once so a handshake does not build it.
  [[nodiscard]] ::stack_st_X509* extra() const { return extra_; }
  // Type name and leaf subject, for debug output.
  [[nodiscard]] std::string debug_text() const;

 private:
  std::vector<X509*> chain_;  // never empty
  EVP_PKEY* key_;
  ::stack_st_X509* extra_;  // borrows chain_'s references
};

// The keys that seal session tickets, shared by every worker: the newest
// seals, and tickets sealed by the keys before it still open (and are
// renewed with the newest) until they are kDropAfter old. A new key is made
// from the OS random source every kRotateEvery, checked at each handshake.
// Keys live in memory only. Thread-safe.
class TicketKeys {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kRotateEvery{1};
  // Longer than the ticket lifetime we announce (kTicketLifetime).
  static constexpr std::chrono::hours kDropAfter{3};

  struct Key {
    std::array<unsigned char, 16> name{};
    std::array<unsigned char, 32> aes{};   // AES-256-CBC
    std::array<unsigned char, 32> hmac{};  // HMAC-SHA256
    Clock::time_point made;
  };

  // now: the clock (tests move it).
  explicit TicketKeys(std::function<Clock::time_point()> now = Clock::now);
  // The sealing key, rotated first when it is due; nothing when the random
  // source fails (the handshake then issues no ticket).
  [[nodiscard]] std::optional<Key> sealing();
  // The key a ticket names, if it is still kept; stale: a newer key seals now.
  [[nodiscard]] std::optional<Key> opening(const unsigned char name[16], bool& stale);

 private:
  void rotate_if_due(Clock::time_point now);
  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::deque<Key> keys_;  // newest first
};

// The session ticket lifetime that TLS 1.3 clients are told, in seconds.
inline constexpr long kTicketLifetime = 2 * 3600;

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
      std::shared_ptr<Certs> certs, std::shared_ptr<TicketKeys> tickets);

 private:
  TlsServerConfig(SSL_CTX* ctx, std::shared_ptr<Certs> certs, std::shared_ptr<TicketKeys> tickets,
                  std::shared_ptr<const CertKey> on_ctx)
      : ctx_(ctx), certs_(std::move(certs)), tickets_(std::move(tickets)), on_ctx_(std::move(on_ctx)) {}
  static int use_current_cert(SSL* ssl, void* arg);
  SSL_CTX* ctx_;
  std::shared_ptr<Certs> certs_;
  std::shared_ptr<TicketKeys> tickets_;
  // The certificate set on the context itself (none when it refused it);
  // held so that no later CertKey can take its address.
  std::shared_ptr<const CertKey> on_ctx_;
};

// Sessions resume by tickets sealed with `tickets` (fresh keys when absent);
// no session is kept in a server-side cache.
[[nodiscard]] std::expected<std::shared_ptr<TlsServerConfig>, std::string> server_tls_config(
    std::shared_ptr<Certs> certs, std::shared_ptr<TicketKeys> tickets = nullptr);

// The text of the oldest OpenSSL error queued on this thread (the queue is
// cleared), or fallback when there is none.
[[nodiscard]] std::string openssl_error_text(std::string_view fallback);

// How long a TLS handshake may take from the accept; fixed.
inline constexpr int kTlsHandshakeSeconds = 10;

}  // namespace tessaran
