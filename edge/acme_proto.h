// The ACME protocol (RFC 8555) as this server speaks it: the directory,
// nonces (a bad nonce is retried with the fresh one the refusal carries),
// ES256-signed requests with the JWK for newAccount and the kid after, and
// the order, authorization, challenge, finalize and certificate requests.
// Blocking; one AcmeAccount serves one ordering attempt on one thread.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "edge/acme_http.h"
#include "edge/jws.h"

namespace tessaran {

struct AcmeDirectory {
  std::string new_nonce, new_account, new_order;
  std::optional<std::string> new_authz, revoke_cert, key_change, renewal_info;
  std::string meta_json = "{}";  // the directory's meta object, as JSON
};

// The directory document; the error names what is missing.
[[nodiscard]] std::expected<AcmeDirectory, std::string> parse_directory(const std::string& json);

// The CA's reason for a refusal: the problem document's detail (and type),
// or the status when the body is no problem document.
[[nodiscard]] std::string problem_text(const AcmeResponse& r);

// A Retry-After value (seconds, or an HTTP date counted from now) as the
// wait it asks for; never negative.
[[nodiscard]] std::optional<std::chrono::milliseconds> retry_after(const AcmeResponse& r,
                                                                   std::chrono::system_clock::time_point now);

struct AcmeChallenge {
  std::string type, url, token, status;
};

struct AcmeAuthz {
  std::string status;
  std::string id_type, id_value;
  std::vector<AcmeChallenge> challenges;
};

struct AcmeOrderState {
  std::string url;
  std::string status;
  std::vector<std::string> authorizations;
  std::string finalize;
  std::optional<std::string> certificate;
  std::optional<std::chrono::milliseconds> retry_after;  // from the answer's Retry-After
};

class AcmeAccount {
 public:
  // Fetches the directory, then registers a new account with the key (terms
  // agreed, the contacts given, never "only return existing").
  [[nodiscard]] static std::expected<std::unique_ptr<AcmeAccount>, std::string> create(
      std::shared_ptr<AcmeHttp> http, const std::string& directory_url, const std::vector<std::string>& contact,
      std::shared_ptr<AccountKey> key);
  // An account known by its URL; the directory is fetched from the URL
  // unless its endpoints are given.
  [[nodiscard]] static std::expected<std::unique_ptr<AcmeAccount>, std::string> restore(
      std::shared_ptr<AcmeHttp> http, std::shared_ptr<AccountKey> key, std::string id,
      const std::optional<std::string>& directory_url, std::optional<AcmeDirectory> urls);

  [[nodiscard]] const std::string& id() const { return id_; }
  [[nodiscard]] const AccountKey& key() const { return *key_; }
  [[nodiscard]] const AcmeDirectory& directory() const { return dir_; }

  [[nodiscard]] std::expected<AcmeOrderState, std::string> new_order(const std::vector<std::string>& dns_names);
  [[nodiscard]] std::expected<AcmeOrderState, std::string> refresh(const AcmeOrderState& order);
  [[nodiscard]] std::expected<AcmeAuthz, std::string> authorization(const std::string& url);
  [[nodiscard]] std::expected<void, std::string> challenge_ready(const std::string& url);
  [[nodiscard]] std::expected<AcmeOrderState, std::string> finalize(const AcmeOrderState& order,
                                                                  const std::string& csr_der);
  [[nodiscard]] std::expected<std::string, std::string> download(const std::string& url);

  // Signed POST (payload empty: POST-as-GET), with up to three retries on
  // badNonce. Any answer the CA gives is returned; only transport and
  // signing faults are errors.
  [[nodiscard]] std::expected<AcmeResponse, std::string> post(const std::string& url, const std::string& payload);

 private:
  AcmeAccount(std::shared_ptr<AcmeHttp> http, std::shared_ptr<AccountKey> key, AcmeDirectory dir)
      : http_(std::move(http)), key_(std::move(key)), dir_(std::move(dir)) {}
  [[nodiscard]] std::expected<std::string, std::string> take_nonce();
  void keep_nonce(const AcmeResponse& r);

  std::shared_ptr<AcmeHttp> http_;
  std::shared_ptr<AccountKey> key_;
  AcmeDirectory dir_;
  std::string id_;  // empty until the account exists: requests carry the JWK
  std::optional<std::string> nonce_;
};

// How many times one request is signed again after a badNonce refusal.
inline constexpr int kBadNonceRetries = 3;

}  // namespace tessaran
