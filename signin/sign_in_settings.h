// The built-in sign-in's settings: read once at start-up from the
// environment (three prefixes, newest first), the signing secret and the
// fixed Google provider, into one record that every worker shares read-only.
// Invariant: a record exists only when every required setting was found;
// the first missing one is the start-up refusal.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaran {

using EnvMap = std::map<std::string, std::string, std::less<>>;

// The prefixes auth_env tries, newest first.
inline constexpr std::string_view kAuthPrefixes[] = {"TESSARAN_AUTH", "TESSARAN_SERVER_AUTH", "TESSARAN_SIGNIN"};

struct OidcProvider {
  std::string name;  // "google"
  std::string upper_name;  // "GOOGLE"
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string key_set_endpoint;
  std::vector<std::string> issuers;
  std::vector<std::pair<std::string, std::string>> extra_params;
  std::string scopes;
  bool email_rule = false;
};

// What the OpenID Connect client needs that start-up decides; its HTTP
// client is made where the exchange is.
struct OidcSettings {
  OidcProvider provider;
  std::string client_id;
  std::string client_secret;
  std::string redirect_uri;
  std::string state_cookie_name;
  std::string state_cookie_path;
  std::string state_secret;
  std::int64_t state_ttl_secs = 600;
  bool secure = true;
};

struct SignInCookieSettings {
  std::string name;
  std::string secret;  // its bytes are the HMAC key
  std::int64_t ttl_secs = 2'592'000;
  bool secure = true;
};

struct SignInSettings {
  std::string label;
  OidcSettings oidc;
  SignInCookieSettings cookie;
  std::vector<std::string> protect;  // never empty
  std::optional<std::string> app_signin;
  std::optional<std::string> login_page;
  std::set<std::string, std::less<>> allowed;
  bool allow_any = false;
};

struct SignInInputs {
  EnvMap env;
  std::optional<std::string> auth_label;  // --auth-label, exactly as given
  std::optional<std::string> app_module;
  std::filesystem::path app_dir;
  std::optional<std::filesystem::path> served_dir;  // with --serve
  // The directory whose files are handed out (--serve's, or the app's
  // static directory); none: served_dir. The secret may not live in it.
  std::optional<std::filesystem::path> files_dir;
  std::optional<std::string> session_cookie_name;  // when app sessions are on
  bool (*path_within)(const std::filesystem::path&, const std::filesystem::path&) = nullptr;
};

// One setting: the first prefix whose variable is set with UTF-8 text
// decides; its trimmed text, or none when that is empty.
[[nodiscard]] std::optional<std::string> auth_env(const EnvMap& env, std::string_view name);
// "--auth google needs TESSARAN_AUTH_<NAME> (or <2nd>_<NAME>, or <3rd>_<NAME>)".
[[nodiscard]] std::string missing_setting(std::string_view name);
[[nodiscard]] OidcProvider google_provider();
[[nodiscard]] std::expected<SignInSettings, std::string> load_sign_in_settings(const SignInInputs& in);
[[nodiscard]] bool email_allowed(const SignInSettings& s, std::string_view email);
[[nodiscard]] std::string sign_in_banner(const SignInSettings& s);

}  // namespace tessaran
