// The HTTP client the ACME client talks to its certificate authority with:
// libcurl, blocking, on the thread "acme" only. It verifies the CA's TLS
// certificate against the system's trust store or, with a root file, against
// that one certificate alone.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaran {

struct AcmeResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  [[nodiscard]] const std::string* header(std::string_view lower_name) const;
};

class AcmeHttp {
 public:
  virtual ~AcmeHttp() = default;
  // The error is the transport's text (no answer at all); any HTTP status
  // is an answer.
  [[nodiscard]] virtual std::expected<AcmeResponse, std::string> get(const std::string& url) = 0;
  [[nodiscard]] virtual std::expected<AcmeResponse, std::string> head(const std::string& url) = 0;
  [[nodiscard]] virtual std::expected<AcmeResponse, std::string> post_jose(const std::string& url,
                                                                          const std::string& body) = 0;
};

// Without a root: the system's trust store; the error is "acme client: ...".
// With one: the first CERTIFICATE section of that PEM file (other sections
// before it skipped) is the only trusted root; the error is "<path>: ...".
[[nodiscard]] std::expected<std::shared_ptr<AcmeHttp>, std::string> acme_client(
    const std::optional<std::filesystem::path>& root);

// The first CERTIFICATE section of a PEM text, re-encoded as PEM; the error
// says what is wrong with the text.
[[nodiscard]] std::expected<std::string, std::string> first_certificate_pem(std::string_view text);

}  // namespace tessaran
