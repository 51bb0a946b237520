// The process-wide table of bans and failed sign-in strikes, keyed by address
// key (an IPv4 address, or an IPv6 /64 network), under one mutex.
//
// Invariant: bans sit in a list ordered by their last change and strikes in
// one ordered by window start, so what a sweep removes is a run at the front
// and costs only what it removes. Each map holds at most its bound of
// entries, so invented addresses cannot grow the table or slow its checks.
// A ban in force is never evicted: with the bans full, a new offender is
// banned by its enclosing prefix (IPv4 /24, IPv6 /48) in a second table of
// the same bound; only a strike (the window that started first) or a ban
// that has run out gives way to a newcomer. Ban lines are rate-limited: ten
// a second in full, the rest as one count once the second is over.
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
#include <vector>

#include "ops/values.h"
#include "pipeline/addr.h"

namespace tessaran {

// The enclosing prefix of an address key: "a.b.c.0/24" for an IPv4 key,
// "g1:g2:g3::/48" for an IPv6 /64 key; empty for anything else.
[[nodiscard]] std::string prefix_key(std::string_view key);

class BanTable {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  using LogSink = std::function<void(std::string_view line)>;
  static constexpr std::size_t kMaxBans = 50'000;
  static constexpr std::size_t kMaxStrikes = 50'000;
  static constexpr std::size_t kMaxPrefixBans = 50'000;

  BanTable(AddrRanges exempt, Rate after, Duration ban_for, Instant created = std::chrono::steady_clock::now(),
           std::size_t max_bans = kMaxBans, std::size_t max_strikes = kMaxStrikes,
           std::size_t max_prefix_bans = kMaxPrefixBans);
  BanTable(const BanTable&) = delete;
  BanTable& operator=(const BanTable&) = delete;

  // Whole seconds left of the key's ban (or its prefix's), or nothing when
  // it has none in force at `now` (sweeping first when due).
  [[nodiscard]] std::optional<std::uint64_t> ban_left(const std::string& key, Instant now);

  // Bans the address for the ban duration; false when the text is not an IP
  // address or the address is local or exempt. A new ban (or one that had
  // run out) writes "tessaran-server: ban: <key> for <secs>s (<reason>)",
  // at most ten such lines a second; the others are counted in one
  // "tessaran-server: ban: <n> more bans" line written once the second is
  // over (by the next check or ban). With
  // both tables full of bans in force, the address is refused for this
  // request only (still true).
  bool ban_address(std::string_view address, std::string_view reason, Instant now);

  // Counts one failed sign-in; the count of --ban-after within one fixed
  // window bans the address.
  void count_strike(std::string_view address, Instant now);

  [[nodiscard]] const Duration& ban_for() const { return ban_for_; }
  [[nodiscard]] const Rate& after() const { return after_; }
  [[nodiscard]] std::size_t ban_count() const;
  [[nodiscard]] std::size_t strike_count() const;
  [[nodiscard]] std::size_t prefix_ban_count() const;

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
  // With mu_ held: a new ban under `key`, false when its table is full of
  // bans in force.
  bool store_ban(Ordered<Ban>& table, std::size_t bound, const std::string& key, Instant until, Instant now);
  // With mu_ held: the lines to write for a new ban at `now`.
  void note_ban(std::string line, Instant now, std::vector<std::string>& out);
  void flush_summary(Instant now, std::vector<std::string>& out);  // with mu_ held
  [[nodiscard]] Instant until_of(Instant now) const;

  AddrRanges exempt_;
  Rate after_;
  Duration ban_for_;
  std::chrono::nanoseconds after_period_;
  std::size_t max_bans_, max_strikes_, max_prefix_bans_;
  LogSink log_;
  mutable std::mutex mu_;
  Ordered<Ban> bans_;
  Ordered<Ban> prefix_bans_;
  Ordered<Strike> strikes_;
  Instant last_sweep_;
  Instant line_window_;              // the second whose ban lines are counted
  std::size_t lines_in_window_ = 0;  // full lines written in it
  std::uint64_t unwritten_ = 0;      // bans since the last line without one
};

}  // namespace tessaran
