// libcurl for the country database download and zlib for its gzip. One easy
// handle per call keeps nothing between downloads.
#include "edge/geo_fetch.h"

#include <curl/curl.h>
#include <zlib.h>

#include <cstdlib>
#include <mutex>

namespace tessaran {

namespace {

constexpr char kUserAgent[] = "tessaran-server/" TESSARAN_VERSION " (country database)";

struct Body {
  std::string bytes;
  std::size_t limit;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  std::size_t len = size * n;
  if (b->bytes.size() + len > b->limit) {
    b->too_large = true;
    return 0;  // ends the transfer
  }
  b->bytes.append(data, len);
  return len;
}

CURLcode global_init() {
  static CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc;
}

}  // namespace

std::expected<void, std::string> geo_http_ready() {
  if (CURLcode rc = global_init(); rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(std::string("libcurl cannot make a handle"));
  curl_easy_cleanup(h);
  return {};
}

std::expected<std::string, std::string> geo_http_get(const std::string& url, std::size_t body_limit) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected(std::string("libcurl cannot make a handle"));
  Body body{{}, body_limit};
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, kGeoFetchSeconds);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body_limit));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl's own bundle path would hide OpenSSL's SSL_CERT_FILE.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (body.too_large || rc == CURLE_FILESIZE_EXCEEDED) return std::unexpected(std::string(kGeoBodyTooLarge));
  if (rc != CURLE_OK) return std::unexpected(err[0] ? std::string(err) : std::string(curl_easy_strerror(rc)));
  if (status >= 400 && status <= 599) return std::unexpected("the server answered " + std::to_string(status));
  return std::move(body.bytes);
}

std::expected<std::string, std::string> gunzip_bounded(const std::string& data, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::unexpected(std::string("cannot start the decompressor"));
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(0);
  std::size_t fed = 0;
  char chunk[64 * 1024];
  std::expected<std::string, std::string> result = std::unexpected(std::string("unexpected end of the data"));
  for (;;) {
    if (z.avail_in == 0 && fed < data.size()) {
      std::size_t n = std::min<std::size_t>(data.size() - fed, 1u << 30);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    int rc = inflate(&z, Z_NO_FLUSH);
    std::size_t produced = sizeof chunk - z.avail_out;
    if (out.size() + produced > limit) {
      result = std::unexpected(std::string(kGeoDbTooLarge));
      break;
    }
    out.append(chunk, produced);
    if (rc == Z_STREAM_END) {
      // Another member may follow (gzip allows several in one file).
      if (z.avail_in == 0 && fed == data.size()) {
        result = std::move(out);
        break;
      }
      if (inflateReset(&z) != Z_OK) {
        result = std::unexpected(std::string("cannot restart the decompressor"));
        break;
      }
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == data.size()) break;  // truncated
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      result = std::unexpected(std::string(z.msg ? z.msg : zError(rc)));
      break;
    }
  }
  inflateEnd(&z);
  return result;
}

}  // namespace tessaran
