// Session revocations: the process-wide table of subject -> time of its
// latest revocation (Unix milliseconds), and the append-only file that
// carries it across restarts. Invariant: the table only grows, an entry only
// moves forward in time, and the lock is held for one map operation, never
// across the file write.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaran {

class RevocationTable {
 public:
  RevocationTable() = default;
  explicit RevocationTable(std::filesystem::path file) : file_(std::move(file)) {}
  RevocationTable(const RevocationTable&) = delete;
  RevocationTable& operator=(const RevocationTable&) = delete;

  // Keeps the later of the stored time and `ms`.
  void note(std::string_view subject, std::int64_t ms);
  // Sets the subject's entry to `now_ms` and appends its line to the file; a
  // failed append is reported and the entry holds for this run.
  void record(std::string_view subject, std::int64_t now_ms);
  // True when the subject was revoked at or after `issued_ms`.
  [[nodiscard]] bool is_revoked(std::string_view subject, std::int64_t issued_ms) const;
  [[nodiscard]] std::optional<std::int64_t> latest(std::string_view subject) const;
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  mutable std::mutex mu_;
  std::map<std::string, std::int64_t, std::less<>> times_;
  // Set (under mu_) with the first entry. Until then the lookups of every
  // request's session take no lock: a lookup that misses an entry being
  // added is one that ran just before it.
  std::atomic<bool> any_{false};
};

// One line of the file: subject as a JSON string, TAB, the time, LF.
[[nodiscard]] std::string revocation_line(std::string_view subject, std::int64_t ms);
// The (subject, time) of one line without its line end; none when malformed.
[[nodiscard]] std::optional<std::pair<std::string, std::int64_t>> parse_revocation_line(std::string_view line);
// Every well-formed line of `text` into the table (LF or CRLF ends).
void load_revocation_text(RevocationTable& table, std::string_view text);
// Reads the file into the table; missing or unreadable: nothing, silently.
void load_revocations(RevocationTable& table);

// The system clock in Unix milliseconds and whole seconds (0 before 1970).
[[nodiscard]] std::int64_t unix_millis();
[[nodiscard]] std::int64_t unix_seconds();
// A signed 64-bit decimal: an optional "+" or "-", then digits, nothing else
// (the time field of the file, and the sign-in lifetime).
[[nodiscard]] std::optional<std::int64_t> parse_signed_decimal(std::string_view s);

// On the published session settings; nothing when sessions are off.
void record_revocation(std::string_view subject);
[[nodiscard]] bool is_revoked(std::string_view subject, std::int64_t issued_ms);
[[nodiscard]] std::optional<std::int64_t> latest_revocation(std::string_view subject);

}  // namespace tessaran
