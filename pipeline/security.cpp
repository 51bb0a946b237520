// Security headers and the response-headers layer.
#include "pipeline/security.h"

namespace tessaran {

namespace {
bool valid_value(const std::string& v) {
  for (char ch : v) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
  }
  return true;
}
}  // namespace

std::expected<HeaderList, std::string> security_headers(bool enabled, const std::optional<std::string>& csp,
                                                        bool tls) {
  HeaderList list;
  if (!enabled) return list;
  list.emplace_back("x-content-type-options", "nosniff");
  list.emplace_back("x-frame-options", "SAMEORIGIN");
  list.emplace_back("referrer-policy", "strict-origin-when-cross-origin");
  if (!csp) {
    list.emplace_back("content-security-policy", "frame-ancestors 'self'; base-uri 'self'; object-src 'none'");
  } else if (*csp != "none") {
    if (!valid_value(*csp)) return std::unexpected("--csp: not a header value: " + *csp);
    list.emplace_back("content-security-policy", *csp);
  }
  if (tls) list.emplace_back("strict-transport-security", "max-age=63072000");
  return list;
}

void add_response_headers(HttpResponse& r, const HeaderList& list) {
  for (const auto& [name, value] : list)
    if (!r.header(name)) r.headers.push_back({name, value});
}

}  // namespace tessaran
