// The app's declared routes as the server holds them: read once at start-up
// from the manifest text (read_route_table), published set-once, and read
// without locks by every worker for every request. Matching (find_route)
// uses the indexes the reader builds as it appends each route.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ops/values.h"
#include "signin/principal.h"

namespace tessaran {

class RateLimiter;

// One distinct limit key: its rate is the first route's that named it, and
// its limiter is shared by every route that names the key.
struct LimitSpec {
  std::string key;
  Rate rate;
  std::shared_ptr<RateLimiter> limiter;
};

struct Route {
  std::string method;
  std::vector<std::optional<std::string>> segments;  // nullopt: a parameter
  std::vector<std::string> names;
  bool tail = false;
  std::string label;
  std::optional<std::size_t> limit;  // index into RouteTable::limiters
  std::optional<std::uint64_t> body_limit;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> cache;
  bool csrf = false;
  std::optional<RouteAuth> auth;

  // The parameters when the request segments match, else nullopt.
  [[nodiscard]] std::optional<std::vector<std::pair<std::string, std::string>>> match_segments(
      const std::vector<std::string_view>& request) const;
};

struct RouteMatch {
  std::size_t index = 0;
  std::vector<std::pair<std::string, std::string>> params;
};

struct RouteMiss {
  std::vector<std::string> methods;
};

struct RouteTable {
  std::vector<Route> routes;
  std::vector<std::size_t> tails;
  std::vector<LimitSpec> limiters;
  std::vector<std::string> islands;
  std::string session_subject = "user";
  std::optional<std::string> fallback;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::size_t>>> exact;
  std::map<std::pair<std::size_t, std::string>, std::vector<std::size_t>, std::less<>> first_segment;
  std::unordered_map<std::size_t, std::vector<std::size_t>> param_first;

  // Appends a route and enters it in the indexes.
  void add(Route route);
  [[nodiscard]] std::variant<RouteMatch, RouteMiss> lookup(std::string_view method, std::string_view path) const;
  [[nodiscard]] std::variant<RouteMatch, RouteMiss> lookup_tails(std::string_view method,
                                                                 const std::vector<std::string_view>& segs,
                                                                 RouteMiss miss) const;
};

[[nodiscard]] std::expected<RouteTable, std::string> read_route_table(std::string_view text);

// Hex text to bytes; nothing for an odd length or a non-hex character.
[[nodiscard]] std::optional<std::string> decode_hex(std::string_view text);

// The WWW-Authenticate challenges of a route's providers, in order.
[[nodiscard]] std::vector<std::string> auth_challenges(const std::vector<AuthProvider>& providers);

// The request segments of a path (see find_route).
[[nodiscard]] std::vector<std::string_view> split_segments(std::string_view path);
// Percent escapes decoded; invalid UTF-8 becomes U+FFFD; "+" unchanged.
[[nodiscard]] std::string decode_segment(std::string_view segment);

// A match, a miss with the methods whose routes matched the path, or no table.
struct NoTable {};
using FindResult = std::variant<RouteMatch, RouteMiss, NoTable>;
[[nodiscard]] FindResult find_route(const RouteTable* table, std::string_view path, std::string_view method,
                                    bool upgrade);

// The published table: unset before start-up reads it, null inside when the
// app gives no table.
[[nodiscard]] const RouteTable* published_route_table();
// Publishes the table (once); false when it was already published.
bool publish_route_table(std::optional<RouteTable> table);

}  // namespace tessaran

namespace tessaran {

// Start-up's check of the islands a route table names against the served
// directory's "_tessaran/manifest.json"; the refusal text, or nothing.
[[nodiscard]] std::optional<std::string> check_islands(const RouteTable& table,
                                                       const std::optional<std::string>& served_dir);

}  // namespace tessaran
