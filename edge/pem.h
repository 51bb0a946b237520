// Certificate files: PEM texts to a CertKey, the self-signed placeholder,
// questions asked of a leaf certificate (days left, names it lacks), and
// the one way files of keys and certificates are written (a 0600 sibling,
// synced, then renamed over the target, so a reader never sees half a file).
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edge/tls.h"

namespace tessaran {

// The chain's "CERTIFICATE" sections (leaf first) and the first RSA, PKCS#8
// or SEC1 private key of key_pem; refuses a key that is not the leaf's.
[[nodiscard]] std::expected<std::shared_ptr<const CertKey>, std::string> load_pem_cert(std::string_view chain_pem,
                                                                                      std::string_view key_pem);

struct PemPair {
  std::string cert_pem;
  std::string key_pem;  // PKCS#8 "PRIVATE KEY"
};

// A fresh P-256 key and a self-signed certificate naming `names` (IP
// addresses as IP entries), valid from now for `days` whole days.
[[nodiscard]] std::expected<PemPair, std::string> placeholder_cert(const std::vector<std::string>& names,
                                                                   std::uint32_t days);

// The whole file; the error is the system's text ("No such file or
// directory") or "read error".
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Writes bytes through the sibling with the extension "new" (mode 0600),
// synced, then renamed over path. The target keeps its old contents when
// anything fails.
[[nodiscard]] std::expected<void, std::string> write_file_checked(const std::filesystem::path& path,
                                                                  std::string_view bytes);

// The first half of write_file_checked: the synced 0600 sibling with the
// extension "new", whose path it gives; the caller renames it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> write_sibling_synced(const std::filesystem::path& path,
                                                                                    std::string_view bytes);

// Creates dir with its missing parents, each made 0700; an existing
// directory is left as it is.
[[nodiscard]] std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// (notAfter - now) in seconds / 86,400, truncated toward zero; none when the
// first PEM section is not a certificate.
[[nodiscard]] std::optional<std::int64_t> cert_days_left(std::string_view cert_pem);
// The same, counted from the given time instead of now.
[[nodiscard]] std::optional<std::int64_t> cert_days_left_at(std::string_view cert_pem, std::time_t now);

// Seconds until the leaf becomes valid (0 or less: valid already); none
// when the text is not a certificate.
[[nodiscard]] std::optional<std::int64_t> cert_seconds_until_valid(std::string_view cert_pem);

// The configured names (as given) that the leaf's DNS names do not cover
// (ASCII case-insensitive, wildcards compared as written); none when all are.
[[nodiscard]] std::optional<std::vector<std::string>> cert_names_host(std::string_view cert_pem,
                                                                      const std::vector<std::string>& names);

}  // namespace tessaran
