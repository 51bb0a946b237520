// The refresher of the country database: on the thread "geo", at start and
// then a day after each refresh, it keeps the stored file at most about a
// month old, downloading DB-IP's monthly database when needed and swapping
// it in. A download replaces the stored file only after it opened as a
// database, and no failure leaves a dbip-country.new behind.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "edge/country_db.h"

namespace tessaran {

inline constexpr char kGeoDefaultHost[] = "download.db-ip.com";
inline constexpr std::int64_t kGeoFreshSeconds = 2'592'000;  // 30 days
inline constexpr std::int64_t kGeoRefreshEvery = 86'400;

struct GeoMonth {
  int year = 0;
  unsigned month = 0;  // 1 to 12
  friend bool operator==(const GeoMonth&, const GeoMonth&) = default;
};

// What a refresh talks to; the defaults are the system clock, libcurl and
// zlib, and tests put their own in.
struct RefreshEnv {
  std::string host = kGeoDefaultHost;  // host[:port] of the https download service
  std::function<std::int64_t()> now;  // Unix seconds
  std::function<std::expected<std::string, std::string>(const std::string& url)> get;
  std::function<std::expected<std::string, std::string>(const std::string& data)> gunzip;
  std::function<void(std::int64_t seconds)> sleep;
};
[[nodiscard]] RefreshEnv default_refresh_env(std::string host);

// This month and the one before, in UTC, for the Unix time `now`.
[[nodiscard]] std::pair<GeoMonth, GeoMonth> geo_candidates(std::int64_t now);
// https://<host>/free/dbip-country-lite-<year>-<mm>.mmdb.gz
[[nodiscard]] std::string geo_download_url(const std::string& host, GeoMonth m);
// Whether a host setting is a host name or address with an optional port,
// and nothing that could change the rest of the address.
[[nodiscard]] bool valid_geo_host(const std::string& host);

// One refresh of `db` (INFO on a successful download); the error is the text
// the loop logs after "geo: ".
[[nodiscard]] std::expected<void, std::string> refresh(CountryDb& db, const RefreshEnv& env);

// Forever: refresh, WARN "geo: <error>" on failure (an exception out of a
// refresh included), sleep a day. Only an exception out of the sleep ends it.
[[noreturn]] void refresh_loop(const std::shared_ptr<CountryDb>& db, const RefreshEnv& env);

// The body of the thread "geo": `ready` checks the HTTP client first (its
// failure is logged at ERROR and ends the thread), then refresh_loop; a
// failure that escapes the loop is logged at ERROR too, so the thread never
// ends unnoticed.
void run_refresher(const std::shared_ptr<CountryDb>& db, const RefreshEnv& env,
                   const std::function<std::expected<void, std::string>()>& ready);

// Starts the detached thread "geo" (holding its own reference to `db`);
// the error is the system's when the thread cannot be made.
[[nodiscard]] std::expected<void, std::string> spawn_refresher(std::shared_ptr<CountryDb> db, std::string host);

}  // namespace tessaran
