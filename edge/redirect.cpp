// The side listener's router and thread.
#include "edge/redirect.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "edge/listen.h"
#include "vm/text.h"

namespace tessaran {

namespace {

// The Host value counts only as visible ASCII and tabs.
bool usable_host(const std::string& v) {
  if (v.empty()) return false;
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x21 && c <= 0x7e))) return false;
  return true;
}

std::string formed_host(std::string h) {
  if (auto colon = h.rfind(':'); colon != std::string::npos) {
    bool digits = true;
    for (std::size_t i = colon + 1; i < h.size(); ++i) digits = digits && h[i] >= '0' && h[i] <= '9';
    if (digits) h.resize(colon);
  }
  while (!h.empty() && h.back() == '.') h.pop_back();
  return ascii_lower(h);
}

}  // namespace

HttpResponse redirect_to_https(const HttpRequest& req, const RedirectSettings& settings) {
  std::optional<std::string> host;
  if (const std::string* h = req.header("host"); h && usable_host(*h)) host = formed_host(*h);
  std::string target;
  if (!settings.names.empty()) {
    target = settings.names.front();
    if (host)
      for (const auto& n : settings.names)
        if (n == *host) target = n;
  } else if (host) {
    target = *host;
  } else {
    HttpResponse r;
    r.status = 404;
    return r;
  }
  std::string location = "https://" + target;
  if (settings.https_port != 443) location += ":" + std::to_string(settings.https_port);
  location += req.target.empty() ? std::string("/") : req.target;
  HttpResponse r;
  r.status = 308;
  r.headers.push_back({"location", std::move(location)});
  return r;
}

Service plain_http_router(std::shared_ptr<const ChallengeStore> store, RedirectSettings settings) {
  return [store = std::move(store), settings = std::move(settings)](HttpRequest& req) {
    if (auto r = serve_challenge(*store, req)) return std::move(*r);
    return redirect_to_https(req, settings);
  };
}

std::expected<std::string, std::string> spawn_http_thread(const std::string& addr_text, Service router,
                                                           DriverSettings driver) {
  auto fd = bind_tcp_listener(addr_text);
  if (!fd) return std::unexpected("--http-addr " + fd.error());
  int flags = ::fcntl(*fd, F_GETFL);
  if (flags < 0 || ::fcntl(*fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    std::string e = std::strerror(errno);
    ::close(*fd);
    return std::unexpected("--http-addr " + addr_text + ": " + e);
  }
  auto addr = bound_addr(*fd);
  if (!addr) {
    ::close(*fd);
    return std::unexpected(addr.error());
  }
  try {
    std::thread([fd = *fd, router = std::move(router), driver = std::move(driver)]() mutable {
      pthread_setname_np(pthread_self(), "http");
      // Never stopped: it serves until the process ends. A failure to take
      // the handle ends the thread quietly; the main listeners go on.
      EdgeWorker worker(fd, std::move(driver), std::move(router));
      (void)worker.run();
    }).detach();
  } catch (const std::system_error& e) {
    ::close(*fd);
    return std::unexpected(std::string(e.what()));
  }
  return addr->text;
}

}  // namespace tessaran
