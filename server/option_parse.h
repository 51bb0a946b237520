// Readers of option and variable texts: sizes, durations, rates and lists.
// The scalar readers answer a value or nothing and leave the message to the
// caller; the list readers that can refuse give the message that names their
// option, for the first bad item.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/addr_range.h"
#include "server/config.h"

namespace tessaran {

// "8MB", "64 kb", "1024": decimal units b, k/kb, m/mb, g/gb (1,000-based).
// Zero is a valid result.
[[nodiscard]] std::optional<std::uint64_t> parse_size(std::string_view text);

// "10s", "500ms", "2min", "1.5h", "10" (seconds). Zero is a valid result.
[[nodiscard]] std::optional<Duration> parse_duration(std::string_view text);

// "60/min", "100/10s", "10/15min": count (>= 1, 32 bits) over a period.
[[nodiscard]] std::optional<Rate> parse_rate(std::string_view text);

// A count: decimal digits with an optional "+", 64 bits, at least 1.
[[nodiscard]] std::optional<std::uint64_t> parse_count(std::string_view text);

// The --tls domain list: trimmed, trailing dots removed, lower-cased, empty
// items dropped.
[[nodiscard]] std::vector<std::string> split_comma_list(std::string_view text);

// Address-range lists of --ban-exempt and --allow; the error names the option.
[[nodiscard]] std::expected<std::vector<AddrRange>, std::string> parse_ban_exempt_ranges(
    std::string_view text);
[[nodiscard]] std::expected<std::vector<AddrRange>, std::string> parse_allow_ranges(
    std::string_view text);

// The --allow-countries list: upper-cased two-letter codes.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> parse_country_codes(
    std::string_view text);

// Comma-separated URL path prefixes; items not starting with "/" are dropped.
[[nodiscard]] std::vector<std::string> check_path_prefixes(std::string_view text);

}  // namespace tessaran
