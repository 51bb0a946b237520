// The guard layer, just inside the configured response headers: address
// allow-lists, bans, the ban at the first scanner probe, and the count of
// failed sign-ins that the inner layers mark on their answers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edge/geo_reader.h"
#include "edge/http.h"
#include "ops/settings.h"
#include "pipeline/addr.h"
#include "pipeline/ban_table.h"

namespace tessaran {

// What the allow-list asks of the country database (CountryDb::country_of
// in the server; a table in tests).
using CountryOf = std::function<CountryLookup(const IpAddr&)>;

struct AllowList {
  AddrRanges ranges;  // --allow
  std::vector<std::string> countries;  // --allow-countries
  CountryOf country_of;  // empty: no database, which counts as not loaded
};

// Whether the client address is let in: anything that is not an IP address,
// local addresses, the allowed ranges, then the country.
[[nodiscard]] bool allow_check(const AllowList& list, std::string_view client);
// The same for the address already parsed (nothing: not an IP address).
[[nodiscard]] bool allow_check_ip(const AllowList& list, const std::optional<IpAddr>& client);

// /.git/..., /.env*, /wp-admin/..., any "*.php" segment, /vendor/phpunit/ ...
[[nodiscard]] bool is_scanner_probe(std::string_view path);

// 403 "this address is refused for a while" with retry-after (at least 1).
[[nodiscard]] HttpResponse refused_response(std::uint64_t seconds);

// 403 "this site is not served from where you are".
[[nodiscard]] HttpResponse not_served_here();

// The layer in two halves, for inner layers that answer later: the refusal
// (filling `addr` with the client address when the guard is configured), and
// what is done to the inner answer.
[[nodiscard]] std::optional<HttpResponse> guard_check(HttpRequest& req, std::string& addr);
void guard_after(const std::string& addr, HttpResponse& r);

using InnerService = std::function<HttpResponse(HttpRequest&)>;

// The layer: refuses, or calls `inner` and takes the sign-in marker off its
// answer (counting a failed sign-in with --ban).
[[nodiscard]] HttpResponse guard(HttpRequest& req, const InnerService& inner);

// The cells serve fills (null inside: not configured).
extern SetOnce<std::shared_ptr<BanTable>> ban_table_cell;
extern SetOnce<std::shared_ptr<const AllowList>> allow_list_cell;

}  // namespace tessaran
