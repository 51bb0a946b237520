// Connection limiter: counting under one mutex; the exemption runs outside it.
#include "edge/conn_limit.h"

#include <arpa/inet.h>

#include <cstring>

namespace tessaran {

IpAddr IpAddr::v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddr ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

std::optional<IpAddr> IpAddr::parse(const std::string& text) {
  IpAddr ip;
  if (inet_pton(AF_INET, text.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, text.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

IpAddr IpAddr::folded() const {
  if (!v6) return *this;
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return *this;
  if (bytes[10] != 0xff || bytes[11] != 0xff) return *this;
  return v4_of(bytes[12], bytes[13], bytes[14], bytes[15]);
}

std::string IpAddr::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buf, sizeof buf);
  return buf;
}

void ConnGuard::release() {
  if (!limiter_) return;
  limiter_->release(addr_);
  limiter_.reset();
}

std::shared_ptr<ConnLimiter> ConnLimiter::make(std::size_t max_per_ip, Exempt exempt) {
  return std::shared_ptr<ConnLimiter>(new ConnLimiter(max_per_ip ? max_per_ip : 1, std::move(exempt)));
}

std::optional<ConnGuard> ConnLimiter::acquire(const IpAddr& addr) {
  IpAddr key = addr.folded();
  if (exempt_ && exempt_(key)) return ConnGuard(nullptr, key);
  std::lock_guard lock(mu_);
  std::size_t& n = counts_[key];
  if (n >= max_per_ip_) {
    if (n == 0) counts_.erase(key);
    return std::nullopt;
  }
  ++n;
  return ConnGuard(shared_from_this(), key);
}

void ConnLimiter::release(const IpAddr& addr) {
  std::lock_guard lock(mu_);
  auto it = counts_.find(addr);
  if (it == counts_.end()) return;
  if (--it->second == 0) counts_.erase(it);
}

std::size_t ConnLimiter::count_of(const IpAddr& addr) const {
  std::lock_guard lock(mu_);
  auto it = counts_.find(addr.folded());
  return it == counts_.end() ? 0 : it->second;
}

std::size_t ConnLimiter::entries() const {
  std::lock_guard lock(mu_);
  return counts_.size();
}

}  // namespace tessaran
