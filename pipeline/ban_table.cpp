// Bans and strikes. The lock covers one lookup or update; ban lines are
// written after it is released.
#include "pipeline/ban_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "ops/log.h"

namespace tessaran {

namespace {

constexpr auto kSweepEvery = std::chrono::seconds(60);
constexpr std::size_t kSweepAbove = 50'000;
// Ban lines: a few in full per second, then one count for the rest.
constexpr auto kLineEvery = std::chrono::seconds(1);
constexpr std::size_t kLinesPerWindow = 10;

}  // namespace

std::string prefix_key(std::string_view key) {
  if (key.ends_with("::/64")) {
    // Four groups, then "::/64": keep three.
    std::size_t cut = key.rfind(':', key.size() - 6);
    if (cut == std::string_view::npos) return {};
    return std::string(key.substr(0, cut)) + "::/48";
  }
  std::size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || key.find_first_not_of("0123456789.") != std::string_view::npos) return {};
  return std::string(key.substr(0, dot)) + ".0/24";
}

BanTable::BanTable(AddrRanges exempt, Rate after, Duration ban_for, Instant created, std::size_t max_bans,
                   std::size_t max_strikes, std::size_t max_prefix_bans)
    : exempt_(std::move(exempt)),
      after_(after),
      ban_for_(ban_for),
      after_period_(after.period.to_chrono()),
      max_bans_(std::max<std::size_t>(max_bans, 1)),
      max_strikes_(std::max<std::size_t>(max_strikes, 1)),
      max_prefix_bans_(std::max<std::size_t>(max_prefix_bans, 1)),
      log_([](std::string_view line) { write_stderr_line(line); }),
      last_sweep_(created),
      line_window_(created - kLineEvery) {}

std::size_t BanTable::ban_count() const {
  std::lock_guard lock(mu_);
  return bans_.index.size();
}

std::size_t BanTable::prefix_ban_count() const {
  std::lock_guard lock(mu_);
  return prefix_bans_.index.size();
}

std::size_t BanTable::strike_count() const {
  std::lock_guard lock(mu_);
  return strikes_.index.size();
}

bool BanTable::exempt(const IpAddr& folded) const { return exempt_.contains(folded); }

BanTable::Instant BanTable::until_of(Instant now) const {
  // Saturates: a ban too long for the clock lasts as long as the clock does.
  auto room = Instant::max() - now;
  auto length = ban_for_.to_chrono();
  return length >= room ? Instant::max() : now + length;
}

void BanTable::sweep_if_due(Instant now) {
  if (now - last_sweep_ <= kSweepEvery && bans_.index.size() + strikes_.index.size() <= kSweepAbove) return;
  while (!bans_.order.empty() && bans_.order.front().until <= now) bans_.erase_front();
  while (!prefix_bans_.order.empty() && prefix_bans_.order.front().until <= now) prefix_bans_.erase_front();
  while (!strikes_.order.empty() && now - strikes_.order.front().window_start >= after_period_)
    strikes_.erase_front();
  last_sweep_ = now;
}

std::optional<std::uint64_t> BanTable::ban_left(const std::string& key, Instant now) {
  std::vector<std::string> lines;
  std::optional<std::uint64_t> left;
  {
    std::lock_guard lock(mu_);
    sweep_if_due(now);
    flush_summary(now, lines);
    auto in_force = [&](const Ordered<Ban>& table, const std::string& k) -> std::optional<std::uint64_t> {
      auto it = table.index.find(k);
      if (it == table.index.end() || it->second->until <= now) return std::nullopt;
      return static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::seconds>(it->second->until - now).count());
    };
    left = in_force(bans_, key);
    if (!left && !prefix_bans_.index.empty())
      if (std::string p = prefix_key(key); !p.empty()) left = in_force(prefix_bans_, p);
  }
  for (const auto& l : lines) log_(l);
  return left;
}

