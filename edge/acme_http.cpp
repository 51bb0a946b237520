// libcurl behind AcmeHttp. One easy handle per request keeps no state
// between them; the CA's nonces are the client's business, not this one's.
#include "edge/acme_http.h"

#include <curl/curl.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <mutex>

#include "edge/pem.h"
#include "edge/tls.h"
#include "vm/text.h"

namespace tessaran {

namespace {

constexpr char kUserAgent[] = "tessaran-server/" TESSARAN_VERSION " (ACME client)";

struct Collected {
  AcmeResponse resp;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  // A CA has no reason to send megabytes; stop a runaway answer.
  if (c->resp.body.size() + size * n > (8u << 20)) return 0;
  c->resp.body.append(data, size * n);
  return size * n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    c->resp.headers.clear();  // a new answer after a 100 or a redirect
    return size * n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  std::string name = ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  c->resp.headers.emplace_back(std::move(name), std::string(value));
  return size * n;
}

class CurlHttp final : public AcmeHttp {
 public:
  explicit CurlHttp(std::optional<std::string> root_pem) : root_pem_(std::move(root_pem)) {}

  std::expected<AcmeResponse, std::string> get(const std::string& url) override { return run("GET", url, nullptr); }
  std::expected<AcmeResponse, std::string> head(const std::string& url) override {
    return run("HEAD", url, nullptr);
  }
  std::expected<AcmeResponse, std::string> post_jose(const std::string& url, const std::string& body) override {
    return run("POST", url, &body);
  }

  // Checks that a handle can be made and takes the root, before any request.
  std::expected<void, std::string> probe() {
    CURL* h = curl_easy_init();
    if (!h) return std::unexpected(std::string("libcurl cannot make a handle"));
    std::expected<void, std::string> out;
    if (root_pem_) {
      curl_blob blob{root_pem_->data(), root_pem_->size(), CURL_BLOB_COPY};
      if (CURLcode rc = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob); rc != CURLE_OK)
        out = std::unexpected(std::string(curl_easy_strerror(rc)));
    }
    curl_easy_cleanup(h);
    return out;
  }

 private:
  std::expected<AcmeResponse, std::string> run(const char* method, const std::string& url, const std::string* body) {
    CURL* h = curl_easy_init();
    if (!h) return std::unexpected(std::string("libcurl cannot make a handle"));
    Collected c;
    char err[CURL_ERROR_SIZE] = {0};
    curl_slist* hdrs = nullptr;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &c);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (root_pem_) {
      curl_blob blob{root_pem_->data(), root_pem_->size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);  // that root alone
    }
    if (std::strcmp(method, "HEAD") == 0) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (body) {
      hdrs = curl_slist_append(hdrs, "Content-Type: application/jose+json");
      hdrs = curl_slist_append(hdrs, "Accept: application/json, application/pem-certificate-chain");
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    if (hdrs) curl_easy_setopt(h, CURLOPT_HTTPHEADER, hdrs);
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &c.resp.status);
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(h);
    if (rc != CURLE_OK) return std::unexpected(url + ": " + (err[0] ? std::string(err) : curl_easy_strerror(rc)));
    return std::move(c.resp);
  }

  std::optional<std::string> root_pem_;
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

const std::string* AcmeResponse::header(std::string_view lower_name) const {
  for (const auto& [n, v] : headers)
    if (n == lower_name) return &v;
  return nullptr;
}

std::expected<std::string, std::string> first_certificate_pem(std::string_view text) {
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (!bio) return std::unexpected(std::string("out of memory"));
  ERR_clear_error();
  std::expected<std::string, std::string> out = std::unexpected(std::string("no certificate in the file"));
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long len = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) {
      unsigned long e = ERR_peek_last_error();
      if (!(ERR_GET_LIB(e) == ERR_LIB_PEM && ERR_GET_REASON(e) == PEM_R_NO_START_LINE))
        out = std::unexpected(openssl_error_text("malformed PEM"));
      ERR_clear_error();
      break;
    }
    bool cert = std::strcmp(name, "CERTIFICATE") == 0;
    std::string der(reinterpret_cast<char*>(data), static_cast<std::size_t>(len));
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<std::size_t>(len));
    if (!cert) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x) {
      out = std::unexpected("the certificate: " + openssl_error_text("not an X.509 certificate"));
      break;
    }
    BIO* w = BIO_new(BIO_s_mem());
    if (w && PEM_write_bio_X509(w, x) == 1) {
      char* d = nullptr;
      long n = BIO_get_mem_data(w, &d);
      out = std::string(d, static_cast<std::size_t>(n));
    } else {
      out = std::unexpected(openssl_error_text("cannot write the certificate"));
    }
    BIO_free(w);
    X509_free(x);
    break;
  }
  BIO_free(bio);
  return out;
}

std::expected<std::shared_ptr<AcmeHttp>, std::string> acme_client(const std::optional<std::filesystem::path>& root) {
  global_init();
  if (!root) {
    auto c = std::make_shared<CurlHttp>(std::nullopt);
    if (auto p = c->probe(); !p) return std::unexpected("acme client: " + p.error());
    return c;
  }
  auto text = read_whole_file(*root);
  if (!text) return std::unexpected(root->string() + ": " + text.error());
  auto pem = first_certificate_pem(*text);
  if (!pem) return std::unexpected(root->string() + ": " + pem.error());
  auto c = std::make_shared<CurlHttp>(std::move(*pem));
  if (auto p = c->probe(); !p) return std::unexpected(root->string() + ": " + p.error());
  return c;
}

}  // namespace tessaran
