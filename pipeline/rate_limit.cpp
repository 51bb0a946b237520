// RateLimiter::check and the process-wide limiter. Arithmetic is in 128-bit
// nanoseconds: a period in nanoseconds can pass 64 bits, and above a million
// requests a second the time per thousandth rounds to zero, where refills
// are computed from the exact ratio instead so that keys are not locked out.
#include "pipeline/rate_limit.h"

#include <algorithm>
#include <limits>

#include "edge/errors.h"

namespace tessaran {

namespace {

using u128 = unsigned __int128;

std::chrono::nanoseconds saturated_ns(u128 ns) {
  constexpr auto kMax = static_cast<u128>(std::numeric_limits<std::chrono::nanoseconds::rep>::max());
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::min(ns, kMax)));
}

u128 elapsed_ns(RateLimiter::Instant from, RateLimiter::Instant to) {
  if (to <= from) return 0;
  return static_cast<u128>(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

}  // namespace

SetOnce<std::shared_ptr<RateLimiter>> process_rate_limiter_cell;

RateLimiter::RateLimiter(Rate rate, Instant created, std::size_t max_keys)
    : rate_(rate),
      period_ns_(static_cast<u128>(rate.period.secs) * 1'000'000'000u + rate.period.nanos),
      full_(static_cast<std::uint64_t>(rate.count) * 1000),
      per_(period_ns_ / std::max<std::uint64_t>(full_, 1)),
      max_keys_(std::max<std::size_t>(max_keys, 1)),
      last_sweep_(created) {
  index_.reserve(std::min<std::size_t>(max_keys_, 1024));
}

std::size_t RateLimiter::size() const {
  std::lock_guard lock(mu_);
  return index_.size();
}

void RateLimiter::sweep(Instant now) {
  while (!order_.empty() && elapsed_ns(order_.front().last_refill, now) >= period_ns_) {
    index_.erase(order_.front().key);
    order_.pop_front();
  }
  last_sweep_ = now;
}

void RateLimiter::refill(Bucket& b, Instant now) const {
  u128 elapsed = elapsed_ns(b.last_refill, now);
  u128 add = per_ >= 1 ? elapsed / per_ : elapsed * full_ / std::max<u128>(period_ns_, 1);
  b.tokens = static_cast<std::uint64_t>(std::min<u128>(b.tokens + add, full_));
  b.last_refill = now;
}

RateAnswer RateLimiter::check(std::string_view key) {
  // The instant is read under the lock, so the list stays ordered by last
  // refill whichever thread checks.
  std::lock_guard lock(mu_);
  return check_locked(key, std::chrono::steady_clock::now());
}

RateAnswer RateLimiter::check_at(std::string_view key, Instant now) {
  std::lock_guard lock(mu_);
  return check_locked(key, now);
}

RateAnswer RateLimiter::check_locked(std::string_view key, Instant now) {
  if (index_.size() >= max_keys_ || elapsed_ns(last_sweep_, now) > period_ns_) sweep(now);
  auto found = index_.find(key);
  List::iterator it;
  if (found == index_.end()) {
    if (index_.size() >= max_keys_) {
      index_.erase(order_.front().key);
      order_.pop_front();
    }
    order_.push_back(Bucket{std::string(key), full_, now});
    it = std::prev(order_.end());
    index_.emplace(it->key, it);
  } else {
    it = found->second;
    order_.splice(order_.end(), order_, it);
  }
  Bucket& b = *it;
  refill(b, now);
  if (b.tokens >= 1000) {
    b.tokens -= 1000;
    return RateAnswer{true, static_cast<std::uint32_t>(b.tokens / 1000), {}};
  }
  u128 wait = static_cast<u128>(1000 - b.tokens) * std::max<u128>(per_, 1);
  return RateAnswer{false, 0, std::max(saturated_ns(wait), std::chrono::nanoseconds(std::chrono::seconds(1)))};
}

RateAnswer check_rate(std::string_view key) {
  const auto* cell = process_rate_limiter_cell.get();
  if (!cell || !*cell) return RateAnswer{true, std::numeric_limits<std::uint32_t>::max(), {}};
  return (*cell)->check(key);
}

bool process_rate_limited() {
  const auto* cell = process_rate_limiter_cell.get();
  return cell && *cell;
}

std::optional<HttpResponse> rate_refusal(bool process_limit, RateLimiter* route_limiter, std::string_view key) {
  if (process_limit) {
    RateAnswer a = check_rate(key);
    if (!a.allowed) return too_many_requests(wait_seconds(a.wait));
  }
  if (route_limiter) {
    RateAnswer a = route_limiter->check(key);
    if (!a.allowed) return too_many_requests(wait_seconds(a.wait));
  }
  return std::nullopt;
}

std::uint64_t wait_seconds(std::chrono::nanoseconds wait) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace tessaran
