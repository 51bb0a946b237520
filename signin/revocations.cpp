// RevocationTable, the revocation file's lines, and the readers on the
// published settings.
#include "signin/revocations.h"

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "edge/errors.h"
#include "ops/log.h"
#include "signin/session_settings.h"
#include "signin/signing_secret.h"
#include "vm/text.h"

namespace tessaran {

namespace {

bool json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::int64_t> parse_signed_decimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return n;
}

void RevocationTable::note(std::string_view subject, std::int64_t ms) {
  std::lock_guard lock(mu_);
  auto it = times_.find(subject);
  if (it == times_.end()) times_.emplace(std::string(subject), ms);
  else if (it->second < ms) it->second = ms;
  any_.store(true, std::memory_order_release);
}

void RevocationTable::record(std::string_view subject, std::int64_t now_ms) {
  {
    std::lock_guard lock(mu_);
    auto it = times_.find(subject);
    if (it == times_.end()) times_.emplace(std::string(subject), now_ms);
    else it->second = now_ms;
    any_.store(true, std::memory_order_release);
  }
  if (file_.empty()) return;
  if (auto w = append_private_file(file_, revocation_line(subject, now_ms)); !w)
    write_stderr_line("tessaran-server: a revocation for one subject was not persisted to " + file_.string() + ": " +
                      w.error());
}

bool RevocationTable::is_revoked(std::string_view subject, std::int64_t issued_ms) const {
  if (!any_.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(mu_);
  auto it = times_.find(subject);
  return it != times_.end() && it->second >= issued_ms;
}

std::optional<std::int64_t> RevocationTable::latest(std::string_view subject) const {
  if (!any_.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = times_.find(subject);
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

std::string revocation_line(std::string_view subject, std::int64_t ms) {
  return json_string(subject) + "\t" + std::to_string(ms) + "\n";
}

std::optional<std::pair<std::string, std::int64_t>> parse_revocation_line(std::string_view line) {
  std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view subject = line.substr(0, tab);
  while (!subject.empty() && json_blank(subject.front())) subject.remove_prefix(1);
  while (!subject.empty() && json_blank(subject.back())) subject.remove_suffix(1);
  if (subject.empty() || subject.front() != '"') return std::nullopt;
  auto time = parse_signed_decimal(line.substr(tab + 1));
  if (!time) return std::nullopt;
  // The library throws on invalid UTF-8 and bad escapes: such a line is skipped.
  try {
    nlohmann::json j = nlohmann::json::parse(subject);
    if (!j.is_string()) return std::nullopt;
    return std::pair{j.get<std::string>(), *time};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void load_revocation_text(RevocationTable& table, std::string_view text) {
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto entry = parse_revocation_line(line)) table.note(entry->first, entry->second);
  }
}

void load_revocations(RevocationTable& table) {
  std::ifstream in(table.file(), std::ios::binary);
  if (!in) return;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return;
  load_revocation_text(table, all.str());
}

std::int64_t unix_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t unix_seconds() { return unix_millis() / 1000; }

void record_revocation(std::string_view subject) {
  if (const SessionSettings* s = sessions()) s->revocations->record(subject, unix_millis());
}

bool is_revoked(std::string_view subject, std::int64_t issued_ms) {
  const SessionSettings* s = sessions();
  return s && s->revocations->is_revoked(subject, issued_ms);
}

std::optional<std::int64_t> latest_revocation(std::string_view subject) {
  if (const SessionSettings* s = sessions()) return s->revocations->latest(subject);
  return std::nullopt;
}

}  // namespace tessaran
