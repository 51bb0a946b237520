// Handshakes in memory against the shared server configuration: the
// certificate comes from Certs at each handshake (a swap reaches the next
// one, while a connection made before it goes on), ALPN prefers h2, and
// only TLS 1.2 and 1.3 are spoken; sessions resume by tickets whose keys
// rotate.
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
                                unsigned alpn_len = 0, SSL_SESSION* resume = nullptr) {
  auto p = std::make_unique<Pair>();
  p->client = SSL_new(client_ctx);
  if (resume) SSL_set_session(p->client, resume);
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
  auto first = make_cert("a.test");
  auto certs = Certs::make(first);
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
  // Back to the chain the configuration started with.
  certs->swap(first);
  auto back = handshake((*cfg)->ctx(), client);
  ASSERT_TRUE(back->done);
  EXPECT_EQ(peer_name(back->client), "a.test");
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

// The session a client can resume, once it has read the server's tickets
// (TLS 1.3 sends them after the handshake).
SSL_SESSION* session_of(Pair& p) {
  char buf[8];
  SSL_read(p.client, buf, sizeof buf);
  ERR_clear_error();
  SSL_SESSION* s = SSL_get1_session(p.client);
  return s && SSL_SESSION_is_resumable(s) ? s : (SSL_SESSION_free(s), nullptr);
}

TEST(TlsHandshake, SessionsResumeByTicketsAcrossKeyRotations) {
  auto now = TicketKeys::Clock::now();
  auto keys = std::make_shared<TicketKeys>([&now] { return now; });
  auto cfg = server_tls_config(Certs::make(make_cert("a.test")), keys);
  ASSERT_TRUE(cfg) << cfg.error();
  for (int version : {TLS1_3_VERSION, TLS1_2_VERSION}) {
    SCOPED_TRACE(version);
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(client, version);
    auto first = handshake((*cfg)->ctx(), client);
    ASSERT_TRUE(first->done);
    EXPECT_FALSE(SSL_session_reused(first->server));
    SSL_SESSION* sess = session_of(*first);
    ASSERT_NE(sess, nullptr);
    // The same key, then one rotation later: resumed.
    auto again = handshake((*cfg)->ctx(), client, nullptr, 0, sess);
    ASSERT_TRUE(again->done);
    EXPECT_TRUE(SSL_session_reused(again->server));
    now += TicketKeys::kRotateEvery;
    auto rotated = handshake((*cfg)->ctx(), client, nullptr, 0, sess);
    ASSERT_TRUE(rotated->done);
    EXPECT_TRUE(SSL_session_reused(rotated->server));
    // Past the keep time the old key is gone: a full handshake, which works.
    now += TicketKeys::kDropAfter;
    auto expired = handshake((*cfg)->ctx(), client, nullptr, 0, sess);
    ASSERT_TRUE(expired->done);
    EXPECT_FALSE(SSL_session_reused(expired->server));
    SSL_SESSION_free(sess);
    SSL_CTX_free(client);
  }
  // A ticket sealed by another server's keys is not opened.
  auto other = server_tls_config(Certs::make(make_cert("a.test")));
  ASSERT_TRUE(other);
  SSL_CTX* client = SSL_CTX_new(TLS_client_method());
  auto first = handshake((*other)->ctx(), client);
  SSL_SESSION* sess = session_of(*first);
  ASSERT_NE(sess, nullptr);
  auto p = handshake((*cfg)->ctx(), client, nullptr, 0, sess);
  ASSERT_TRUE(p->done);
  EXPECT_FALSE(SSL_session_reused(p->server));
  SSL_SESSION_free(sess);
  SSL_CTX_free(client);
}

// NewSessionTicket messages the client takes in.
int tickets_seen = 0;
void count_ticket(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void*) {
  if (!write_p && content_type == SSL3_RT_HANDSHAKE && len > 0 &&
      static_cast<const unsigned char*>(buf)[0] == SSL3_MT_NEWSESSION_TICKET)
    ++tickets_seen;
}

TEST(TlsHandshake, TicketsIssuedPerHandshake) {
  auto now = TicketKeys::Clock::now();
  auto keys = std::make_shared<TicketKeys>([&now] { return now; });
  auto cfg = server_tls_config(Certs::make(make_cert("a.test")), keys);
  ASSERT_TRUE(cfg) << cfg.error();
  // Full: the library's count. TLS 1.3 resumed: always one fresh ticket,
  // so a client need not use one twice. TLS 1.2 resumed: a new one only
  // for a ticket of an older key.
  struct Case {
    int version;
    int full, resumed, rotated;
  } cases[] = {{TLS1_3_VERSION, 2, 1, 1}, {TLS1_2_VERSION, 1, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(client, c.version);
    SSL_CTX_set_msg_callback(client, count_ticket);
    // Each pair is kept: one freed unfinished would spoil the session.
    std::vector<std::unique_ptr<Pair>> pairs;
    auto run = [&](SSL_SESSION* resume, SSL_SESSION** got) {
      tickets_seen = 0;
      auto& p = pairs.emplace_back(handshake((*cfg)->ctx(), client, nullptr, 0, resume));
      EXPECT_TRUE(p->done);
      EXPECT_EQ(SSL_session_reused(p->server), resume != nullptr);
      SSL_SESSION* s = session_of(*p);
      if (got) *got = s;
      else SSL_SESSION_free(s);
      return tickets_seen;
    };
    SSL_SESSION* sess = nullptr;
    EXPECT_EQ(run(nullptr, &sess), c.full);
    ASSERT_NE(sess, nullptr);
    EXPECT_EQ(run(sess, nullptr), c.resumed);
    now += TicketKeys::kRotateEvery;
    EXPECT_EQ(run(sess, nullptr), c.rotated);
    SSL_SESSION_free(sess);
    pairs.clear();
    SSL_CTX_free(client);
  }
}

TEST(TicketKeys, RotateAndDrop) {
  auto now = TicketKeys::Clock::now();
  TicketKeys keys([&now] { return now; });
  auto a = keys.sealing();
  ASSERT_TRUE(a);
  EXPECT_EQ(keys.sealing()->name, a->name);  // not due yet
  now += TicketKeys::kRotateEvery;
  auto b = keys.sealing();
  ASSERT_TRUE(b);
  EXPECT_NE(b->name, a->name);
  bool stale = false;
  ASSERT_TRUE(keys.opening(a->name.data(), stale));
  EXPECT_TRUE(stale);
  ASSERT_TRUE(keys.opening(b->name.data(), stale));
  EXPECT_FALSE(stale);
  now += TicketKeys::kDropAfter - TicketKeys::kRotateEvery;  // a is kDropAfter old
  EXPECT_FALSE(keys.opening(a->name.data(), stale));
  EXPECT_TRUE(keys.opening(b->name.data(), stale));
  EXPECT_TRUE(stale);  // rotated meanwhile
}

}  // namespace
}  // namespace tessaran
