// Address tests and the client-address rule.
#include "pipeline/addr.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>

#include "ops/settings.h"
#include "vm/text.h"

namespace tessaran {

namespace {

bool is_local_v4(const std::uint8_t* b) {
  return b[0] == 10 || b[0] == 127 || (b[0] == 169 && b[1] == 254) || (b[0] == 172 && (b[1] & 0xf0) == 16) ||
         (b[0] == 192 && b[1] == 168);
}

bool is_mapped(const IpAddr& ip) {
  if (!ip.v6) return false;
  for (int i = 0; i < 10; ++i)
    if (ip.bytes[i] != 0) return false;
  return ip.bytes[10] == 0xff && ip.bytes[11] == 0xff;
}

// One forwarded entry: trimmed, then only "!" to "~", at most 64 of them.
std::string entry_text(std::string_view entry) {
  std::string out;
  for (char c : trim_ows(entry)) {
    if (c < '!' || c > '~') continue;
    out += c;
    if (out.size() == 64) break;
  }
  return out;
}

bool trusted_hop(const std::string& peer) {
  if (peer.empty()) return true;  // no socket address: a listener only a local proxy reaches
  auto ip = parse_ip_text(peer);
  return ip && is_local_addr(*ip);
}

// Every x-forwarded-for value in order, joined by ","; nothing when there is
// none or one holds a byte that is not a tab or visible ASCII.
std::optional<std::string> forwarded_list(const HttpRequest& req) {
  std::optional<std::string> list;
  for (const auto& h : req.headers) {
    if (h.name != "x-forwarded-for") continue;
    if (!is_visible_text(h.value)) return std::nullopt;
    if (list) *list += ',';
    else list.emplace();
    *list += h.value;
  }
  return list;
}

// The right-most entry that is not a local (trusted) hop; when every entry
// is one, the left-most.
std::optional<std::string> forwarded_client(std::string_view list) {
  std::optional<std::string> leftmost_trusted;
  while (true) {
    std::size_t comma = list.rfind(',');
    std::string_view entry = comma == std::string_view::npos ? list : list.substr(comma + 1);
    std::string text = entry_text(entry);
    if (!text.empty()) {
      auto ip = parse_ip_text(text);
      if (!ip || !is_local_addr(*ip)) return text;
      leftmost_trusted = std::move(text);
    }
    if (comma == std::string_view::npos) break;
    list = list.substr(0, comma);
  }
  return leftmost_trusted;
}

}  // namespace

bool is_local_addr(const IpAddr& ip) {
  const auto& b = ip.bytes;
  if (!ip.v6) return is_local_v4(b.data());
  if (is_mapped(ip)) return is_local_v4(b.data() + 12);
  bool loopback = b[15] == 1;
  for (int i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  return loopback || (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}

bool in_range(const AddrRange& r, const IpAddr& ip) {
  if ((r.family == AddrFamily::v6) != ip.v6) return false;
  unsigned bits = r.prefix;
  for (unsigned i = 0; i < 16 && bits > 0; ++i) {
    unsigned take = bits >= 8 ? 8 : bits;
    auto mask = static_cast<std::uint8_t>(0xff << (8 - take));
    if ((r.addr[i] & mask) != (ip.bytes[i] & mask)) return false;
    bits -= take;
  }
  return true;
}

bool AddrRanges::any_holds(const IpAddr& ip) const {
  for (const auto& r : items)
    if (in_range(r, ip)) return true;
  return false;
}

bool AddrRanges::contains(const IpAddr& ip) const { return is_local_addr(ip) || any_holds(ip); }

std::optional<IpAddr> parse_ip_text(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.find('\0') != std::string_view::npos) return std::nullopt;
  char buf[65];
  std::copy(text.begin(), text.end(), buf);
  buf[text.size()] = '\0';
  IpAddr ip;
  if (inet_pton(AF_INET, buf, ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, buf, ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

std::string address_key_text(const IpAddr& a) {
  if (!a.v6) return a.text();
  const auto& b = a.bytes;
  auto group = [&](int i) { return (static_cast<unsigned>(b[2 * i]) << 8) | b[2 * i + 1]; };
  return fmt::format("{:x}:{:x}:{:x}:{:x}::/64", group(0), group(1), group(2), group(3));
}

std::optional<AddressKey> address_key(std::string_view text) {
  auto ip = parse_ip_text(text);
  if (!ip) return std::nullopt;
  IpAddr a = ip->folded();
  return AddressKey{address_key_text(a), a};
}

std::string limit_key(std::string_view client) {
  if (auto key = address_key(client)) return std::move(key->key);
  return std::string(client);
}

ClientAddr client_addr(const HttpRequest& req, bool trust_proxy) {
  const std::string& peer = req.peer_ip;
  std::string peer_text = peer.empty() ? std::string("local") : peer;
  if (trust_proxy && trusted_hop(peer)) {
    if (auto list = forwarded_list(req)) {
      if (auto text = forwarded_client(*list)) {
        if (auto ip = parse_ip_text(*text)) {
          std::string decision = *text;
          return ClientAddr{std::move(*text), std::move(decision), ip};
        }
        auto ip = parse_ip_text(peer);
        return ClientAddr{std::move(*text), ip ? peer : std::string(), ip};
      }
    }
  }
  auto ip = parse_ip_text(peer);
  return ClientAddr{std::move(peer_text), ip ? peer : std::string(), ip};
}

ClientAddr client_addr(const HttpRequest& req) { return client_addr(req, proxy_trusted()); }

}  // namespace tessaran