bool BanTable::store_ban(Ordered<Ban>& table, std::size_t bound, const std::string& key, Instant until,
                         Instant now) {
  if (auto b = table.index.find(key); b != table.index.end()) {
    b->second->until = until;
    table.order.splice(table.order.end(), table.order, b->second);
    return true;
  }
  if (table.index.size() >= bound) {
    // Only a ban that has run out gives way; the list is ordered by change,
    // so the front is the first to end.
    if (table.order.front().until > now) return false;
    table.erase_front();
  }
  table.order.push_back(Ban{key, until});
  auto node = std::prev(table.order.end());
  table.index.emplace(node->key, node);
  return true;
}

void BanTable::flush_summary(Instant now, std::vector<std::string>& out) {
  if (unwritten_ == 0 || now - line_window_ < kLineEvery) return;
  out.push_back(fmt::format("tessaran-server: ban: {} more bans", unwritten_));
  unwritten_ = 0;
  line_window_ = now;
  lines_in_window_ = 0;
}

void BanTable::note_ban(std::string line, Instant now, std::vector<std::string>& out) {
  flush_summary(now, out);
  if (now - line_window_ >= kLineEvery) {
    line_window_ = now;
    lines_in_window_ = 0;
  }
  if (lines_in_window_ >= kLinesPerWindow) {
    ++unwritten_;
    return;
  }
  ++lines_in_window_;
  out.push_back(std::move(line));
}

bool BanTable::ban_address(std::string_view address, std::string_view reason, Instant now) {
  auto key = address_key(address);
  if (!key || exempt(key->addr)) return false;
  std::vector<std::string> lines;
  {
    std::lock_guard lock(mu_);
    sweep_if_due(now);
    if (auto s = strikes_.index.find(key->key); s != strikes_.index.end()) {
      auto node = s->second;
      strikes_.index.erase(s);
      strikes_.order.erase(node);
    }
    Instant until = until_of(now);
    if (auto b = bans_.index.find(key->key); b != bans_.index.end()) {
      bool in_force = b->second->until > now;
      (void)store_ban(bans_, max_bans_, key->key, until, now);
      if (in_force) return true;
      note_ban(fmt::format("tessaran-server: ban: {} for {}s ({})", key->key, ban_for_.secs, reason), now, lines);
    } else if (store_ban(bans_, max_bans_, key->key, until, now)) {
      note_ban(fmt::format("tessaran-server: ban: {} for {}s ({})", key->key, ban_for_.secs, reason), now, lines);
    } else {
      // The table is full of bans in force: the offender's prefix is banned.
      std::string prefix = prefix_key(key->key);
      auto p = prefix_bans_.index.find(prefix);
      bool in_force = p != prefix_bans_.index.end() && p->second->until > now;
      bool stored = store_ban(prefix_bans_, max_prefix_bans_, prefix, until, now);
      if (stored && !in_force)
        note_ban(fmt::format("tessaran-server: ban: {} for {}s ({}; the ban table is full)", prefix, ban_for_.secs,
                             reason),
                 now, lines);
    }
  }
  for (const auto& l : lines) log_(l);
  return true;
}

void BanTable::count_strike(std::string_view address, Instant now) {
  auto key = address_key(address);
  if (!key || exempt(key->addr)) return;
  std::uint32_t count = 0;
  {
    std::lock_guard lock(mu_);
    sweep_if_due(now);
    auto it = strikes_.index.find(key->key);
    std::list<Strike>::iterator node;
    if (it == strikes_.index.end()) {
      if (strikes_.index.size() >= max_strikes_) strikes_.erase_front();
      strikes_.order.push_back(Strike{key->key, 0, now});
      node = std::prev(strikes_.order.end());
      strikes_.index.emplace(node->key, node);
    } else {
      node = it->second;
      if (now - node->window_start >= after_period_) {
        node->count = 0;
        node->window_start = now;
        strikes_.order.splice(strikes_.order.end(), strikes_.order, node);
      }
    }
    if (node->count < UINT32_MAX) ++node->count;
    count = node->count;
  }
  if (count >= after_.count) (void)ban_address(address, fmt::format("{} failed sign-ins", count), now);
}

}  // namespace tessaran
