// h1load: a lean HTTP/1.1 keep-alive load generator for one CPU.
//
//     h1load -c CONNECTIONS -d SECONDS http://HOST:PORT/PATH
//
// Each connection sends one GET, reads the whole answer (Content-Length
// framing), then sends the next. Single-threaded, one level-triggered epoll
// registration per connection for its whole life: a request costs one write
// and, for a small answer, one read, where wrk adds two epoll_ctl calls a
// request and reads in 8 KiB pieces (each followed by an ioctl), so it
// spends more CPU per request than the servers it measures. Prints
// "requests N", "errors N", "seconds S", then "lat US COUNT" lines (the
// latency histogram, within 0.2%) so several processes' runs can be merged.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::uint64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

// Log-linear buckets: exact below 1024 us, then the top 10 bits of the value.
constexpr int kSubBits = 10;
int bucket_of(std::uint64_t us) {
  if (us < (1u << kSubBits)) return static_cast<int>(us);
  int top = 63 - __builtin_clzll(us);
  int shift = top - kSubBits + 1;
  return (shift << kSubBits) + static_cast<int>(us >> shift);  // us >> shift keeps 10 bits
}
std::uint64_t value_of(int b) {
  if (b < (1 << kSubBits)) return static_cast<std::uint64_t>(b);
  int shift = b >> kSubBits;
  std::uint64_t mant = static_cast<std::uint64_t>(b & ((1 << kSubBits) - 1));
  return mant << shift;
}

struct Conn {
  int fd = -1;
  std::uint64_t sent_at = 0;
  std::string head;          // the answer's head while it is incomplete
  bool in_body = false;
  std::uint64_t body_left = 0;
};

sockaddr_in addr{};
std::string request;
int ep = -1;
std::uint64_t requests = 0, errors = 0;
std::vector<std::uint64_t> hist(64 << kSubBits);

bool open_conn(Conn& c) {
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (c.fd < 0) return false;
  int one = 1;
  ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  ::fcntl(c.fd, F_SETFL, O_NONBLOCK);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &c;
  return ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev) == 0;
}

bool send_request(Conn& c) {
  c.head.clear();
  c.in_body = false;
  c.sent_at = now_ns();
  ssize_t n = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(request.size());  // an empty send buffer takes a request whole
}

void reconnect(Conn& c) {
  ++errors;
  ::close(c.fd);
  if (!open_conn(c) || !send_request(c)) {
    std::fprintf(stderr, "h1load: cannot reconnect: %s\n", std::strerror(errno));
    std::exit(1);
  }
}

// The content length of a complete head, or -1 when it has none (or the
// status is not 2xx, which counts as an error).
long long content_length(std::string_view head, bool& ok) {
  ok = head.size() > 12 && head.substr(0, 9) == "HTTP/1.1 " && head[9] == '2';
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    std::string_view line = head.substr(at, head.find("\r\n", at) - at);
    constexpr std::string_view kName = "content-length:";
    if (line.size() > kName.size() && strncasecmp(line.data(), kName.data(), kName.size()) == 0)
      return std::strtoll(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
  }
  return -1;
}

// Takes the bytes read for one connection; sends its next request after
// each whole answer. False on a malformed answer.
bool take(Conn& c, const char* p, std::size_t n, bool counting) {
  while (n > 0) {
    if (c.in_body) {
      std::size_t k = c.body_left < n ? static_cast<std::size_t>(c.body_left) : n;
      c.body_left -= k;
      p += k;
      n -= k;
    } else {
      std::size_t old = c.head.size();
      c.head.append(p, n);
      std::size_t end = c.head.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
      if (end == std::string::npos) {
        if (c.head.size() > 65536) return false;
        return true;
      }
      std::size_t used = end + 4 - old;
      p += used;
      n -= used;
      bool ok;
      long long len = content_length(std::string_view(c.head).substr(0, end + 2), ok);
      if (len < 0) return false;
      if (!ok) ++errors;
      c.in_body = true;
      c.body_left = static_cast<std::uint64_t>(len);
    }
    if (c.in_body && c.body_left == 0) {
      if (n > 0) return false;  // nothing was pipelined: bytes past the answer are a fault
      if (counting) {
        ++requests;
        ++hist[static_cast<std::size_t>(bucket_of((now_ns() - c.sent_at) / 1000))];
      }
      if (!send_request(c)) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int conns = 16;
  double seconds = 5;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-c") && i + 1 < argc) conns = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "-d") && i + 1 < argc) seconds = std::atof(argv[++i]);
    else url = argv[i];
  }
  std::string_view u = url ? url : "";
  if (!u.starts_with("http://") || conns < 1) {
    std::fprintf(stderr, "usage: h1load -c CONNECTIONS -d SECONDS http://HOST:PORT/PATH\n");
    return 2;
  }
  u.remove_prefix(7);
  std::size_t slash = u.find('/');
  std::string_view hostport = u.substr(0, slash);
  std::string path(slash == std::string_view::npos ? "/" : u.substr(slash));
  std::size_t colon = hostport.rfind(':');
  std::string host(hostport.substr(0, colon));
  int port = colon == std::string_view::npos ? 80 : std::atoi(std::string(hostport.substr(colon + 1)).c_str());
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    std::fprintf(stderr, "h1load: an IPv4 address is needed, not %s\n", host.c_str());
    return 2;
  }
  request = "GET " + path + " HTTP/1.1\r\nHost: " + std::string(hostport) + "\r\n\r\n";
  ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<Conn> all(static_cast<std::size_t>(conns));
  for (Conn& c : all)
    if (!open_conn(c)) {
      std::fprintf(stderr, "h1load: cannot connect: %s\n", std::strerror(errno));
      return 1;
    }
  const std::uint64_t start = now_ns();
  const std::uint64_t end = start + static_cast<std::uint64_t>(seconds * 1e9);
  for (Conn& c : all)
    if (!send_request(c)) return 1;
  std::vector<char> buf(256 * 1024);
  epoll_event evs[256];
  std::uint64_t t = start;
  while (t < end) {
    int n = ::epoll_wait(ep, evs, 256, 100);
    t = now_ns();
    for (int i = 0; i < n; ++i) {
      Conn& c = *static_cast<Conn*>(evs[i].data.ptr);
      ssize_t got = ::recv(c.fd, buf.data(), buf.size(), 0);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (got <= 0) {
        reconnect(c);
        continue;
      }
      if (!take(c, buf.data(), static_cast<std::size_t>(got), t < end)) {
        std::fprintf(stderr, "h1load: a malformed answer\n");
        return 1;
      }
    }
  }
  std::printf("requests %llu\nerrors %llu\nseconds %.6f\n", static_cast<unsigned long long>(requests),
              static_cast<unsigned long long>(errors), static_cast<double>(t - start) / 1e9);
  for (std::size_t b = 0; b < hist.size(); ++b)
    if (hist[b]) std::printf("lat %llu %llu\n", static_cast<unsigned long long>(value_of(static_cast<int>(b))),
                             static_cast<unsigned long long>(hist[b]));
  return 0;
}
