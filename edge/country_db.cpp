// CountryDb: reading a database file, the swap under the write lock, and the
// lookup that holds the read lock only to copy the reader's reference.
#include "edge/country_db.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

#include "ops/diag.h"
#include "ops/metrics.h"

namespace tessaran {

namespace {

std::expected<std::string, std::string> read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
  return bytes;
}

std::atomic<std::uint64_t> next_db_id{1};

struct ReaderCache {
  std::uint64_t db = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<const GeoReader> reader;
};
thread_local ReaderCache reader_cache;

// Each thread's last answers by (reader, address): a client sends many
// requests from one address, and an opened reader never changes, so its
// answer for an address is the same every time. Direct-mapped; a code
// longer than the slot holds is simply not kept.
struct AnswerCache {
  struct Entry {
    const GeoReader* reader = nullptr;  // null: empty
    std::array<std::uint8_t, 16> addr{};
    bool v6 = false;
    CountryLookup::Kind kind = CountryLookup::Kind::not_loaded;
    std::uint8_t len = 0;
    char code[4] = {};
  };
  // Entries are only ever of the reader `reader_cache` holds: that keeps
  // it alive, and the cache is emptied whenever it changes.
  static constexpr std::size_t kSize = 2048;
  Entry entries[kSize];

  // The address bytes with those past an IPv4 address zeroed.
  static std::array<std::uint8_t, 16> key(const IpAddr& a) {
    std::array<std::uint8_t, 16> k = a.bytes;
    if (!a.v6) std::fill(k.begin() + 4, k.end(), 0);
    return k;
  }
  static std::size_t slot(const std::array<std::uint8_t, 16>& k, bool v6) {
    std::uint64_t lo, hi;
    std::memcpy(&lo, k.data(), 8);
    std::memcpy(&hi, k.data() + 8, 8);
    std::uint64_t h = (lo ^ (hi * 0x9e3779b97f4a7c15ull) ^ (v6 ? 1 : 0)) * 0xff51afd7ed558ccdull;
    return static_cast<std::size_t>(h >> 53) & (kSize - 1);
  }
};
thread_local AnswerCache answer_cache;

}  // namespace

CountryDb::CountryDb(std::filesystem::path dir) : dir_(std::move(dir)), id_(next_db_id.fetch_add(1)) {}

std::optional<std::int64_t> file_mtime_unix(const std::filesystem::path& file) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

std::shared_ptr<CountryDb> CountryDb::with_dir(const std::filesystem::path& dir) {
  auto db = std::make_shared<CountryDb>(dir);
  std::filesystem::path stored = db->stored_path();
  std::error_code ec;
  if (std::filesystem::exists(stored, ec)) {
    if (auto r = db->open(stored); !r)
      diag_event(DiagLevel::warn, "edge::geo",
                 fmt::format("geo: the cached database at {} does not load, fetching again: {}", stored.string(),
                             r.error()));
  }
  return db;
}

std::expected<std::shared_ptr<CountryDb>, std::string> CountryDb::load_stored(const std::filesystem::path& file) {
  std::filesystem::path parent = file.parent_path();
  auto db = std::make_shared<CountryDb>(parent.empty() ? std::filesystem::path(".") : parent);
  if (auto r = db->open(file); !r) return std::unexpected(r.error());
  return db;
}

std::expected<std::shared_ptr<const GeoReader>, std::string> CountryDb::read_reader(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return std::unexpected(file.string() + ": " + std::strerror(EISDIR));
  auto bytes = read_all(file);
  if (!bytes) return std::unexpected(file.string() + ": " + bytes.error());
  std::string why;
  auto reader = GeoReader::open_bytes(*bytes, why);
  if (!reader) return std::unexpected(file.string() + ": " + why);
  return reader;
}

std::expected<void, std::string> CountryDb::open(const std::filesystem::path& file) {
  auto reader = read_reader(file);
  if (!reader) return std::unexpected(reader.error());
  install(std::move(*reader), file_mtime_unix(file).value_or(0));
  return {};
}

void CountryDb::install(std::shared_ptr<const GeoReader> reader, std::int64_t file_time) {
  std::shared_ptr<const GeoReader> old;
  {
    std::unique_lock lock(mu_);
    old = std::exchange(current_, std::move(reader));
    generation_.fetch_add(1, std::memory_order_release);
  }
  // The old reader goes with its last lookup, outside the lock.
  GeoStats& stats = geo_stats();
  stats.file_time.store(file_time);
  stats.loaded.store(true);
}

CountryLookup CountryDb::country_of(const IpAddr& ip) const {
  ReaderCache& c = reader_cache;
  AnswerCache& answers = answer_cache;
  if (c.db != id_ || c.generation != generation_.load(std::memory_order_acquire)) {
    std::shared_lock lock(mu_);
    c.reader = current_;
    c.generation = generation_.load(std::memory_order_relaxed);
    c.db = id_;
    // Another reader from here on: no answer kept so far may be used.
    for (auto& e : answers.entries) e.reader = nullptr;
  }
  const GeoReader* reader = c.reader.get();
  if (!reader) return CountryLookup{};
  IpAddr a = ip.folded();
  auto k = AnswerCache::key(a);
  AnswerCache::Entry& e = answers.entries[AnswerCache::slot(k, a.v6)];
  if (e.reader == reader && e.v6 == a.v6 && e.addr == k) {
    CountryLookup hit{e.kind, {}};
    if (e.kind == CountryLookup::Kind::code) hit.code.assign(e.code, e.len);
    return hit;
  }
  CountryLookup found = reader->country_of(std::span<const std::uint8_t>(a.bytes.data(), a.v6 ? 16 : 4));
  if (found.code.size() <= sizeof e.code) {
    e.reader = reader;
    e.addr = k;
    e.v6 = a.v6;
    e.kind = found.kind;
    e.len = static_cast<std::uint8_t>(found.code.size());
    std::memcpy(e.code, found.code.data(), found.code.size());
  }
  return found;
}

bool CountryDb::loaded() const {
  std::shared_lock lock(mu_);
  return current_ != nullptr;
}

}  // namespace tessaran
