// The values every server layer reads from option and route texts: sizes,
// durations, rates, counts, ports and the log form, with their grammars.
// The readers answer a value or nothing and leave the message to the caller;
// a value that does not read exactly as its grammar says is never guessed at.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

// Whole seconds plus nanoseconds (nanos < 1e9). Seconds may exceed what
// std::chrono::nanoseconds holds, so to_chrono saturates.
struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  [[nodiscard]] bool is_zero() const { return secs == 0 && nanos == 0; }
  [[nodiscard]] std::chrono::nanoseconds to_chrono() const;
  static Duration seconds(std::uint64_t s) { return Duration{s, 0}; }
  friend bool operator==(const Duration&, const Duration&) = default;
};

// `count` events (at least 1) per `period` (whole seconds, at least 1 s).
struct Rate {
  std::uint32_t count = 1;
  Duration period = Duration::seconds(1);
  friend bool operator==(const Rate&, const Rate&) = default;
};

// The form of log records and the access log; the order is the numbering.
enum class LogFormat : std::uint8_t { line = 0, json = 1, none = 2 };

// "line", "json" or "none".
[[nodiscard]] std::string_view log_format_name(LogFormat f);

// "8MB", "64 kb", "1024": decimal units b, k/kb, m/mb, g/gb (1,000-based).
// Zero is a valid result.
[[nodiscard]] std::optional<std::uint64_t> parse_size(std::string_view text);

// "10s", "500ms", "2min", "1.5h", "10" (seconds). Zero is a valid result.
[[nodiscard]] std::optional<Duration> parse_duration(std::string_view text);

// "60/min", "100/10s", "10/15min": count (>= 1, 32 bits) over a period.
[[nodiscard]] std::optional<Rate> parse_rate(std::string_view text);

// A count: decimal digits with an optional "+", 64 bits, at least 1.
[[nodiscard]] std::optional<std::uint64_t> parse_count(std::string_view text);

// The refusal text of a decimal port above 65535 ("port 99999 is out of
// range (0 to 65535)"), which the resolver would take modulo 65536; none
// for a port in range or a service name, which the resolver judges itself.
[[nodiscard]] std::optional<std::string> port_out_of_range(std::string_view port);

}  // namespace tessaran
