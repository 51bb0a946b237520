// The caller's address as the guard, the rate limits and the access log see
// it, and the address tests they share: local addresses, range lists, and
// the key under which an address is banned and counted.
//
// Forwarding headers are believed only from a trusted hop: a connection whose
// peer is local (loopback, private, link-local) or has no socket address.
// From such a peer the caller is the right-most "x-forwarded-for" entry that
// is not itself a local address, so a client cannot pick its own address by
// writing the header first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edge/conn_limit.h"
#include "edge/http.h"
#include "pipeline/addr_range.h"

namespace tessaran {

// Loopback, private and link-local addresses (an IPv4-mapped address by its
// IPv4 rule); the unspecified addresses are not local.
[[nodiscard]] bool is_local_addr(const IpAddr& ip);

// Whether the address is in the range: the families must agree, and the first
// prefix-length bits (none for prefix 0).
[[nodiscard]] bool in_range(const AddrRange& range, const IpAddr& ip);

struct AddrRanges {
  std::vector<AddrRange> items;
  // Local, or inside one of the ranges. No folding of IPv4-mapped addresses.
  [[nodiscard]] bool contains(const IpAddr& ip) const;
  // Inside one of the ranges (local addresses not counted).
  [[nodiscard]] bool any_holds(const IpAddr& ip) const;
};

struct AddressKey {
  std::string key;  // dotted IPv4, or "<four groups>::/64" for IPv6
  IpAddr addr;  // IPv4-mapped addresses folded to IPv4
};

// The key of an address text (no trimming); nothing when it is not an IP
// address.
[[nodiscard]] std::optional<AddressKey> address_key(std::string_view text);
// The key of an address already parsed and folded.
[[nodiscard]] std::string address_key_text(const IpAddr& folded);
// Dotted IPv4 or textual IPv6 (at most 64 characters, no NUL), as written.
[[nodiscard]] std::optional<IpAddr> parse_ip_text(std::string_view text);

// The key a rate limit counts a client under: its address key when it is an
// IP address (so an IPv6 client is counted by its /64, as bans are), else
// the text itself.
[[nodiscard]] std::string limit_key(std::string_view client);

struct ClientAddr {
  // For logs and rate-limit keys: at most 64 visible characters, or "local".
  std::string text;
  // For ban and allow decisions: `text` when it is an IP address, else the
  // peer's address; empty when neither is one.
  std::string decision;
  // `decision` parsed (not folded); nothing when it is empty.
  std::optional<IpAddr> decision_ip;
};

// The caller's address; `trust_proxy` is the --trust-proxy setting.
[[nodiscard]] ClientAddr client_addr(const HttpRequest& req, bool trust_proxy);
// The same with the published setting.
[[nodiscard]] ClientAddr client_addr(const HttpRequest& req);

}  // namespace tessaran
