// safe_return_path, is_loopback_host, canonical_redirect.
#include "signin/sign_in_paths.h"

#include "vm/text.h"

namespace tessaran {

std::string safe_return_path(std::optional<std::string_view> requested, std::string_view fallback) {
  if (!requested || requested->empty() || requested->front() != '/') return std::string(fallback);
  std::string_view p = *requested;
  // Browsers drop TAB, CR and LF from URLs and read "\" as "/": "/\t/evil.example"
  // and "/\evil.example" both lead to another host. None of them belongs in a
  // return path, so any of them anywhere refuses it.
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f || c == '\\') return std::string(fallback);
  if (p.size() > 1 && p[1] == '/') return std::string(fallback);
  return std::string(p);
}

bool is_loopback_host(std::string_view host) {
  std::string_view h;
  if (!host.empty() && host.front() == '[') {
    h = host.substr(1);
    h = h.substr(0, h.find(']'));
  } else {
    h = host.substr(0, host.find(':'));
  }
  return ascii_iequals(h, "localhost") || h == "::1" || h.starts_with("127.");
}

std::optional<std::string> canonical_redirect(std::string_view redirect_uri, std::optional<std::string_view> host,
                                              std::string_view path_and_query) {
  constexpr std::string_view kMarker = "oauth_canon=1";
  if (path_and_query.find(kMarker) != std::string_view::npos) return std::nullopt;
  std::size_t sep = redirect_uri.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view rest = redirect_uri.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || !host) return std::nullopt;
  if (ascii_iequals(*host, authority)) return std::nullopt;
  if (is_loopback_host(authority) && !is_loopback_host(*host)) return std::nullopt;
  std::string out(redirect_uri.substr(0, sep + 3));
  out += authority;
  out += path_and_query;
  out += path_and_query.find('?') == std::string_view::npos ? '?' : '&';
  out += kMarker;
  return out;
}

}  // namespace tessaran
