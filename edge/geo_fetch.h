// The refresher's two outside operations: one HTTPS GET of a whole body,
// and gzip decompression of a whole buffer. Both are bounded: a download
// larger than kGeoBodyLimit or a database that unpacks past kGeoDbLimit is
// refused, so neither a runaway server nor a gzip bomb can fill memory.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace tessaran {

inline constexpr std::size_t kGeoBodyLimit = std::size_t{64} << 20;
inline constexpr std::size_t kGeoDbLimit = std::size_t{512} << 20;
inline constexpr long kGeoFetchSeconds = 60;
// The errors of the two limits, which the refresher also reports at once.
inline constexpr char kGeoBodyTooLarge[] = "the download is larger than 64 MiB";
inline constexpr char kGeoDbTooLarge[] = "the database unpacks to more than 512 MiB";

// GET with a fresh client: 60 s for the whole exchange, https only (also on
// redirects), the server's certificate checked against the system's trust
// store (SSL_CERT_FILE names another). A status from 400 to 599 is an error,
// as is a body over `body_limit`. The error is the client's text.
[[nodiscard]] std::expected<std::string, std::string> geo_http_get(const std::string& url,
                                                                   std::size_t body_limit = kGeoBodyLimit);

// The whole gzip stream (members one after another) decompressed; the
// error is the decompressor's text, or the limit's when the output would
// pass `limit` bytes.
[[nodiscard]] std::expected<std::string, std::string> gunzip_bounded(const std::string& data,
                                                                     std::size_t limit = kGeoDbLimit);

// Whether the HTTP client can run on this thread at all (its global set-up).
[[nodiscard]] std::expected<void, std::string> geo_http_ready();

}  // namespace tessaran
