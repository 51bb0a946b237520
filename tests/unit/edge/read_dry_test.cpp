// The reactor's drained mark on a real loopback pair: a socket marked dry
// queues its next read without trying it, the peer's next bytes still wake
// that read, and the edge that brought them turns the mark back. A peer's
// end of stream seen by a poll keeps the mark off, since no edge would be
// left to wake a read queued after it. The build is expected to reach the
// mark; a Boost that moves it fails the first case.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <chrono>
#include <string>
#include <thread>

#include <sys/socket.h>

#include "edge/read_dry.h"

namespace tessaran {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Loopback {
  asio::io_context io{1};
  tcp::socket server{io};
  tcp::socket client{io};
  Loopback() {
    tcp::acceptor acc(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client.connect(acc.local_endpoint());
    acc.accept(server);
    server.non_blocking(true);
    watch_read_hangup(server);
  }
  // Runs handlers until `done` or a deadline; false when the deadline came.
  bool run_until(const bool& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    return done;
  }
};

TEST(ReadDry, TheBuildReachesTheMark) {
  EXPECT_TRUE(read_dry_supported());
}

TEST(ReadDry, AMarkedSocketWaitsForTheNextEdgeAndIsWokenByIt) {
  Loopback p;
  ASSERT_TRUE(read_would_try(p.server));
  mark_read_dry(p.server);
  EXPECT_FALSE(read_would_try(p.server));

  std::array<char, 64> buf{};
  bool done = false;
  std::string got;
  boost::system::error_code err;
  p.server.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
    err = ec;
    got.assign(buf.data(), n);
    done = true;
  });
  // Nothing was sent yet: the queued read has not completed.
  p.io.restart();
  p.io.run_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  asio::write(p.client, asio::buffer(std::string("next")));
  ASSERT_TRUE(p.run_until(done));
  EXPECT_FALSE(err);
  EXPECT_EQ(got, "next");
  // The edge that brought the bytes turned the mark back.
  EXPECT_TRUE(read_would_try(p.server));
}

TEST(ReadDry, BytesAlreadyThereWhenTheMarkIsTakenBackAreRead) {
  // Bytes that came after the mark, their edge seen before the next read
  // starts: the read tries at once and finds them.
  Loopback p;
  mark_read_dry(p.server);
  asio::write(p.client, asio::buffer(std::string("early")));
  // A timer keeps the reactor polling, so it sees the edge with no read queued.
  asio::steady_timer t(p.io, std::chrono::milliseconds(50));
  bool ticked = false;
  t.async_wait([&](boost::system::error_code) { ticked = true; });
  ASSERT_TRUE(p.run_until(ticked));
  EXPECT_TRUE(read_would_try(p.server));
  std::array<char, 64> buf{};
  bool done = false;
  std::string got;
  p.server.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
    EXPECT_FALSE(ec);
    got.assign(buf.data(), n);
    done = true;
  });
  ASSERT_TRUE(p.run_until(done));
  EXPECT_EQ(got, "early");
}

TEST(ReadDry, BytesWhoseEdgeIsNotSeenYetStillWakeAQueuedRead) {
  // Bytes that came after the mark while the reactor was not polling: the
  // read is queued without a try, and the edge waiting in epoll completes it.
  Loopback p;
  mark_read_dry(p.server);
  asio::write(p.client, asio::buffer(std::string("waiting")));
  EXPECT_FALSE(read_would_try(p.server));
  std::array<char, 64> buf{};
  bool done = false;
  std::string got;
  p.server.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t n) {
    EXPECT_FALSE(ec);
    got.assign(buf.data(), n);
    done = true;
  });
  ASSERT_TRUE(p.run_until(done));
  EXPECT_EQ(got, "waiting");
}

TEST(ReadDry, TheEndOfTheStreamStillEndsAQueuedRead) {
  Loopback p;
  mark_read_dry(p.server);
  std::array<char, 16> buf{};
  bool done = false;
  boost::system::error_code err;
  p.server.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t) {
    err = ec;
    done = true;
  });
  p.client.shutdown(tcp::socket::shutdown_send);
  ASSERT_TRUE(p.run_until(done));
  EXPECT_EQ(err, asio::error::eof);
}

TEST(ReadDry, TheMarkNeedsTheHangupWatch) {
  asio::io_context io{1};
  tcp::acceptor acc(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io), server(io);
  client.connect(acc.local_endpoint());
  acc.accept(server);
  mark_read_dry(server);
  EXPECT_TRUE(read_would_try(server));
  EXPECT_TRUE(watch_read_hangup(server));
  mark_read_dry(server);
  EXPECT_FALSE(read_would_try(server));
}

TEST(ReadDry, AnEndSeenWithTheLastBytesKeepsTheMarkOff) {
  // The peer's last bytes and its end come before one poll; the bytes are
  // then read short. Marked dry, the next read would wait for an edge that
  // the poll has already taken: it must find the end instead.
  Loopback p;
  asio::write(p.client, asio::buffer(std::string("last")));
  p.client.shutdown(tcp::socket::shutdown_send);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // A queued wait lets the poll report the socket (bytes and end at once).
  bool seen = false;
  p.server.async_wait(tcp::socket::wait_read, [&](boost::system::error_code) { seen = true; });
  ASSERT_TRUE(p.run_until(seen));
  std::array<char, 64> buf{};
  ASSERT_EQ(::recv(p.server.native_handle(), buf.data(), buf.size(), MSG_DONTWAIT), 4);
  mark_read_dry(p.server);
  EXPECT_TRUE(read_would_try(p.server));
  bool done = false;
  boost::system::error_code err;
  p.server.async_read_some(asio::buffer(buf), [&](boost::system::error_code ec, std::size_t) {
    err = ec;
    done = true;
  });
  ASSERT_TRUE(p.run_until(done));
  EXPECT_EQ(err, asio::error::eof);
}

TEST(ReadDry, AFreshSocketTakesTheMarkAfterOneWhosePeerEnded) {
  // The reactor hands a closed socket's state to the next one; the end that
  // the old socket's last poll showed does not keep the new one's mark off.
  asio::io_context io{1};
  tcp::acceptor acc(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  {
    tcp::socket client(io), server(io);
    client.connect(acc.local_endpoint());
    acc.accept(server);
    watch_read_hangup(server);
    client.shutdown(tcp::socket::shutdown_send);
    bool seen = false;
    server.async_wait(tcp::socket::wait_read, [&](boost::system::error_code) { seen = true; });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen && std::chrono::steady_clock::now() < until) {
      io.restart();
      io.run_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(seen);
  }
  tcp::socket client(io), server(io);
  client.connect(acc.local_endpoint());
  acc.accept(server);
  server.non_blocking(true);
  ASSERT_TRUE(watch_read_hangup(server));
  mark_read_dry(server);
  EXPECT_FALSE(read_would_try(server));
}

TEST(ReadDry, OtherOperationsQueuedOnTheSocketAreSeen) {
  Loopback p;
  EXPECT_TRUE(reactor_ops_idle(p.server));
  p.server.async_wait(tcp::socket::wait_read, [](boost::system::error_code) {});
  EXPECT_FALSE(reactor_ops_idle(p.server));
  bool done = false;
  p.server.cancel();
  asio::post(p.io, [&] { done = true; });
  ASSERT_TRUE(p.run_until(done));
  EXPECT_TRUE(reactor_ops_idle(p.server));
}

}  // namespace
}  // namespace tessaran
