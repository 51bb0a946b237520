// The diagnostics facility: a set-once switch and a plain text formatter.
// Messages may carry names a client chose (host names), so they go through
// the line-value escaping of log records.
#include "ops/diag.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "ops/log.h"

namespace tessaran {

namespace {

std::atomic<bool> g_installed{false};

std::string_view level_text(DiagLevel l) {
  switch (l) {
    case DiagLevel::error: return "ERROR";
    case DiagLevel::warn: return "WARN";
    case DiagLevel::info: return "INFO";
    case DiagLevel::debug: return "DEBUG";
    case DiagLevel::trace: return "TRACE";
  }
  return "INFO";
}

std::string utc_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms < 0 ? 0 : ms));
  return buf;
}

}  // namespace

void install_diagnostics() { g_installed.exchange(true); }

bool diagnostics_filter(DiagLevel level, std::string_view target) {
  bool edge = target == "edge" || target.starts_with("edge::");
  return edge && level <= DiagLevel::info;
}

bool diagnostics_enabled(DiagLevel level, std::string_view target) {
  return g_installed.load(std::memory_order_acquire) && diagnostics_filter(level, target);
}

void diag_event(DiagLevel level, std::string_view target, std::string_view message) {
  if (!diagnostics_enabled(level, target)) return;
  std::string line = utc_now();
  line += ' ';
  line += level_text(level);
  line += ' ';
  append_line_value(line, target);
  line += ": ";
  append_line_value(line, message);
  write_stderr_line(line);
}

}  // namespace tessaran
