// The side listener's thread on a real loopback socket: the per-address
// connection limit and the header time-out of the main listener hold there
// too (loopback is exempt in the server, so the limiter here counts it).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "edge/redirect.h"

namespace tessaran {
namespace {

int connect_to(const std::string& addr) {
  auto colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(std::stoi(addr.substr(colon + 1))));
  inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  return fd;
}

// Milliseconds until the peer closes (reads drop data), or -1 at the limit.
long ms_until_closed(int fd, int limit_ms) {
  auto t0 = std::chrono::steady_clock::now();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    long spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    if (spent >= limit_ms) return -1;
    if (::poll(&p, 1, static_cast<int>(limit_ms - spent)) <= 0) continue;
    char buf[512];
    if (::read(fd, buf, sizeof buf) <= 0) return spent;
  }
}

TEST(SideListener, HasTheConnectionLimitAndTheHeaderTimeOut) {
  DriverSettings d;
  d.header_timeout = std::chrono::milliseconds(300);
  d.limiter = ConnLimiter::make(1, [](const IpAddr&) { return false; });
  auto store = ChallengeStore::make();
  auto addr = spawn_http_thread("127.0.0.1:0", plain_http_router(store, RedirectSettings{{}, 8443}), d);
  ASSERT_TRUE(addr) << addr.error();

  auto t0 = std::chrono::steady_clock::now();
  int first = connect_to(*addr);
  ASSERT_EQ(::write(first, "GET /", 5), 5);  // a request head left unfinished
  int second = connect_to(*addr);
  long refused = ms_until_closed(second, 2000);
  EXPECT_GE(refused, 0);
  EXPECT_LT(refused, 250);  // closed unanswered, before any time-out
  ASSERT_GE(ms_until_closed(first, 3000), 0);
  auto timed_out =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(timed_out, 250);
  EXPECT_LT(timed_out, 2000);
  ::close(first);
  ::close(second);

  // The slot is free again and a whole request is answered.
  int third = connect_to(*addr);
  std::string req = "GET /x HTTP/1.1\r\nHost: a.test\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(third, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string got;
  char buf[1024];
  for (ssize_t n; (n = ::read(third, buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(third);
  EXPECT_TRUE(got.starts_with("HTTP/1.1 308")) << got;
  EXPECT_NE(got.find("location: https://a.test:8443/x\r\n"), std::string::npos) << got;

  auto busy = spawn_http_thread(*addr, plain_http_router(store, RedirectSettings{}), d);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().starts_with("--http-addr " + *addr + ": ")) << busy.error();
}

}  // namespace
}  // namespace tessaran
