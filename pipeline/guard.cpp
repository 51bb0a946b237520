// The guard layer and its tests: allow-list, probe paths, refusals.
#include "pipeline/guard.h"

#include <array>
#include <atomic>

#include "edge/errors.h"
#include "edge/target.h"
#include "ops/log.h"
#include "vm/text.h"

namespace tessaran {

SetOnce<std::shared_ptr<BanTable>> ban_table_cell;
SetOnce<std::shared_ptr<const AllowList>> allow_list_cell;

namespace {

constexpr std::array<std::string_view, 19> kProbeWords = {
    ".git",      ".svn",        ".hg",        ".aws",        ".ssh",      ".ds_store", ".htaccess",
    ".htpasswd", "wp-admin",    "wp-login.php", "wp-content", "wp-includes", "wordpress", "xmlrpc.php",
    "phpmyadmin", "pma",        "cgi-bin",    "boaform",     "actuator"};

std::atomic<bool> country_notice_written{false};

// The cells live until the process ends, so their objects are borrowed: a
// copy of the shared pointer would write its count, one cache line that
// every worker would then pull in on every request.
template <class T>
T* cell_object(const SetOnce<std::shared_ptr<T>>& cell) {
  const auto* v = cell.get();
  return v ? v->get() : nullptr;
}

}  // namespace

bool is_scanner_probe(std::string_view path) {
  // Decoded first: the static files answer "/%2egit/config" as "/.git/config".
  std::string p = ascii_lower(percent_decode_path(path));
  std::string_view rest = p;
  bool first = true;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (seg.empty()) continue;
    if (first) {
      first = false;
      if (seg.starts_with(".env")) return true;
      for (auto w : kProbeWords)
        if (seg == w) return true;
    }
    if (seg.ends_with(".php")) return true;
  }
  return p.find("/vendor/phpunit/") != std::string::npos;
}

bool allow_check(const AllowList& list, std::string_view client) {
  return allow_check_ip(list, parse_ip_text(client));
}

bool allow_check_ip(const AllowList& list, const std::optional<IpAddr>& client) {
  if (!client) return true;
  const IpAddr ip = client->folded();
  if (is_local_addr(ip)) return true;
  if (list.ranges.any_holds(ip)) return true;
  if (list.countries.empty()) return false;
  CountryLookup found = list.country_of ? list.country_of(ip) : CountryLookup{};
  switch (found.kind) {
    case CountryLookup::Kind::not_loaded:
      if (!country_notice_written.exchange(true))
        write_stderr_line(
            "tessaran-server: allow: the country database is not loaded yet, so every address is let in until it is");
      return true;
    case CountryLookup::Kind::unplaced:
      return false;
    case CountryLookup::Kind::code:
      for (const auto& c : list.countries)
        if (c == found.code) return true;
      return false;
  }
  return false;
}

HttpResponse refused_response(std::uint64_t seconds) {
  HttpResponse r = error_response(403, "this address is refused for a while");
  r.headers.push_back({"retry-after", std::to_string(seconds == 0 ? 1 : seconds)});
  return r;
}

HttpResponse not_served_here() { return error_response(403, "this site is not served from where you are"); }

std::optional<HttpResponse> guard_check(HttpRequest& req, std::string& addr) {
  BanTable* bans = cell_object(ban_table_cell);
  const AllowList* allow = cell_object(allow_list_cell);
  if (!bans && !allow) return std::nullopt;
  ClientAddr client = client_addr(req);
  if (allow && !allow_check_ip(*allow, client.decision_ip)) return not_served_here();
  addr = std::move(client.decision);
  if (!bans) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  if (client.decision_ip) {
    if (auto left = bans->ban_left(address_key_text(client.decision_ip->folded()), now))
      return refused_response(*left);
  }
  std::string_view path = req.path();
  if (is_scanner_probe(path) && bans->ban_address(addr, "asked for " + std::string(path), now))
    return refused_response(bans->ban_for().secs);
  return std::nullopt;
}

void guard_after(const std::string& addr, HttpResponse& r) {
  const std::string* mark = r.header("x-tessaran-sign-in");
  if (!mark) return;
  bool failed = *mark == "failed";
  remove_header(r.headers, "x-tessaran-sign-in");
  if (!failed) return;
  if (BanTable* bans = cell_object(ban_table_cell)) bans->count_strike(addr, std::chrono::steady_clock::now());
}

HttpResponse guard(HttpRequest& req, const InnerService& inner) {
  std::string addr;
  if (auto refused = guard_check(req, addr)) return std::move(*refused);
  HttpResponse r = inner(req);
  guard_after(addr, r);
  return r;
}

}  // namespace tessaran
