// One IPv4 or IPv6 address range, as --allow, --ban-exempt and the
// connection limiter's exemptions name them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaran {

enum class AddrFamily : std::uint8_t { v4, v6 };

struct AddrRange {
  AddrFamily family = AddrFamily::v4;
  std::array<std::uint8_t, 16> addr{};  // the first 4 bytes for IPv4
  std::uint8_t prefix = 32;  // at most 32 (IPv4) or 128 (IPv6)
  friend bool operator==(const AddrRange&, const AddrRange&) = default;
};

// Reads "ADDRESS" or "ADDRESS/PREFIX" (white space allowed around both parts,
// the prefix decimal with an optional "+"). Without a prefix the range is the
// single address. Absent for an unreadable address or prefix, or a prefix
// longer than the family allows. No message, no side effect.
[[nodiscard]] std::optional<AddrRange> parse_cidr(std::string_view text);

}  // namespace tessaran
