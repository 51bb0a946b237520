// The process-wide table of bans and failed sign-in strikes, keyed by address
// key (an IPv4 address, or an IPv6 /64 network), under one mutex.
//
// Invariant: bans sit in a list ordered by their last change and strikes in
// one ordered by window start, so what a sweep removes is a run at the front
// and costs only what it removes. Each map holds at most its bound of
// entries; a new entry at the bound evicts the oldest one (the ban closest to
// its end, the strike window that started first), so invented addresses
// cannot grow the table or slow its checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ops/values.h"
#include "pipeline/addr.h"

namespace tessaran {

class BanTable {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using LogSink = std::function<void(std::string_view line)>;
  static constexpr std::size_t kMaxBans = 50'000;
  static constexpr std::size_t kMaxStrikes = 50'000;

  BanTable(AddrRanges exempt, Rate after, Duration ban_for, Instant created = std::chrono::steady_clock::now(),
           std::size_t max_bans = kMaxBans, std::size_t max_strikes = kMaxStrikes);
  BanTable(const BanTable&) = delete;
  BanTable& operator=(const BanTable&) = delete;

  // Whole seconds left of the key's ban, or nothing when it has none in
  // force at `now` (sweeping first when due).
  [[nodiscard]] std::optional<std::uint64_t> ban_left(const std::string& key, Instant now);

  // Bans the address for the ban duration; false when the text is not an IP
  // address or the address is local or exempt. A new ban (or one that had
  // run out) writes "tessaran-server: ban: <key> for <secs>s (<reason>)".
  bool ban_address(std::string_view address, std::string_view reason, Instant now);

  // Counts one failed sign-in; the count of --ban-after within one fixed
  // window bans the address.
  void count_strike(std::string_view address, Instant now);

  [[nodiscard]] const Duration& ban_for() const { return ban_for_; }
  [[nodiscard]] const Rate& after() const { return after_; }
  [[nodiscard]] std::size_t ban_count() const;
  [[nodiscard]] std::size_t strike_count() const;

  // Where ban lines go; standard error unless a test says otherwise.
  void set_log_sink(LogSink sink) { log_ = std::move(sink); }

 private:
  struct Ban {
    std::string key;
    Instant until;
  };
  struct Strike {
    std::string key;
    std::uint32_t count;
    Instant window_start;
  };
  template <class T>
  struct Ordered {
    std::list<T> order;
    std::unordered_map<std::string_view, typename std::list<T>::iterator> index;
    void erase_front() {
      index.erase(order.front().key);
      order.pop_front();
    }
  };

  [[nodiscard]] bool exempt(const IpAddr& folded) const;
  void sweep_if_due(Instant now);  // with mu_ held
  [[nodiscard]] Instant until_of(Instant now) const;

  AddrRanges exempt_;
  Rate after_;
  Duration ban_for_;
  std::chrono::nanoseconds after_period_;
  std::size_t max_bans_, max_strikes_;
  LogSink log_;
  mutable std::mutex mu_;
  Ordered<Ban> bans_;
  Ordered<Strike> strikes_;
  Instant last_sweep_;
};

}  // namespace tessaran
