// Handshakes in memory against the shared server configuration: the
// certificate comes from Certs at each handshake (a swap reaches the next
// one, while a connection made before it goes on), ALPN prefers h2, and
// only TLS 1.2 and 1.3 are spoken.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "edge/pem.h"
#include "edge/tls.h"

namespace tessaran {
namespace {

std::shared_ptr<const CertKey> make_cert(const std::string& name) {
  auto p = placeholder_cert({name}, 7);
  EXPECT_TRUE(p);
  return *load_pem_cert(p->cert_pem, p->key_pem);
}

struct Pair {
  SSL* client = nullptr;
  SSL* server = nullptr;
  bool done = false;
  ~Pair() {
    SSL_free(client);
    SSL_free(server);
  }
};

// Client and server joined by a BIO pair, handshaken as far as they go.
std::unique_ptr<Pair> handshake(SSL_CTX* server_ctx, SSL_CTX* client_ctx, const unsigned char* alpn = nullptr,
                                unsigned alpn_len = 0) {
  auto p = std::make_unique<Pair>();
  p->client = SSL_new(client_ctx);
  p->server = SSL_new(server_ctx);
  BIO *a = nullptr, *b = nullptr;
  BIO_new_bio_pair(&a, 0, &b, 0);
  SSL_set_bio(p->client, a, a);
  SSL_set_bio(p->server, b, b);
  if (alpn) SSL_set_alpn_protos(p->client, alpn, alpn_len);
  SSL_set_connect_state(p->client);
  SSL_set_accept_state(p->server);
  for (int i = 0; i < 20 && !p->done; ++i) {
    int c = SSL_do_handshake(p->client);
    int s = SSL_do_handshake(p->server);
    p->done = c == 1 && s == 1;
    if (c <= 0 && SSL_get_error(p->client, c) == SSL_ERROR_SSL) break;
    if (s <= 0 && SSL_get_error(p->server, s) == SSL_ERROR_SSL) break;
  }
  ERR_clear_error();
  return p;
}

std::string peer_name(SSL* client) {
  X509* x = SSL_get1_peer_certificate(client);
  if (!x) return "";
  std::string out = X509_check_host(x, "a.test", 0, 0, nullptr) == 1   ? "a.test"
                    : X509_check_host(x, "b.test", 0, 0, nullptr) == 1 ? "b.test"
                                                                       : "?";
  X509_free(x);
  return out;
}

std::string alpn_of(SSL* s) {
  const unsigned char* data = nullptr;
  unsigned len = 0;
  SSL_get0_alpn_selected(s, &data, &len);
  return std::string(reinterpret_cast<const char*>(data), len);
}

TEST(TlsHandshake, CertificateFromCertsAtEachHandshake) {
  auto certs = Certs::make(make_cert("a.test"));
  auto cfg = server_tls_config(certs);
  ASSERT_TRUE(cfg) << cfg.error();
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  auto before = handshake((*cfg)->ctx(), client);
  ASSERT_TRUE(before->done);
  EXPECT_EQ(peer_name(before->client), "a.test");
  certs->swap(make_cert("b.test"));
  auto after = handshake((*cfg)->ctx(), client);
  ASSERT_TRUE(after->done);
  EXPECT_EQ(peer_name(after->client), "b.test");
  // The connection made before the swap still carries data.
  ASSERT_EQ(SSL_write(before->client, "ping", 4), 4);
  char buf[8];
  ASSERT_EQ(SSL_read(before->server, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  SSL_CTX_free(client);
}

TEST(TlsHandshake, AlpnAndVersions) {
  auto cfg = server_tls_config(Certs::make(make_cert("a.test")));
  ASSERT_TRUE(cfg);
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  const unsigned char both[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1', 2, 'h', '2'};
  const unsigned char h1[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  const unsigned char other[] = {6, 's', 'p', 'd', 'y', '/', '3'};
  struct Case {
    const unsigned char* offer;
    unsigned len;
    const char* want;
  } cases[] = {{both, sizeof both, "h2"}, {h1, sizeof h1, "http/1.1"}, {other, sizeof other, ""}, {nullptr, 0, ""}};
  for (const auto& c : cases) {
    auto p = handshake((*cfg)->ctx(), client, c.offer, c.len);
    ASSERT_TRUE(p->done) << c.want;
    EXPECT_EQ(alpn_of(p->client), c.want);
    EXPECT_EQ(SSL_version(p->client), TLS1_3_VERSION);
  }
  SSL_CTX_set_max_proto_version(client, TLS1_2_VERSION);
  auto t12 = handshake((*cfg)->ctx(), client);
  ASSERT_TRUE(t12->done);
  EXPECT_STREQ(SSL_get_cipher_name(t12->client), "ECDHE-ECDSA-AES256-GCM-SHA384");
  SSL_CTX_set_min_proto_version(client, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(client, TLS1_1_VERSION);
  SSL_CTX_set_security_level(client, 0);
  EXPECT_FALSE(handshake((*cfg)->ctx(), client)->done);
  SSL_CTX_free(client);
}

}  // namespace
}  // namespace tessaran
