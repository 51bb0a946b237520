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

}  // namespace

BanTable::BanTable(AddrRanges exempt, Rate after, Duration ban_for, Instant created, std::size_t max_bans,
                   std::size_t max_strikes)
    : exempt_(std::move(exempt)),
      after_(after),
      ban_for_(ban_for),
      after_period_(after.period.to_chrono()),
      max_bans_(std::max<std::size_t>(max_bans, 1)),
      max_strikes_(std::max<std::size_t>(max_strikes, 1)),
      log_([](std::string_view line) { write_stderr_line(line); }),
      last_sweep_(created) {}

std::size_t BanTable::ban_count() const {
  std::lock_guard lock(mu_);
  return bans_.index.size();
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
  while (!strikes_.order.empty() && now - strikes_.order.front().window_start >= after_period_)
    strikes_.erase_front();
  last_sweep_ = now;
}

std::optional<std::uint64_t> BanTable::ban_left(const std::string& key, Instant now) {
  std::lock_guard lock(mu_);
  sweep_if_due(now);
  auto it = bans_.index.find(key);
  if (it == bans_.index.end() || it->second->until <= now) return std::nullopt;
  auto left = std::chrono::duration_cast<std::chrono::seconds>(it->second->until - now).count();
  return static_cast<std::uint64_t>(left);
}

bool BanTable::ban_address(std::string_view address, std::string_view reason, Instant now) {
  auto key = address_key(address);
  if (!key || exempt(key->addr)) return false;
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
      auto node = b->second;
      bool in_force = node->until > now;
      node->until = until;
      bans_.order.splice(bans_.order.end(), bans_.order, node);
      if (in_force) return true;
    } else {
      if (bans_.index.size() >= max_bans_) bans_.erase_front();
      bans_.order.push_back(Ban{key->key, until});
      auto node = std::prev(bans_.order.end());
      bans_.index.emplace(node->key, node);
    }
  }
  log_(fmt::format("tessaran-server: ban: {} for {}s ({})", key->key, ban_for_.secs, reason));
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
