// setup_guard: the process rate limiter, the ban table, and the allow-list
// with its country database (read once from --geo-db, or kept in the geo
// directory by the refresher thread "geo").
#include "server/guard_setup.h"
#include "server/tls_setup.h"

#include <fmt/format.h>

#include <memory>

#include "edge/country_db.h"
#include "edge/geo_refresh.h"
#include "ops/diag.h"
#include "pipeline/guard.h"
#include "pipeline/rate_limit.h"

namespace tessaran {

namespace {

// --geo-dir, else the base directory's .tessaran_geo; with --serve the base
// is the served directory's parent, so the database is never served.
std::filesystem::path geo_dir_of(const ServerConfig& c) {
  if (c.allow.geo_dir) return *c.allow.geo_dir;
  if (c.app_module) return c.root / ".tessaran_geo";
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(c.root, ec);
  if (ec) abs = c.root;
  abs = abs.lexically_normal();
  if (!abs.has_filename() && abs.has_parent_path()) abs = abs.parent_path();  // a trailing "/"
  std::filesystem::path parent = abs.parent_path();
  return (parent.empty() || parent == abs ? abs : parent) / ".tessaran_geo";
}

struct CountrySetup {
  std::shared_ptr<CountryDb> db;
  std::optional<std::filesystem::path> geo_dir;  // with the refresher
};

std::expected<CountrySetup, std::string> setup_countries(const ServerConfig& c) {
  if (c.allow.geo_db) {
    auto db = CountryDb::load_stored(*c.allow.geo_db);
    if (!db) return std::unexpected("--geo-db " + db.error());
    return CountrySetup{std::move(*db), std::nullopt};
  }
  std::string host = c.allow.geo_download_host.value_or(kGeoDefaultHost);
  if (!valid_geo_host(host))
    return std::unexpected("TESSARAN_SERVER_GEO_DOWNLOAD_HOST needs a host name with an optional :port, not " + host);
  std::filesystem::path dir = geo_dir_of(c);
  // With --serve the served directory is known now: refuse before the
  // refresher could write there. An app's static directory is checked by
  // serve once the app has told it.
  if (!c.app_module && path_within(dir, c.root))
    return std::unexpected("--geo-dir " + dir.string() + " is inside the served directory " + c.root.string() +
                           ": put it outside");
  install_diagnostics();
  auto db = CountryDb::with_dir(dir);
  if (!db->loaded())
    diag_event(DiagLevel::warn, "edge::geo",
               "geo: no country database is loaded yet, so every address passes the country check until the "
               "refresher loads one into " + dir.string());
  if (auto r = spawn_refresher(db, host); !r) return std::unexpected("geo: " + r.error());
  return CountrySetup{std::move(db), dir};
}

std::string allow_line(const AllowSettings& a, bool open_until_loaded) {
  std::string countries;
  for (const auto& code : a.countries) countries += (countries.empty() ? "addresses in " : ", ") + code;
  std::string ranges = a.ranges.empty() ? std::string() : fmt::format("{} named range(s)", a.ranges.size());
  std::string line = "allow: " + countries + (!countries.empty() && !ranges.empty() ? ", " : "") + ranges +
                     " — everyone else is refused (the ACME challenge on --http-addr never is)";
  if (open_until_loaded) line += "; open until the country database loads";
  return line;
}

}  // namespace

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
  if (a.countries.empty() && a.ranges.empty()) {
    allow_list_cell.set(nullptr);
    return banner;
  }
  auto list = std::make_shared<AllowList>();
  list->ranges.items = a.ranges;
  list->countries = a.countries;
  bool open_until_loaded = false;
  if (!a.countries.empty()) {
    auto countries = setup_countries(c);
    if (!countries) return std::unexpected(countries.error());
    std::shared_ptr<CountryDb> db = countries->db;
    open_until_loaded = !db->loaded();
    banner.geo_dir = countries->geo_dir;
    list->country_of = [db](const IpAddr& ip) { return db->country_of(ip); };
  }
  banner.allow = allow_line(a, open_until_loaded);
  allow_list_cell.set(std::move(list));
  return banner;
}

}  // namespace tessaran
