// The option value grammars. Every reader trims where its grammar says so
// and refuses anything else outright.
#include "ops/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "vm/text.h"

namespace tessaran {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits with an optional leading "+", no more than `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view t, std::uint64_t max) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : t) {
    if (!is_digit(c)) return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::chrono::nanoseconds Duration::to_chrono() const {
  constexpr auto kMax = std::numeric_limits<std::chrono::nanoseconds::rep>::max();
  if (secs > static_cast<std::uint64_t>(kMax / 1'000'000'000 - 1)) {
    return std::chrono::nanoseconds(kMax);
  }
  return std::chrono::nanoseconds(static_cast<std::int64_t>(secs) * 1'000'000'000 + nanos);
}

std::string_view log_format_name(LogFormat f) {
  switch (f) {
    case LogFormat::line: return "line";
    case LogFormat::json: return "json";
    case LogFormat::none: return "none";
  }
  return "line";
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  auto v = parse_unsigned(text, std::numeric_limits<std::uint64_t>::max());
  if (!v || *v == 0) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  text = trim_white_space(text);
  std::size_t unit_start = text.size();
  while (unit_start > 0 && is_ascii_letter(text[unit_start - 1])) --unit_start;
  std::string unit = ascii_lower(text.substr(unit_start));
  std::string_view number = trim_white_space(text.substr(0, unit_start));
  auto n = parse_unsigned(number, std::numeric_limits<std::uint64_t>::max());
  if (!n) return std::nullopt;
  std::uint64_t mult;
  if (unit.empty() || unit == "b") {
    mult = 1;
  } else if (unit == "k" || unit == "kb") {
    mult = 1'000;
  } else if (unit == "m" || unit == "mb") {
    mult = 1'000'000;
  } else if (unit == "g" || unit == "gb") {
    mult = 1'000'000'000;
  } else {
    return std::nullopt;
  }
  if (*n > std::numeric_limits<std::uint64_t>::max() / mult) return std::nullopt;
  return *n * mult;
}

std::optional<Duration> parse_duration(std::string_view raw) {
  std::string text = ascii_lower(trim_white_space(raw));
  std::size_t end = 0;
  std::size_t dots = 0, digits = 0;
  while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) {
    (text[end] == '.' ? dots : digits)++;
    ++end;
  }
  if (digits == 0 || dots > 1) return std::nullopt;
  double number = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, number);
  if (ec != std::errc() || ptr != text.data() + end) return std::nullopt;
  std::string_view unit = trim_white_space(std::string_view(text).substr(end));
  double secs;
  if (unit.empty() || unit == "s" || unit == "sec") {
    secs = number;
  } else if (unit == "ms") {
    secs = number / 1000.0;
  } else if (unit == "m" || unit == "min") {
    secs = number * 60.0;
  } else if (unit == "h") {
    secs = number * 3600.0;
  } else {
    return std::nullopt;
  }
  if (!(secs < 18446744073709551616.0)) return std::nullopt;  // 2^64, and NaN
  double whole = std::floor(secs);
  // nearbyint rounds ties to even under the default rounding mode.
  double nanos = std::nearbyint((secs - whole) * 1e9);
  Duration d{static_cast<std::uint64_t>(whole), 0};
  if (nanos >= 1e9) {
    if (d.secs == std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    ++d.secs;
  } else {
    d.nanos = static_cast<std::uint32_t>(nanos);
  }
  return d;
}

std::optional<Rate> parse_rate(std::string_view raw) {
  std::string_view text = trim_white_space(raw);
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto count = parse_unsigned(trim_white_space(text.substr(0, slash)),
                              std::numeric_limits<std::uint32_t>::max());
  if (!count || *count == 0) return std::nullopt;
  std::string period = ascii_lower(trim_white_space(text.substr(slash + 1)));
  std::size_t unit_start = 0;
  while (unit_start < period.size() && !is_ascii_letter(period[unit_start])) ++unit_start;
  if (unit_start == period.size()) return std::nullopt;
  std::string_view unit = std::string_view(period).substr(unit_start);
  std::uint64_t unit_secs;
  if (unit == "s" || unit == "sec" || unit == "secs") {
    unit_secs = 1;
  } else if (unit == "m" || unit == "min" || unit == "mins") {
    unit_secs = 60;
  } else if (unit == "h" || unit == "hour" || unit == "hours") {
    unit_secs = 3600;
  } else {
    return std::nullopt;
  }
  std::uint64_t mult = 1;
  if (unit_start > 0) {
    auto m = parse_unsigned(std::string_view(period).substr(0, unit_start),
                            std::numeric_limits<std::uint64_t>::max());
    if (!m || *m == 0) return std::nullopt;
    mult = *m;
  }
  if (mult > std::numeric_limits<std::uint64_t>::max() / unit_secs) return std::nullopt;
  return Rate{static_cast<std::uint32_t>(*count), Duration::seconds(mult * unit_secs)};
}

std::optional<std::string> port_out_of_range(std::string_view port) {
  if (port.empty() || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::string_view digits = port.substr(std::min(port.find_first_not_of('0'), port.size()));
  if (digits.size() <= 4 || (digits.size() == 5 && digits <= "65535")) return std::nullopt;
  return "port " + std::string(port) + " is out of range (0 to 65535)";
}

}  // namespace tessaran
