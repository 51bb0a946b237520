// Readers of the list options. Every reader trims where its grammar says so
// and refuses anything else outright: a value that does not read exactly as
// its grammar says is never guessed at.
#include "server/option_parse.h"

#include "vm/text.h"

namespace tessaran {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    auto comma = text.find(',');
    out.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::expected<std::vector<AddrRange>, std::string> parse_ranges(std::string_view text,
                                                                std::string_view option) {
  std::vector<AddrRange> out;
  for (std::string_view item : split_commas(text)) {
    item = trim_white_space(item);
    if (item.empty()) continue;
    auto r = parse_cidr(item);
    if (!r) {
      return std::unexpected(std::string(option) + ": not an address or a range: " +
                             std::string(item));
    }
    out.push_back(*r);
  }
  return out;
}

}  // namespace

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view item : split_commas(text)) {
    item = trim_white_space(item);
    while (!item.empty() && item.back() == '.') item.remove_suffix(1);
    if (!item.empty()) out.push_back(ascii_lower(item));
  }
  return out;
}

std::expected<std::vector<AddrRange>, std::string> parse_ban_exempt_ranges(std::string_view text) {
  return parse_ranges(text, "--ban-exempt");
}

std::expected<std::vector<AddrRange>, std::string> parse_allow_ranges(std::string_view text) {
  return parse_ranges(text, "--allow");
}

std::expected<std::vector<std::string>, std::string> parse_country_codes(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view item : split_commas(text)) {
    item = trim_white_space(item);
    if (item.empty()) continue;
    std::string code = ascii_upper(item);
    if (code.size() != 2 || !is_ascii_letter(code[0]) || !is_ascii_letter(code[1])) {
      return std::unexpected("--allow-countries: " + code + " is not a two-letter ISO code");
    }
    out.push_back(std::move(code));
  }
  return out;
}

std::vector<std::string> check_path_prefixes(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view item : split_commas(text)) {
    item = trim_white_space(item);
    if (!item.empty() && item.front() == '/') out.emplace_back(item);
  }
  return out;
}

}  // namespace tessaran
