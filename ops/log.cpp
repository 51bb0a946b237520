// Log records and the per-thread log context. The two forms are built into
// one string each and written with one locked write.
#include "ops/log.h"

#include <chrono>
#include <cstdio>

#include "ops/settings.h"
#include "vm/text.h"

namespace tessaran {

namespace {

thread_local std::optional<LogContext> t_log_context;

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

bool is_line_breaking(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

void write_line(FILE* f, std::string_view text) {
  flockfile(f);
  fwrite_unlocked(text.data(), 1, text.size(), f);
  fputc_unlocked('\n', f);
  fflush_unlocked(f);
  funlockfile(f);
}

}  // namespace

LogContextGuard enter_log_context(std::optional<LogContext> context) {
  LogContextGuard guard(std::move(t_log_context));
  t_log_context = std::move(context);
  return guard;
}

void restore_log_context(LogContextGuard guard) { t_log_context = std::move(guard.saved_); }

std::optional<LogContext> current_log_context() { return t_log_context; }

std::string level_name(std::int64_t level) {
  switch (level) {
    case 10: return "DEBUG";
    case 20: return "INFO";
    case 30: return "WARNING";
    case 40: return "ERROR";
    case 50: return "CRITICAL";
    default: return "Level " + std::to_string(level);
  }
}

std::string_view trace_id_of_traceparent(std::string_view tp) {
  auto first = tp.find('-');
  if (first == std::string_view::npos) return {};
  std::string_view rest = tp.substr(first + 1);
  return rest.substr(0, rest.find('-'));
}

void append_json_str(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
          if (c < 0x20) {
            append_u_escape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t len;
    if (decode_utf8(s, i, cp, len)) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      ++i;
    }
  }
  out += '"';
}

std::string write_json_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_str(out, text);
  return out;
}

void append_line_value(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t len;
    if (!decode_utf8(s, i, cp, len)) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
      ++i;
      continue;
    }
    if (is_line_breaking(cp)) {
      append_u_escape(out, cp);
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
}

std::uint64_t wall_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string write_log_record(LogFormat form, std::int64_t level, std::string_view logger,
                             std::string_view message, const std::optional<LogContext>& context) {
  return write_log_record_at(form, level, logger, message, context, wall_clock_ms());
}

std::string write_log_record_at(LogFormat form, std::int64_t level, std::string_view logger,
                                std::string_view message, const std::optional<LogContext>& context,
                                std::uint64_t at_ms) {
  std::string out;
  if (form == LogFormat::json) {
    out += "{\"at\":";
    out += std::to_string(at_ms);
    out += ",\"level\":\"";
    out += level_name(level);
    out += "\",\"logger\":";
    append_json_str(out, logger);
    out += ",\"message\":";
    append_json_str(out, message);
    if (context && context->request_id) {
      out += ",\"id\":";
      append_json_str(out, *context->request_id);
    }
    if (context && context->traceparent) {
      // Escaped like every other string: the traceparent comes from the client.
      out += ",\"trace\":";
      append_json_str(out, trace_id_of_traceparent(*context->traceparent));
    }
    out += '}';
    return out;
  }
  out += level_name(level);
  out += ' ';
  append_line_value(out, logger);
  out += ": ";
  // The message's own lines continue indented by two spaces; carriage
  // returns go, and every other control character is escaped.
  std::size_t start = 0;
  for (;;) {
    auto lf = message.find('\n', start);
    std::string_view piece = message.substr(start, lf == std::string_view::npos ? lf : lf - start);
    std::string no_cr;
    no_cr.reserve(piece.size());
    for (char ch : piece)
      if (ch != '\r') no_cr += ch;
    append_line_value(out, no_cr);
    if (lf == std::string_view::npos) break;
    out += "\n  ";
    start = lf + 1;
  }
  if (context && context->request_id) {
    out += " id=";
    append_line_value(out, *context->request_id);
  }
  if (context && context->traceparent) {
    out += " trace=";
    append_line_value(out, trace_id_of_traceparent(*context->traceparent));
  }
  return out;
}

std::string failure_record(LogFormat form, std::string_view fault_id, std::string_view error,
                           std::uint64_t at_ms) {
  if (form == LogFormat::json) {
    LogContext ctx{std::string(fault_id), std::nullopt, 0};
    return write_log_record_at(form, 40, "tessaran-server", "500: " + std::string(error), ctx,
                               at_ms);
  }
  std::string out = "tessaran-server: 500 ";
  append_line_value(out, fault_id);
  out += ": ";
  out += error;
  return out;
}

void write_failure_record(std::string_view fault_id, std::string_view error) {
  write_stderr_line(failure_record(current_log_format(), fault_id, error, wall_clock_ms()));
}

void write_stdout_line(std::string_view text) { write_line(stdout, text); }
void write_stderr_line(std::string_view text) { write_line(stderr, text); }

}  // namespace tessaran
