// Renewal on a moved clock against pebble: the first order replaces the
// placeholder, then "now" is moved past the renewal point and the second
// order swaps the certificate while a connection made before it goes on.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "edge/cert_manager.h"
#include "edge/listen.h"
#include "edge/pem.h"
#include "edge/redirect.h"
#include "edge/serve.h"

namespace tessaran {
namespace {

// The real clock plus an offset: short waits are slept, long ones only
// move the offset.
class OffsetClock final : public AcmeClock {
 public:
  std::chrono::milliseconds offset{0};
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now() + offset; }
  void sleep_for(std::chrono::milliseconds d) override {
    if (d <= std::chrono::seconds(60)) std::this_thread::sleep_for(d);
    else offset += d;
  }
};

struct Peer {
  pid_t pid = -1;
  int to_child = -1;
  std::string directory, root;
  ~Peer() {
    if (to_child >= 0) ::close(to_child);
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int st = 0;
      ::waitpid(pid, &st, 0);
    }
  }
};

// acme_peers.py's pebble on http01_port.
void start_pebble(Peer& p, std::uint16_t http01_port) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  p.pid = ::fork();
  ASSERT_GE(p.pid, 0);
  if (p.pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::string port = std::to_string(http01_port);
    ::execl(PYTHON_BIN, PYTHON_BIN, ACME_PEERS, port.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  p.to_child = in[1];
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  auto sp = line.find(' ');
  ASSERT_NE(sp, std::string::npos) << "pebble did not start: " << line;
  p.directory = line.substr(0, sp);
  p.root = line.substr(sp + 1);
}

struct Client {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = nullptr;
  int fd = -1;
  ~Client() {
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx);
  }
  bool connect(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, "renew.tessaran.test");
    return SSL_connect(ssl) == 1;
  }
  // One keep-alive GET; the status line, or "" when the connection failed.
  std::string get() {
    std::string req = "GET / HTTP/1.1\r\nHost: renew.tessaran.test\r\n\r\n";
    if (SSL_write(ssl, req.data(), static_cast<int>(req.size())) <= 0) return "";
    std::string in;
    char buf[4096];
    while (in.find("\r\n\r\nok") == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return "";
      in.append(buf, n);
    }
    return in.substr(0, in.find("\r\n"));
  }
  std::string peer_serial() {
    X509* x = SSL_get1_peer_certificate(ssl);
    std::string s = serial_of(x);
    X509_free(x);
    return s;
  }
  static std::string serial_of(X509* x) {
    if (!x) return "";
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    char* hex = BN_bn2hex(bn);
    std::string s = hex;
    OPENSSL_free(hex);
    BN_free(bn);
    return s;
  }
};

TEST(AcmeRenewal, MovedClockRenewsWithoutDroppingAConnection) {
  char tmpl[] = "/tmp/acme_renew_XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  auto store = ChallengeStore::make();
  std::vector<std::string> names{"renew.tessaran.test"};

  auto main_fd = bind_tcp_listener("127.0.0.1:0");
  ASSERT_TRUE(main_fd);
  auto main_addr = bound_addr(*main_fd);
  ASSERT_TRUE(main_addr);
  auto side = spawn_http_thread("127.0.0.1:0", plain_http_router(store, {names, main_addr->port}), {});
  ASSERT_TRUE(side) << side.error();
  Peer pebble;
  start_pebble(pebble, static_cast<std::uint16_t>(std::stoi(side->substr(side->rfind(':') + 1))));
  ASSERT_FALSE(pebble.directory.empty());

  AcmeSettings settings{names, pebble.directory, dir, std::nullopt, pebble.root};
  auto started = CertManager::start(settings);
  ASSERT_TRUE(started) << started.error();
  auto certs = started->certs;
  auto cfg = server_tls_config(certs);
  ASSERT_TRUE(cfg);
  DriverSettings ds;
  ds.tls = *cfg;
  auto worker = std::make_unique<EdgeWorker>(*main_fd, ds, [](HttpRequest&) {
    HttpResponse r;
    r.status = 200;
    r.body = "ok";
    return r;
  });
  std::thread serving([&] { (void)worker->run(); });

  OffsetClock clock;
  std::vector<std::string> events;
  AcmeLog log = [&](bool error, std::string_view m) { events.push_back((error ? "E " : "I ") + std::string(m)); };
  renewal_loop(settings, *certs, *store, clock, log, 1);
  ASSERT_EQ(events.size(), 2u) << (events.empty() ? "" : events.back());
  EXPECT_EQ(events[0], "I tls: ordering a certificate for renew.tessaran.test (none yet)");
  EXPECT_EQ(events[1].rfind("I tls: serving the new certificate (", 0), 0u) << events[1];
  std::string first = Client::serial_of(certs->resolve()->leaf());

  Client early;
  ASSERT_TRUE(early.connect(main_addr->port));
  EXPECT_EQ(early.get(), "HTTP/1.1 200 OK");
  EXPECT_EQ(early.peer_serial(), first);

  // Twelve hours passed in the first round; now move to 29 days before the end.
  std::ifstream in(ca_dir(settings) / "cert.pem");
  std::string pem((std::istreambuf_iterator<char>(in)), {});
  auto days = cert_days_left_at(pem, std::chrono::system_clock::to_time_t(clock.now()));
  ASSERT_TRUE(days);
  clock.offset += std::chrono::hours(24 * (*days - 29));
  events.clear();
  renewal_loop(settings, *certs, *store, clock, log, 1);
  ASSERT_EQ(events.size(), 2u) << (events.empty() ? "" : events.back());
  EXPECT_TRUE(events[0] == "I tls: ordering a certificate for renew.tessaran.test (29 days left)" ||
              events[0] == "I tls: ordering a certificate for renew.tessaran.test (28 days left)")
      << events[0];
  std::string second = Client::serial_of(certs->resolve()->leaf());
  EXPECT_NE(second, first);

  EXPECT_EQ(early.get(), "HTTP/1.1 200 OK");  // the connection from before the swap goes on
  EXPECT_EQ(early.peer_serial(), first);
  Client later;
  ASSERT_TRUE(later.connect(main_addr->port));
  EXPECT_EQ(later.get(), "HTTP/1.1 200 OK");
  EXPECT_EQ(later.peer_serial(), second);

  worker->stop();
  serving.join();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tessaran
