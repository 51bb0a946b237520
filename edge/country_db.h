// The country database of the allow-list: the geo directory and the one
// loaded reader. The reader is replaced whole, never edited, and never
// emptied once set: a lookup sees the old database or the new one, and
// nothing ever leaves the server with less than it had.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "edge/conn_limit.h"
#include "edge/geo_reader.h"

namespace tessaran {

inline constexpr char kGeoStoredName[] = "dbip-country.mmdb";
inline constexpr char kGeoNewName[] = "dbip-country.new";

class CountryDb {
 public:
  explicit CountryDb(std::filesystem::path dir);

  // A database for `dir` with nothing loaded; a stored file in it that
  // exists is opened, and one that does not open is reported (WARN,
  // edge::geo) and left for the refresher. Never fails.
  [[nodiscard]] static std::shared_ptr<CountryDb> with_dir(const std::filesystem::path& dir);
  // A database whose directory is the file's parent ("." when none), with
  // the file opened; the error is that of open.
  [[nodiscard]] static std::expected<std::shared_ptr<CountryDb>, std::string> load_stored(
      const std::filesystem::path& file);

  // Reads the whole file and makes it current. The error is "<path>: <why>";
  // on failure the current database is unchanged.
  [[nodiscard]] std::expected<void, std::string> open(const std::filesystem::path& file);

  // Reads and opens a file without making it current (the refresher checks a
  // download this way before it replaces the stored file).
  [[nodiscard]] static std::expected<std::shared_ptr<const GeoReader>, std::string> read_reader(
      const std::filesystem::path& file);
  // Makes `reader` current; `file_time` (Unix seconds) is its file's
  // modification time, for the age metric.
  void install(std::shared_ptr<const GeoReader> reader, std::int64_t file_time);

  // Never fails: not_loaded before any database, else the database's answer
  // for the address (an IPv4-mapped IPv6 address is looked up as IPv4).
  [[nodiscard]] CountryLookup country_of(const IpAddr& ip) const;

  [[nodiscard]] bool loaded() const;
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
  [[nodiscard]] std::filesystem::path stored_path() const { return dir_ / kGeoStoredName; }

 private:
  std::filesystem::path dir_;
  std::uint64_t id_;  // unique per CountryDb, never reused
  mutable std::shared_mutex mu_;
  std::shared_ptr<const GeoReader> current_;  // under mu_
  // Bumped under mu_ with each install. A worker keeps its own reference to
  // the reader it saw last and takes the lock again only when this moved, so
  // lookups on many threads do not all write the lock's and the reference
  // count's cache lines. The old reader goes when every thread that used it
  // has looked up again (or ended).
  std::atomic<std::uint64_t> generation_{0};
};

// A file's modification time in Unix seconds; nothing when it has none.
[[nodiscard]] std::optional<std::int64_t> file_mtime_unix(const std::filesystem::path& file);

}  // namespace tessaran
