// Token-bucket rate limiter per key text: `count` requests per `period`,
// tokens kept in thousandths of a request so refills need no floating point.
//
// Invariant: the buckets sit in a list ordered by last refill (every check
// moves its key to the back), so the idle buckets a sweep removes are a run
// at the front and removing them costs only what is removed. The map never
// holds more than its bound of keys: a new key at the bound first evicts the
// bucket that has waited longest, which then starts again full. That keeps
// a flood of invented addresses from growing the map or making checks slow.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "edge/http.h"
#include "ops/settings.h"
#include "ops/values.h"

namespace tessaran {

struct RateAnswer {
  bool allowed = true;
  std::uint32_t remaining = 0;  // whole requests left, when allowed
  std::chrono::nanoseconds wait{0};  // when limited: at least one second
};

class RateLimiter {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kMaxKeys = 50'000;

  // `created` is the first last-sweep instant; `max_keys` at least 1.
  explicit RateLimiter(Rate rate, Instant created = std::chrono::steady_clock::now(),
                       std::size_t max_keys = kMaxKeys);
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  [[nodiscard]] RateAnswer check(std::string_view key);
  // The same at a given instant of the monotonic clock (the clock a test drives).
  [[nodiscard]] RateAnswer check_at(std::string_view key, Instant now);

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] const Rate& rate() const { return rate_; }

 private:
  struct Bucket {
    std::string key;
    std::uint64_t tokens;
    Instant last_refill;
  };
  using List = std::list<Bucket>;

  [[nodiscard]] RateAnswer check_locked(std::string_view key, Instant now);
  void sweep(Instant now);
  void refill(Bucket& b, Instant now) const;

  Rate rate_;
  unsigned __int128 period_ns_;
  std::uint64_t full_;
  unsigned __int128 per_;  // nanoseconds per thousandth; 0 above 10^6 requests a second
  std::size_t max_keys_;
  mutable std::mutex mu_;
  List order_;  // oldest last refill first
  std::unordered_map<std::string_view, List::iterator> index_;  // views into order_'s keys
  Instant last_sweep_;
};

// The --rate-limit limiter: unset before start-up, absent without the option.
extern SetOnce<std::shared_ptr<RateLimiter>> process_rate_limiter_cell;

// The process-wide check: allowed with remaining 4294967295, touching
// nothing, when no --rate-limit is configured.
[[nodiscard]] RateAnswer check_rate(std::string_view key);

// Whether --rate-limit is configured.
[[nodiscard]] bool process_rate_limited();

// The 429 answer when the process-wide limit (when `process_limit`) or the
// route's limiter (when given) refuses the key; nothing when both allow it.
[[nodiscard]] std::optional<HttpResponse> rate_refusal(bool process_limit, RateLimiter* route_limiter,
                                                       std::string_view key);

// Whole seconds of a wait, as the 429 answer's retry-after counts them.
[[nodiscard]] std::uint64_t wait_seconds(std::chrono::nanoseconds wait);

}  // namespace tessaran
