// serve: the start-up stages in their order, the banner, the threads, the
// joins and the end. Stages whose subsystems are not part of this build (an
// app, TLS, sign-in, rate limits, bans, allow-lists) refuse their options at
// their place in the order rather than run without them.
#include "server/serve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <thread>
#include <vector>

#include "edge/conn_limit.h"
#include "server/listen_port.h"
#include "server/log.h"
#include "server/metrics_listener.h"
#include "server/security.h"
#include "server/settings.h"
#include "server/spool.h"
#include "server/stop.h"
#include "server/worker.h"

namespace tessaran {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool in_range(const AddrRange& r, const IpAddr& ip) {
  if ((r.family == AddrFamily::v6) != ip.v6) return false;
  unsigned bits = r.prefix;
  for (unsigned i = 0; i < 16 && bits > 0; ++i) {
    unsigned take = bits >= 8 ? 8 : bits;
    auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((r.addr[i] & mask) != (ip.bytes[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

// Loopback, private and link-local addresses.
bool is_local(const IpAddr& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6)
    return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  bool loop = b[15] == 1;
  for (int i = 0; i < 15; ++i) loop = loop && b[i] == 0;
  return loop || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

// Splits "host:port" or "[v6]:port".
bool split_addr(const std::string& text, std::string& host, std::string& port) {
  if (!text.empty() && text[0] == '[') {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    return true;
  }
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  return true;
}

std::expected<int, std::string> bind_listener(const std::string& text) {
  std::string host, port;
  if (!split_addr(text, host, port)) return std::unexpected(text + ": not an address with a port");
  if (auto bad = port_out_of_range(port)) return std::unexpected(text + ": " + *bad);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res); rc != 0)
    return std::unexpected(text + ": " + gai_strerror(rc));
  std::string last = "no address";
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) {
      ::freeaddrinfo(res);
      return fd;
    }
    last = std::strerror(errno);
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return std::unexpected(text + ": " + last);
}

std::string listener_url(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "http://";
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    return fmt::format("http://[{}]:{}", buf, ntohs(a->sin6_port));
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&ss);
  inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  return fmt::format("http://{}:{}", buf, ntohs(a->sin_port));
}

void notify_ready() {
  std::string notice = fmt::format("MAINPID={}\nREADY=1\n", ::getpid());
  (void)std::getenv("NOTIFY_SOCKET");  // prepared and dropped: nothing is sent
  (void)notice;
}

std::expected<void, std::string> not_built(const ServerConfig& c) {
  if (c.app_module) return std::unexpected(std::string("serving an app is not built yet: use --serve DIR"));
  if (c.rate_limit) return std::unexpected(std::string("--rate-limit is not built yet"));
  if (c.ban) return std::unexpected(std::string("--ban is not built yet"));
  if (!c.allow.countries.empty() || !c.allow.ranges.empty())
    return std::unexpected(std::string("--allow and --allow-countries are not built yet"));
  if (c.auth_google) return std::unexpected(std::string("--auth google is not built yet"));
  if (!c.tls.domains.empty() || c.tls.cert) return std::unexpected(std::string("TLS is not built yet"));
  return {};
}

}  // namespace

std::expected<void, std::string> serve(const ServerConfig& config) {
  // Before any thread exists, so every thread inherits the mask and only
  // the signals thread takes SIGINT and SIGTERM.
  block_stop_signals();

  // Stages 1, 2, 4 and 8 (cells from the config), 3 (old spool removed).
  publish_config_settings(config);
  remove_upload_spool();
  if (auto r = not_built(config); !r) return r;

  std::shared_ptr<ConnLimiter> limiter;
  if (config.conn_limit) {
    std::vector<AddrRange> exempt = config.ban_exempt;
    limiter = ConnLimiter::make(static_cast<std::size_t>(*config.conn_limit), [exempt](const IpAddr& ip) {
      if (is_local(ip)) return true;
      for (const auto& r : exempt)
        if (in_range(r, ip)) return true;
      return false;
    });
  }

  // Stage 11: the served directory.
  const std::filesystem::path& dir = config.root;
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected("static=" + dir.string() + ": not a directory");
  {
    std::filesystem::directory_iterator it(dir, ec);
    if (!ec && it == std::filesystem::directory_iterator())
      return std::unexpected("--serve " + dir.string() +
                             ": the directory is empty, so every page would be a 404 to whoever signs in. Point "
                             "it at the built site.");
  }
  auto canonical = std::filesystem::canonical(dir, ec);
  served_dir_cell.set(ec ? std::filesystem::absolute(dir) : canonical);

  // Stage 13: the metrics listener's bind.
  Fd metrics_fd;
  if (config.metrics) {
    auto fd = bind_metrics_socket(*config.metrics);
    if (!fd) return std::unexpected(fd.error());
    metrics_fd.fd = *fd;
  }

  // Stage 14: the main listener.
  if (config.addr.starts_with("unix:"))
    return std::unexpected(std::string("--addr unix: needs a Unix: this platform has no socket files"));
  auto lfd = bind_listener(config.addr);
  if (!lfd) return std::unexpected(lfd.error());
  Fd listener{*lfd};

  // Stage 16: the response headers (no TLS in this build).
  auto headers = security_headers(config.security_headers, config.csp, false);
  if (!headers) return std::unexpected(headers.error());
  response_headers_cell.set(std::move(*headers));

  // Stage 17: the banner.
  write_stdout_line(fmt::format("tessaran-server: files only on {}, {} worker(s){}{}", listener_url(listener.fd),
                                config.workers, config.stress ? ", GC stress" : "",
                                config.python ? ", handlers on CPython" : ""));
  write_stdout_line("  files from " + dir.string());
  if (config.metrics) write_stdout_line("  metrics on http://" + *config.metrics + "/metrics");

  // Threads.
  if (metrics_fd.fd >= 0) {
    if (auto r = start_metrics_thread(metrics_fd.fd); !r) return r;
    metrics_fd.fd = -1;
  }
  stop_signal_cell.set(StopSender());
  if (auto r = spawn_signal_thread(config.grace.to_chrono()); !r) return r;

  std::vector<std::thread> joins;
  std::vector<std::expected<void, std::string>> results(config.workers, std::expected<void, std::string>{});
  std::vector<char> panicked(config.workers, 0);
  for (std::uint64_t i = 0; i < config.workers; ++i) {
    auto dup = set_nonblocking_listener(listener.fd);
    if (!dup) return std::unexpected(dup.error());
    WorkerStart start{*dup, limiter};
    try {
      joins.emplace_back([i, start, &results, &panicked]() mutable {
        std::string name = "worker-" + std::to_string(i);
        pthread_setname_np(pthread_self(), name.c_str());
        try {
          results[i] = worker_thread_main(std::move(start));
        } catch (...) {
          panicked[i] = 1;
        }
      });
    } catch (const std::system_error& e) {
      ::close(start.listen_fd);
      for (auto& t : joins) t.detach();
      return std::unexpected(std::string(e.what()));
    }
  }
  // Every worker holds its own handle now. Keeping this one open would let
  // the kernel go on completing handshakes after the workers stopped
  // accepting during a drain; without it, new connections are refused.
  ::close(listener.fd);
  listener.fd = -1;
  // No app: no start reports are awaited.
  notify_ready();

  for (std::size_t i = 0; i < joins.size(); ++i) {
    joins[i].join();
    if (panicked[i] || !results[i]) {
      for (std::size_t j = i + 1; j < joins.size(); ++j) joins[j].detach();
      if (panicked[i]) return std::unexpected(std::string("a worker panicked"));
      return std::unexpected(results[i].error());
    }
  }
  write_stdout_line("tessaran-server: stopped");
  return {};
}

}  // namespace tessaran
