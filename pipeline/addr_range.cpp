// parse_cidr: one address range from its text. The standard address reader
// (inet_pton) decides which textual forms of an address are accepted.
#include "pipeline/addr_range.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "vm/text.h"

namespace tessaran {

namespace {

// Decimal digits with an optional "+", fitting in 8 bits.
std::optional<unsigned> parse_prefix(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
  }
  return v;
}

}  // namespace

std::optional<AddrRange> parse_cidr(std::string_view text) {
  text = trim_white_space(text);
  std::string_view addr_text = text;
  std::optional<unsigned> prefix;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    addr_text = trim_white_space(text.substr(0, slash));
    prefix = parse_prefix(trim_white_space(text.substr(slash + 1)));
    if (!prefix) return std::nullopt;
  }
  std::string a(addr_text);  // inet_pton needs the text to end there
  if (a.find('\0') != std::string::npos) return std::nullopt;
  AddrRange r;
  unsigned char buf[16];
  if (inet_pton(AF_INET, a.c_str(), buf) == 1) {
    r.family = AddrFamily::v4;
    std::memcpy(r.addr.data(), buf, 4);
    if (prefix && *prefix > 32) return std::nullopt;
    r.prefix = static_cast<std::uint8_t>(prefix.value_or(32));
    return r;
  }
  if (inet_pton(AF_INET6, a.c_str(), buf) == 1) {
    r.family = AddrFamily::v6;
    std::memcpy(r.addr.data(), buf, 16);
    if (prefix && *prefix > 128) return std::nullopt;
    r.prefix = static_cast<std::uint8_t>(prefix.value_or(128));
    return r;
  }
  return std::nullopt;
}

}  // namespace tessaran
