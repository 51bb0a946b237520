// One opened country database (MaxMind DB format), held whole in memory and
// never changed once opened, so any number of threads may look addresses up
// in it at once. The bytes live in a sealed anonymous memory file that the
// library maps: nothing can shrink or rewrite them under a lookup, whatever
// happens to the file they were read from.
//
// This file uses no std::expected: the fuzz target (clang 14) builds it alone.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tessaran {

// The answer of a country lookup.
struct CountryLookup {
  enum class Kind : std::uint8_t { not_loaded, unplaced, code };
  Kind kind = Kind::not_loaded;
  std::string code;  // for `code`: the record's country iso_code, ASCII upper-cased

  friend bool operator==(const CountryLookup&, const CountryLookup&) = default;
};

class GeoReader {
 public:
  // Opens the bytes as a database: finds and decodes the metadata and checks
  // the tree and data section as the format asks. Null with `error` set to
  // the reader's text when they do not open.
  [[nodiscard]] static std::shared_ptr<const GeoReader> open_bytes(std::string_view bytes, std::string& error);

  ~GeoReader();
  GeoReader(const GeoReader&) = delete;
  GeoReader& operator=(const GeoReader&) = delete;

  // `addr` is 4 bytes (IPv4) or 16 (IPv6, already folded when it was an
  // IPv4-mapped one). Never fails: anything the database does not place,
  // an IPv6 address in an IPv4-only tree, or a damaged tree or record, is
  // `unplaced`.
  [[nodiscard]] CountryLookup country_of(std::span<const std::uint8_t> addr) const;

  // 4 or 6: the IP version of the search tree.
  [[nodiscard]] unsigned ip_version() const;

  struct Impl;

 private:
  explicit GeoReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaran
