// The ACME client's signing side: base64url, the account's ECDSA P-256 key
// (made fresh, or restored from PKCS#8 DER), its JWK and RFC 7638
// thumbprint, and flattened JWS objects signed with ES256. Nothing here
// prints a key or a signature; callers must not log a whole JWS either.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace tessaran {

[[nodiscard]] std::string base64url(std::string_view bytes);
// Accepts the base64url alphabet without padding (a trailing "=" run is
// passed over); none on any other character.
[[nodiscard]] std::optional<std::string> base64url_decode(std::string_view text);

class AccountKey {
 public:
  ~AccountKey();
  AccountKey(const AccountKey&) = delete;
  AccountKey& operator=(const AccountKey&) = delete;

  // A new P-256 key; the error is the library's text.
  [[nodiscard]] static std::expected<std::shared_ptr<AccountKey>, std::string> generate();
  // From PKCS#8 DER; refuses a key that is not P-256.
  [[nodiscard]] static std::expected<std::shared_ptr<AccountKey>, std::string> from_pkcs8(std::string_view der);

  [[nodiscard]] std::string pkcs8_der() const;
  // {"crv":"P-256","kty":"EC","x":...,"y":...}: members in lexical order
  // and no white space, so it is also the thumbprint's input.
  [[nodiscard]] const std::string& jwk_json() const { return jwk_; }
  // base64url(SHA-256(jwk_json())), RFC 7638.
  [[nodiscard]] std::string thumbprint() const;
  // ES256 over the text: r and s, 32 bytes each (RFC 7518 section 3.4).
  [[nodiscard]] std::expected<std::string, std::string> sign(std::string_view text) const;

 private:
  explicit AccountKey(EVP_PKEY* key);
  EVP_PKEY* key_;
  std::string jwk_;
};

// "<token>.<thumbprint>", RFC 8555 section 8.1.
[[nodiscard]] std::string key_authorization(const AccountKey& key, std::string_view token);

// The flattened JWS JSON of one ACME request: the protected header holds
// alg ES256, the nonce, the url and either the JWK (kid empty) or the kid.
// An empty payload means POST-as-GET.
[[nodiscard]] std::expected<std::string, std::string> jws_sign(const AccountKey& key, std::string_view kid,
                                                               std::string_view nonce, std::string_view url,
                                                               std::string_view payload);

}  // namespace tessaran
