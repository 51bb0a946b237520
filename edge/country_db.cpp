// CountryDb: reading a database file, the swap under the write lock, and the
// lookup that holds the read lock only to copy the reader's reference.
#include "edge/country_db.h"

#include <fmt/format.h>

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
  if (c.db != id_ || c.generation != generation_.load(std::memory_order_acquire)) {
    std::shared_lock lock(mu_);
    c.reader = current_;
    c.generation = generation_.load(std::memory_order_relaxed);
    c.db = id_;
  }
  const GeoReader* reader = c.reader.get();
  if (!reader) return CountryLookup{};
  IpAddr a = ip.folded();
  return reader->country_of(std::span<const std::uint8_t>(a.bytes.data(), a.v6 ? 16 : 4));
}

bool CountryDb::loaded() const {
  std::shared_lock lock(mu_);
  return current_ != nullptr;
}

}  // namespace tessaran
