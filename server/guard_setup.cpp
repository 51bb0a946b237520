// setup_guard. The country allow-list needs the country database, which this
// build does not have, so --allow-countries is refused rather than ignored.
#include "server/guard_setup.h"

#include <fmt/format.h>

#include <memory>

#include "pipeline/guard.h"
#include "pipeline/rate_limit.h"

namespace tessaran {

std::expected<GuardBanner, std::string> setup_guard(const ServerConfig& c) {
  GuardBanner banner;
  // Stage 5.
  process_rate_limiter_cell.set(c.rate_limit ? std::make_shared<RateLimiter>(*c.rate_limit) : nullptr);

  // Stage 6.
  if (c.ban) {
    if (c.addr.starts_with("unix:") && !c.trust_proxy)
      return std::unexpected(std::string(
          "--ban on a socket file sees no caller's address: add --trust-proxy, which the proxy in front makes true"));
    const BanSettings& b = *c.ban;
    ban_table_cell.set(std::make_shared<BanTable>(AddrRanges{b.exempt}, b.after, b.ban_for));
    banner.ban = fmt::format("ban: {} failed sign-ins in {}s, or one scanner path, refuses an address for {}s",
                             b.after.count, b.after.period.secs, b.ban_for.secs);
  } else {
    ban_table_cell.set(nullptr);
  }

  // Stage 7.
  const AllowSettings& a = c.allow;
  if (!a.countries.empty()) return std::unexpected(std::string("--allow-countries is not built yet"));
  if (!a.ranges.empty()) {
    auto list = std::make_shared<AllowList>();
    list->ranges.items = a.ranges;
    allow_list_cell.set(std::move(list));
    banner.allow = fmt::format(
        "allow: {} named range(s) — everyone else is refused (the ACME challenge on --http-addr never is)",
        a.ranges.size());
  } else {
    allow_list_cell.set(nullptr);
  }
  return banner;
}

}  // namespace tessaran
