// HTTP/1.1 framing, Host and request-line rules. A request whose framing is
// anything but one clear answer (exactly one final "chunked", or one
// Content-Length value) is refused: a body left unread would otherwise be
// parsed as the next request.
#include "edge/h1_rules.h"

#include <array>
#include <charconv>
#include <optional>
#include "vm/text.h"

namespace tessaran {

namespace {



// The non-empty elements of comma-separated field values, trimmed.
std::vector<std::string_view> list_elements(const std::vector<std::string_view>& values) {
  std::vector<std::string_view> out;
  for (std::string_view v : values) {
    while (true) {
      auto comma = v.find(',');
      std::string_view item = trim_ows(v.substr(0, comma));
      if (!item.empty()) out.push_back(item);
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return out;
}

HeadVerdict refuse(unsigned status) {
  HeadVerdict v;
  v.refuse = status;
  return v;
}

HeadVerdict framing_of(const H1Head& h) {
  if (!h.transfer.empty()) {
    // A 1.0 message cannot carry chunked framing, and both headers together
    // are the classic way to make two parsers disagree.
    if (h.version < 11 || !h.length.empty()) return refuse(400);
    auto codings = list_elements(h.transfer);
    if (codings.empty()) return refuse(400);
    for (std::string_view c : codings)
      if (!is_token(c)) return refuse(400);  // parameters or junk
    if (!ascii_iequals(codings.back(), "chunked")) return refuse(400);
    for (std::size_t i = 0; i + 1 < codings.size(); ++i)
      if (ascii_iequals(codings[i], "chunked")) return refuse(400);  // chunked twice
    if (codings.size() > 1) return refuse(501);  // a coding under chunked that we do not decode
    HeadVerdict v;
    v.framing = BodyFraming::chunked;
    return v;
  }
  if (h.length.empty()) return {};
  // Every value must be digits; a list or repeated field is accepted only
  // when all its values agree.
  std::optional<std::uint64_t> length;
  for (std::string_view v : h.length) {
    bool any = false;
    while (true) {
      auto comma = v.find(',');
      std::string_view item = trim_ows(v.substr(0, comma));
      if (item.empty()) return refuse(400);
      for (char c : item)
        if (c < '0' || c > '9') return refuse(400);
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
      if (ec != std::errc() || p != item.data() + item.size()) return refuse(400);
      if (length && *length != n) return refuse(400);
      length = n;
      any = true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
    if (!any) return refuse(400);
  }
  HeadVerdict v;
  v.framing = *length > 0 ? BodyFraming::length : BodyFraming::none;
  v.length = *length;
  return v;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A table: a Host value is checked byte by byte on every request.
constexpr auto kHostChars = [] {
  std::array<bool, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
  for (unsigned char c : std::string_view("-._~"      // unreserved
                                          "!$&'()*+,;="))  // sub-delims
    t[c] = true;
  return t;
}();

bool is_unreserved_or_sub_delim(char c) { return kHostChars[static_cast<unsigned char>(c)]; }

}  // namespace

bool valid_host(std::string_view v) {
  if (v.empty()) return true;
  std::string_view host = v, port;
  if (v.front() == '[') {
    auto close = v.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view inner = v.substr(1, close - 1);
    if (inner.empty()) return false;
    for (char c : inner)
      if (!(is_unreserved_or_sub_delim(c) || c == ':')) return false;
    std::string_view rest = v.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    host = {};
  } else if (auto colon = v.rfind(':'); colon != std::string_view::npos) {
    host = v.substr(0, colon);
    port = v.substr(colon + 1);
  }
  for (std::size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !is_hex(host[i + 1]) || !is_hex(host[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!is_unreserved_or_sub_delim(c)) return false;
  }
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

HeadVerdict check_head(const H1Head& head) {
  HeadVerdict v = framing_of(head);
  if (v.refuse) return v;
  if (head.host.size() > 1) return refuse(400);
  if (head.host.empty() ? head.version >= 11 : !valid_host(trim_ows(head.host.front()))) return refuse(400);
  return v;
}

unsigned request_line_refusal(std::string_view received) {
  auto eol = received.find("\r\n");
  if (eol == std::string_view::npos) return 400;
  std::string_view line = received.substr(0, eol);
  auto sp1 = line.find(' ');
  if (sp1 == std::string_view::npos || !is_token(line.substr(0, sp1))) return 400;
  auto sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || sp2 == sp1 + 1) return 400;
  std::string_view version = line.substr(sp2 + 1);
  // Exactly "HTTP/" DIGIT "." DIGIT; only then is the version itself the fault.
  if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.') return 400;
  if (version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') return 400;
  return 505;
}

std::size_t later_minor_version_at(std::string_view received) {
  auto eol = received.find("\r\n");
  if (eol == std::string_view::npos || eol < 9) return std::string_view::npos;
  std::string_view tail = received.substr(eol - 9, 9);
  if (tail.substr(0, 8) != " HTTP/1." || tail[8] < '2' || tail[8] > '9') return std::string_view::npos;
  return eol - 1;
}

std::size_t leading_empty_lines(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\n') {
      ++i;
    } else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      i += 2;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace tessaran
