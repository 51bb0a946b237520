// is_cross_site and origin_mismatch. Both compare ASCII texts without
// regard to case; ports take part in the comparison as both sides carry them.
#include "signin/cross_site.h"

#include "edge/headers.h"
#include "vm/text.h"

namespace tessaran {

namespace {

// Visible ASCII or tab only; 0x7F and above count as missing.
std::optional<std::string_view> readable(const Headers& headers, std::string_view name) {
  return header_text(find_header(headers, name));
}

}  // namespace

bool origin_mismatch(const Headers& headers) {
  auto origin = readable(headers, "origin");
  if (!origin) return false;
  std::string_view o = trim_ows(*origin);
  if (o == "null") return true;
  std::size_t sep = o.find("://");
  if (sep == std::string_view::npos || sep + 3 == o.size()) return true;
  auto host = readable(headers, ":authority");
  if (!host) host = readable(headers, "host");
  if (!host) return true;
  return !ascii_iequals(o.substr(sep + 3), trim_ows(*host));
}

bool is_cross_site(std::string_view method, const Headers& headers) {
  if (method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE") return false;
  auto site = readable(headers, "sec-fetch-site");
  if (!site) return origin_mismatch(headers);
  std::string_view v = trim_ows(*site);
  return !(ascii_iequals(v, "none") || ascii_iequals(v, "same-origin"));
}

}  // namespace tessaran
