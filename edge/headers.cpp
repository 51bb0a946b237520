// Header functions: no state, no allocation beyond the result.
#include "edge/headers.h"

#include <algorithm>

#include "vm/text.h"

namespace tessaran {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<std::string_view> header_text(const std::string* value) {
  if (!value) return std::nullopt;
  for (char ch : *value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return std::string_view(*value);
}

bool is_websocket_token(std::optional<std::string_view> text) {
  return text && ascii_iequals(*text, "websocket");
}

std::optional<std::string> multipart_boundary(std::optional<std::string_view> content_type) {
  if (!content_type) return std::nullopt;
  std::string_view rest = *content_type;
  auto semi = rest.find(';');
  if (!ascii_iequals(trim(rest.substr(0, semi)), "multipart/form-data")) return std::nullopt;
  while (semi != std::string_view::npos) {
    rest = rest.substr(semi + 1);
    semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    if (!ascii_iequals(trim(piece.substr(0, eq)), "boundary")) continue;
    std::string_view v = trim(piece.substr(eq + 1));
    if (v.empty()) return std::nullopt;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      v = v.substr(1, v.size() - 2);
      if (v.empty()) return std::nullopt;
    }
    return std::string(v);
  }
  return std::nullopt;
}

void mark_failed_sign_in(Headers& headers, std::string_view value) {
  set_header(headers, "x-tessaran-sign-in", std::string(value));
}

void join_cookie_crumbs(Headers& headers) {
  auto first = std::find_if(headers.begin(), headers.end(), [](const Header& h) { return h.name == "cookie"; });
  if (first == headers.end()) return;
  std::size_t at = static_cast<std::size_t>(first - headers.begin());
  for (std::size_t i = at + 1; i < headers.size();) {
    if (headers[i].name != "cookie") {
      ++i;
      continue;
    }
    headers[at].value += "; ";
    headers[at].value += headers[i].value;
    headers.erase(headers.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace tessaran
