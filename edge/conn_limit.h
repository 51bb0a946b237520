// The per-address connection limiter: at most max_per_ip open connections per
// client IP address. Invariant: every entry of the count map is at least 1
// and the counts sum to the live guards that hold the limiter, so the map
// holds only addresses with connections open.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaran {

// An IPv4 or IPv6 address (4 or 16 bytes used).
struct IpAddr {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  static IpAddr v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // Dotted IPv4 or textual IPv6; nothing for anything else.
  static std::optional<IpAddr> parse(const std::string& text);
  // ::ffff:a.b.c.d becomes a.b.c.d; everything else stays as it is.
  [[nodiscard]] IpAddr folded() const;
  [[nodiscard]] std::string text() const;
  friend auto operator<=>(const IpAddr&, const IpAddr&) = default;
};

class ConnLimiter;

// A counted slot; dropping it gives the slot back. Move-only.
class ConnGuard {
 public:
  ConnGuard() = default;
  ConnGuard(std::shared_ptr<ConnLimiter> limiter, IpAddr addr)
      : limiter_(std::move(limiter)), addr_(addr) {}
  ConnGuard(ConnGuard&& o) noexcept = default;
  ConnGuard& operator=(ConnGuard&& o) noexcept {
    if (this != &o) {
      release();
      limiter_ = std::move(o.limiter_);
      addr_ = o.addr_;
    }
    return *this;
  }
  ConnGuard(const ConnGuard&) = delete;
  ConnGuard& operator=(const ConnGuard&) = delete;
  ~ConnGuard() { release(); }

  [[nodiscard]] bool counted() const { return limiter_ != nullptr; }
  [[nodiscard]] const IpAddr& addr() const { return addr_; }
  void release();

 private:
  std::shared_ptr<ConnLimiter> limiter_;
  IpAddr addr_;
};

class ConnLimiter : public std::enable_shared_from_this<ConnLimiter> {
 public:
  using Exempt = std::function<bool(const IpAddr&)>;

  // max_per_ip is at least 1; exempt must be safe to call from any thread.
  static std::shared_ptr<ConnLimiter> make(std::size_t max_per_ip, Exempt exempt);

  // A guard for the folded address, or nothing when it already holds
  // max_per_ip connections. An exempt address gets an uncounted guard.
  [[nodiscard]] std::optional<ConnGuard> acquire(const IpAddr& addr);

  // Open counted connections of an address (0 when it has no entry).
  [[nodiscard]] std::size_t count_of(const IpAddr& addr) const;
  [[nodiscard]] std::size_t entries() const;

 private:
  friend class ConnGuard;
  ConnLimiter(std::size_t max, Exempt exempt) : max_per_ip_(max), exempt_(std::move(exempt)) {}
  void release(const IpAddr& addr);

  std::size_t max_per_ip_;
  Exempt exempt_;
  mutable std::mutex mu_;
  std::map<IpAddr, std::size_t> counts_;
};

}  // namespace tessaran
