// Readers of the list options and variables (the scalar grammars are in
// ops/values.h). The list readers that can refuse give the message that
// names their option, for the first bad item.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/values.h"
#include "pipeline/addr_range.h"
#include "server/config.h"

namespace tessaran {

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
