// TlsSession over a real loopback pair against an OpenSSL client: the
// thread's error queue is emptied only when it holds something, so an error
// some other code left there must still not turn a session's wait into a
// failure, and a failed step must leave nothing behind for the next one.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "edge/pem.h"
#include "edge/tls.h"
#include "edge/tls_stream.h"

namespace tessaran {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Want = TlsSession::Want;

struct Pair {
  asio::io_context io{1};
  tcp::socket server{io};
  tcp::socket client{io};
  std::shared_ptr<TlsServerConfig> cfg;
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;  // the client's
  Pair() {
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client.connect(acc.local_endpoint());
    acc.accept(server);
    client.non_blocking(true);
    auto p = placeholder_cert({"a.test"}, 7);
    EXPECT_TRUE(p);
    auto made = server_tls_config(Certs::make(*load_pem_cert(p->cert_pem, p->key_pem)));
    EXPECT_TRUE(made) << made.error();
    cfg = *made;
    ssl = SSL_new(client_ctx);
    SSL_set_fd(ssl, static_cast<int>(client.native_handle()));
    SSL_set_connect_state(ssl);
  }
  ~Pair() {
    SSL_free(ssl);
    SSL_CTX_free(client_ctx);
  }
};

// Leaves an unrelated error on this thread's queue, as a failed call
// elsewhere in the worker would.
void leave_stale_error() {
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  ASSERT_NE(ERR_peek_error(), 0u);
}

// Runs `step` (after the client's own move each time) until it is done or
// fails; the stale error goes back on the queue before every run.
template <class Step>
TlsSession::Step until_done(Pair& p, Step step, bool stale) {
  TlsSession::Step st;
  for (int i = 0; i < 200; ++i) {
    if (SSL_do_handshake(p.ssl) <= 0) ERR_clear_error();
    if (stale) leave_stale_error();
    st = step();
    if (st.want == Want::done) return st;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return st;
}

TEST(TlsSession, StaleErrorsOnTheThreadDoNotFailItsSteps) {
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "stale error" : "empty queue");
    Pair p;
    TlsSession s(p.cfg->ctx(), p.server);
    TlsSession::Step hs = until_done(p, [&] { return s.handshake(); }, stale);
    ASSERT_FALSE(hs.ec) << hs.ec.message();
    ASSERT_EQ(hs.want, Want::done);
    ASSERT_TRUE(s.established());

    // A read before the client wrote anything waits for it.
    if (stale) leave_stale_error();
    char got[64];
    TlsSession::Step early = s.read(got, sizeof got);
    EXPECT_FALSE(early.ec) << early.ec.message();
    EXPECT_EQ(early.want, Want::read);

    ASSERT_EQ(SSL_write(p.ssl, "ping", 4), 4);
    TlsSession::Step r = until_done(p, [&] { return s.read(got, sizeof got); }, stale);
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(std::string(got, r.n), "ping");

    if (stale) leave_stale_error();
    TlsSession::Step w = s.write("pong", 4);
    ASSERT_FALSE(w.ec) << w.ec.message();
    EXPECT_EQ(w.n, 4u);
    std::string back;
    for (int i = 0; i < 200 && back.size() < 4; ++i) {
      char buf[16];
      int n = SSL_read(p.ssl, buf, sizeof buf);
      if (n > 0) back.append(buf, static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ERR_clear_error();
    EXPECT_EQ(back, "pong");
  }
}

TEST(TlsSession, AFailedStepLeavesTheQueueEmpty) {
  Pair p;
  TlsSession s(p.cfg->ctx(), p.server);
  // Not a TLS record: the handshake fails with a library error.
  const std::string junk = "GET / HTTP/1.1\r\nHost: a.test\r\n\r\n";
  ASSERT_EQ(::send(p.client.native_handle(), junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
  TlsSession::Step st;
  for (int i = 0; i < 200; ++i) {
    st = s.handshake();
    if (st.want == Want::done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(st.ec);
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace tessaran
