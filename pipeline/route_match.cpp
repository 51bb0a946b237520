// Route matching and the indexes behind it. Whatever the indexes skip, the
// answer is the one a scan in declaration order would give: the first
// non-tail route with the request's segment count that matches and has the
// method, else the first such tail route.
#include "pipeline/route_table.h"

#include <algorithm>

#include "app/request.h"

namespace tessaran {

namespace {

std::string join_literals(const Route& r) {
  std::string key;
  for (const auto& s : r.segments) key += "/" + s.value_or("");
  return key.empty() ? "/" : key;
}

void note_method(RouteMiss& miss, const std::string& m) {
  if (std::find(miss.methods.begin(), miss.methods.end(), m) == miss.methods.end()) miss.methods.push_back(m);
}

bool has_params(const Route& r) {
  return std::any_of(r.segments.begin(), r.segments.end(), [](const auto& s) { return !s; });
}

}  // namespace

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return out;
  path.remove_prefix(slash + 1);
  while (true) {
    std::size_t next = path.find('/');
    out.push_back(path.substr(0, next));
    if (next == std::string_view::npos) break;
    path.remove_prefix(next + 1);
  }
  if (out.size() > 1 && out.back().empty()) out.pop_back();
  return out;
}

std::string decode_segment(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  return percent_decode(s, false);
}

std::optional<std::vector<std::pair<std::string, std::string>>> Route::match_segments(
    const std::vector<std::string_view>& request) const {
  std::vector<std::pair<std::string, std::string>> params;
  std::size_t walk = segments.size();
  if (tail) {
    if (segments.empty() || request.size() + 1 < segments.size()) return std::nullopt;
    walk = segments.size() - 1;
  } else if (request.size() != segments.size()) {
    return std::nullopt;
  }
  std::size_t name = 0;
  for (std::size_t i = 0; i < walk; ++i) {
    if (segments[i]) {
      if (*segments[i] != request[i]) return std::nullopt;
    } else {
      params.emplace_back(name < names.size() ? names[name] : std::string(), decode_segment(request[i]));
      ++name;
    }
  }
  if (tail) {
    std::string rest;
    for (std::size_t i = walk; i < request.size(); ++i) {
      if (i > walk) rest += '/';
      rest += request[i];
    }
    // The tail takes the last name; a tail route without names never matches.
    if (names.empty()) return std::nullopt;
    params.emplace_back(names.back(), decode_segment(rest));
  }
  return params;
}

void RouteTable::add(Route route) {
  std::size_t index = routes.size();
  routes.push_back(std::move(route));
  const Route& r = routes.back();
  if (r.tail) {
    tails.push_back(index);
    return;
  }
  std::size_t n = r.segments.size();
  std::vector<std::size_t>& pf = param_first[n];
  if (r.segments.empty() || !r.segments[0]) {
    pf.push_back(index);
    for (auto it = first_segment.lower_bound(std::pair<std::size_t, std::string>(n, ""));
         it != first_segment.end() && it->first.first == n; ++it)
      it->second.push_back(index);
    return;
  }
  auto key = std::make_pair(n, *r.segments[0]);
  auto it = first_segment.find(key);
  if (it == first_segment.end()) it = first_segment.emplace(key, pf).first;
  if (!has_params(r)) {
    std::vector<std::string_view> literal;
    for (const auto& s : r.segments) literal.push_back(*s);
    bool shadowed = false;
    for (std::size_t earlier : it->second)
      if (has_params(routes[earlier]) && routes[earlier].match_segments(literal)) shadowed = true;
    std::string path = join_literals(r);
    auto& entries = exact[path];
    bool same_method = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == r.method; });
    if (!shadowed && !same_method) entries.emplace_back(r.method, index);
  }
  it->second.push_back(index);
}

std::variant<RouteMatch, RouteMiss> RouteTable::lookup(std::string_view method, std::string_view path) const {
  if (!exact.empty()) {
    std::string_view key = path;
    if (key.size() >= 2 && key.back() == '/') key.remove_suffix(1);
    if (auto it = exact.find(std::string(key)); it != exact.end())
      for (const auto& [m, idx] : it->second)
        if (m == method) return RouteMatch{idx, {}};
  }
  std::vector<std::string_view> segs = split_segments(path);
  std::size_t n = segs.size();
  RouteMiss miss;
  const std::vector<std::size_t>* candidates = nullptr;
  if (auto pf = param_first.find(n); pf != param_first.end()) {
    candidates = &pf->second;
    if (n >= 1)
      if (auto fs = first_segment.find(std::make_pair(n, std::string(segs[0]))); fs != first_segment.end())
        candidates = &fs->second;
  }
  if (candidates)
    for (std::size_t idx : *candidates) {
      const Route& r = routes[idx];
      auto params = r.match_segments(segs);
      if (!params) continue;
      if (r.method == method) return RouteMatch{idx, std::move(*params)};
      note_method(miss, r.method);
    }
  return lookup_tails(method, segs, std::move(miss));
}

std::variant<RouteMatch, RouteMiss> RouteTable::lookup_tails(std::string_view method,
                                                             const std::vector<std::string_view>& segs,
                                                             RouteMiss miss) const {
  for (std::size_t idx : tails) {
    const Route& r = routes[idx];
    auto params = r.match_segments(segs);
    if (!params) continue;
    if (r.method == method) return RouteMatch{idx, std::move(*params)};
    note_method(miss, r.method);
  }
  return miss;
}

FindResult find_route(const RouteTable* table, std::string_view path, std::string_view method, bool upgrade) {
  if (!table) return NoTable{};
  // Without an upgrade the WEBSOCKET look-up's answer is dropped, so it is skipped.
  if (upgrade) {
    auto ws = table->lookup("WEBSOCKET", path);
    if (std::holds_alternative<RouteMatch>(ws)) return std::get<RouteMatch>(std::move(ws));
  }
  auto r = table->lookup(method, path);
  if (method == "HEAD")
    if (auto* miss = std::get_if<RouteMiss>(&r))
      if (std::find(miss->methods.begin(), miss->methods.end(), "GET") != miss->methods.end()) {
        auto g = table->lookup("GET", path);
        if (auto* m = std::get_if<RouteMatch>(&g)) return std::move(*m);
        return std::get<RouteMiss>(std::move(g));
      }
  if (auto* m = std::get_if<RouteMatch>(&r)) return std::move(*m);
  return std::get<RouteMiss>(std::move(r));
}

}  // namespace tessaran
