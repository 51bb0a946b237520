// Which ACME directory is used, where its account lives on disk (the CA
// directory, one per CA host, inside the TLS directory) and how the account
// is restored from "account.json" or created and stored there once.
#pragma once

#include <expected>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "edge/acme_proto.h"

namespace tessaran {

inline constexpr std::string_view kAcmeProduction = "https://acme-v02.api.letsencrypt.org/directory";
inline constexpr std::string_view kAcmeStaging = "https://acme-staging-v02.api.letsencrypt.org/directory";

// No value or "production": production; "staging": staging (exact, case
// sensitive); anything else is taken as the URL unchanged.
[[nodiscard]] std::string acme_directory_url(const std::optional<std::string>& value);

// The TLS directory joined with the CA's host (and port) from the URL, each
// character outside [A-Za-z0-9.-] turned to "_"; "acme" when empty.
[[nodiscard]] std::filesystem::path account_dir_name(std::string_view directory_url,
                                                     const std::filesystem::path& tls_dir);

// The stored account: "id", "key_pkcs8" (PKCS#8 DER, base64url without
// padding), "directory" (or null) and, when a record carries them, "urls".
struct AcmeAccountFile {
  std::string id;
  std::string key_pkcs8;
  std::optional<std::string> directory;
  std::optional<AcmeDirectory> urls;
};

// Compact JSON, keys in the order above, no line break at the end.
[[nodiscard]] std::string account_file_json(const AcmeAccountFile& f);
// The error is the reader's description with its line and column.
[[nodiscard]] std::expected<AcmeAccountFile, std::string> parse_account_file(const std::string& text);

// The account for one ordering attempt: restored from account_file when it
// can be read, else created at the directory (contact "mailto:<email>" when
// given) and stored (0600, through "account.new"). Errors: "acme client:
// ..." or "<root>: ...", "new account at <url>: ...", "<path>: ...",
// "account: ...".
// Nothing when there is no account file or it can be read; else the
// refusal naming it (start-up refuses to run rather than make a new account
// over one that exists).
[[nodiscard]] std::expected<void, std::string> check_account_file(const std::filesystem::path& account_file);

// Renames the account file the CA no longer knows to "<file>.gone-<now>",
// kept beside the new one; gives the new name.
[[nodiscard]] std::expected<std::filesystem::path, std::string> set_aside_account_file(
    const std::filesystem::path& account_file, std::time_t now);

[[nodiscard]] std::expected<std::unique_ptr<AcmeAccount>, std::string> acme_account(
    const std::optional<std::string>& email, const std::string& directory_url,
    const std::filesystem::path& account_file, const std::optional<std::filesystem::path>& root);

}  // namespace tessaran
