// The metrics listener on its own single-threaded io_context. Only the path
// "/metrics" (any query) is answered with the text; the listener is not
// stopped by the stop signal and lives until the process ends.
#include "ops/metrics_listener.h"

#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "ops/log.h"
#include "ops/metrics.h"
#include "ops/values.h"

namespace tessaran {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
constexpr std::uint64_t kBodyLimit = 64 * 1024;  // requests here carry nothing we read

void report(std::string_view error) {
  write_stderr_line("tessaran-server: metrics: " + std::string(error));
}

asio::awaitable<void> serve_connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [rec, rn] = co_await http::async_read(stream, buffer, parser, kAwait);
    if (rec) break;
    const auto& req = parser.get();
    MetricsAnswer a = metrics_handler(std::string_view(req.target().data(), req.target().size()));
    http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
    res.set(http::field::content_type, a.content_type);
    res.keep_alive(req.keep_alive());
    res.body() = std::move(a.body);
    res.prepare_payload();
    if (req.method() == http::verb::head) res.body().clear();
    auto [wec, wn] = co_await http::async_write(stream, res, kAwait);
    if (wec || !res.keep_alive()) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> serve_metrics(tcp::acceptor& acceptor) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kAwait);
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) continue;
    if (ec) {
      report(ec.message());
      co_return;
    }
    asio::co_spawn(executor, serve_connection(std::move(socket)), asio::detached);
  }
}

void metrics_thread(int fd) {
  try {
    asio::io_context ioc(1);
    tcp::acceptor acceptor(ioc);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    boost::system::error_code ec;
    acceptor.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      report(ec.message());
      return;
    }
    asio::co_spawn(ioc, serve_metrics(acceptor), asio::detached);
    ioc.run();
  } catch (const std::exception& e) {
    report(e.what());
  }
}

}  // namespace

MetricsAnswer metrics_handler(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path == "/metrics") {
    return {200, "text/plain; version=0.0.4; charset=utf-8", render_metrics()};
  }
  // The same JSON refusal the main listeners give.
  return {404, "application/json",
          "{\"detail\": " + write_json_str("this listener answers /metrics and nothing else") + "}"};
}

std::expected<int, std::string> bind_metrics_socket(std::string_view address) {
  std::string where = "--metrics " + std::string(address) + ": ";
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(where + "no port in the address");
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (auto bad = port_out_of_range(port)) return std::unexpected(where + *bad);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return std::unexpected(where + ::gai_strerror(rc));
  std::string last_error = "no address to bind";
  int fd = -1;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last_error = std::strerror(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0) break;
    last_error = std::strerror(errno);
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return std::unexpected(where + last_error);
  return fd;
}

std::uint16_t socket_local_port(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return 0;
}

std::expected<void, std::string> start_metrics_thread(int fd) {
  try {
    std::thread t([fd] {
      pthread_setname_np(pthread_self(), "metrics");
      metrics_thread(fd);
    });
    t.detach();
  } catch (const std::system_error& e) {
    ::close(fd);
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

}  // namespace tessaran
