// Test databases for the country tests: written by the Perl MaxMind DB
// writer from a JSON description, gzipped in memory, and looked up with
// mmdblookup, the reference reader.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace tessaran::geo_test {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/geo_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes the database the JSON describes (see tests/geo/write_mmdb.pl).
inline void write_db(const std::filesystem::path& out, const std::string& json) {
  std::string cmd = std::string("perl ") + TESSARAN_GEO_WRITER + " '" + out.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "w");
  ASSERT_NE(p, nullptr);
  std::fwrite(json.data(), 1, json.size(), p);
  ASSERT_EQ(::pclose(p), 0) << "the writer failed for " << json;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string gzip(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// mmdblookup's country iso_code for the address, as it prints it; nothing
// when it finds no such value.
inline std::optional<std::string> oracle_iso_code(const std::filesystem::path& db, const std::string& ip) {
  std::string cmd = "mmdblookup --file '" + db.string() + "' --ip '" + ip + "' country iso_code 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  auto open = out.find('"');
  if (open == std::string::npos) return std::nullopt;
  auto close = out.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  return out.substr(open + 1, close - open - 1);
}

// An IPv6 tree with the cases of the lookup table.
inline constexpr char kMixedDb[] = R"({"ip_version": 6, "networks": [
  ["1.2.3.0/24", {"country": {"iso_code": "es"}, "continent": {"code": "EU", "names": {"en": "Europe"}}}],
  ["1.2.4.0/24", {"country": {"iso_code": "PT", "geoname_id": 2264397, "names": {"en": "Portugal"}}}],
  ["5.6.7.0/24", {"registered_country": {"iso_code": "FR"}}],
  ["5.6.8.0/24", {"country": {"names": {"en": "Nowhere"}}}],
  ["5.6.9.0/24", {"continent": {"code": "EU"}}],
  ["5.6.10.0/24", {"country": {"iso_code": ""}}],
  ["5.6.11.0/24", {"country": {"iso_code": "xk-\u00e9"}}],
  ["2001:db8::/32", {"country": {"iso_code": "DE"}}]
]})";

inline constexpr char kV4Db[] = R"({"ip_version": 4, "networks": [
  ["1.2.3.0/24", {"country": {"iso_code": "ES"}}]
]})";

// A database whose every address in 1.2.3.0/24 is the one country.
inline std::string one_country_db(const std::string& code, int ip_version = 6) {
  return "{\"ip_version\": " + std::to_string(ip_version) + ", \"networks\": [[\"1.2.3.0/24\", {\"country\": {\"iso_code\": \"" +
         code + "\"}}]]}";
}

}  // namespace tessaran::geo_test
