// load_sign_in_settings, auth_env, google_provider, email_allowed, sign_in_banner.
#include "signin/sign_in_settings.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "signin/revocations.h"
#include "signin/signing_secret.h"
#include "vm/text.h"

namespace tessaran {

namespace {

std::optional<std::string> env_raw(const EnvMap& env, const std::string& name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// A readable UTF-8 file with its trailing CR and LF removed; none when
// missing, unreadable or empty after that.
std::optional<std::string> credential_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string text = all.str();
  if (!is_valid_utf8(text)) return std::nullopt;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> client_secret(const SignInInputs& in, const std::string& label) {
  auto creds = env_raw(in.env, "CREDENTIALS_DIRECTORY");
  for (std::string_view prefix : kAuthPrefixes) {
    std::string v = std::string(prefix) + "_GOOGLE_CLIENT_SECRET";
    if (creds) {
      std::filesystem::path dir(*creds);
      if (auto s = credential_file(dir / ascii_lower(v))) return s;
      if (auto s = credential_file(dir / (label + "." + v))) return s;
    }
    if (auto raw = env_raw(in.env, v); raw && is_valid_utf8(*raw)) {
      std::string_view t = trim_white_space(*raw);
      if (!t.empty()) return std::string(t);
    }
  }
  return std::nullopt;
}

// Pieces of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> comma_pieces(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    std::size_t c = text.find(',');
    std::string_view piece = trim_white_space(text.substr(0, c));
    if (!piece.empty()) out.emplace_back(piece);
    if (c == std::string_view::npos) return out;
    text.remove_prefix(c + 1);
  }
}

std::string sign_in_label(const SignInInputs& in) {
  if (in.auth_label) return *in.auth_label;
  if (in.app_module) return *in.app_module;
  if (in.served_dir) {
    std::filesystem::path dir = *in.served_dir;
    if (!dir.has_filename()) dir = dir.parent_path();  // a trailing "/"
    std::string last = dir.filename().string();
    if (!last.empty() && last != "/" && is_valid_utf8(last)) return last;
  }
  return "tessaran";
}

std::filesystem::path default_secret_file(const SignInInputs& in) {
  if (!in.served_dir) return in.app_dir / ".auth_secret";
  std::filesystem::path dir = *in.served_dir;
  if (!dir.has_filename()) dir = dir.parent_path();
  std::filesystem::path parent = dir.parent_path();
  return (parent.empty() || parent == dir ? dir : parent) / ".auth_secret";
}

}  // namespace

std::optional<std::string> auth_env(const EnvMap& env, std::string_view name) {
  for (std::string_view prefix : kAuthPrefixes) {
    auto raw = env_raw(env, std::string(prefix) + "_" + std::string(name));
    if (!raw || !is_valid_utf8(*raw)) continue;
    std::string_view t = trim_white_space(*raw);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

std::string missing_setting(std::string_view name) {
  std::string n(name);
  return "--auth google needs " + std::string(kAuthPrefixes[0]) + "_" + n + " (or " + std::string(kAuthPrefixes[1]) +
         "_" + n + ", or " + std::string(kAuthPrefixes[2]) + "_" + n + ")";
}

OidcProvider google_provider() {
  OidcProvider p;
  p.name = "google";
  p.upper_name = "GOOGLE";
  p.authorization_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  p.token_endpoint = "https://oauth2.googleapis.com/token";
  p.key_set_endpoint = "https://www.googleapis.com/oauth2/v3/certs";
  p.issuers = {"accounts.google.com", "https://accounts.google.com"};
  p.extra_params = {{"access_type", "online"}};
  p.scopes = "openid email profile";
  p.email_rule = false;
  return p;
}

std::expected<SignInSettings, std::string> load_sign_in_settings(const SignInInputs& in) {
  SignInSettings s;
  s.label = sign_in_label(in);
  // The label starts every sign-in cookie's name: it must be a token there.
  if (!s.label.empty() && !is_token(s.label))
    return std::unexpected("the sign-in label " + s.label +
                           " cannot start a cookie name: give --auth-label letters, digits, \"-\" or \"_\"");
  // With the defaults both cookies are "<module>_session": one would overwrite the other.
  if (in.session_cookie_name && *in.session_cookie_name == s.label + "_session")
    return std::unexpected("the sign-in cookie and the app session cookie would both be named " + s.label +
                           "_session: give --auth-label or --session-name another name");
  auto client_id = auth_env(in.env, "GOOGLE_CLIENT_ID");
  if (!client_id) return std::unexpected(missing_setting("GOOGLE_CLIENT_ID"));
  auto secret = client_secret(in, s.label);
  if (!secret) return std::unexpected(missing_setting("GOOGLE_CLIENT_SECRET"));
  auto base = auth_env(in.env, "BASE_URL");
  if (base)
    while (!base->empty() && base->back() == '/') base->pop_back();
  auto redirect = auth_env(in.env, "GOOGLE_REDIRECT_URI");
  if (!redirect) {
    if (!base) return std::unexpected(missing_setting("BASE_URL"));
    redirect = *base + "/auth/google/callback";
  }
  for (auto& piece : comma_pieces(auth_env(in.env, "ALLOWED_EMAILS").value_or(""))) s.allowed.insert(ascii_lower(piece));
  if (s.allowed.empty())
    return std::unexpected(missing_setting("ALLOWED_EMAILS") +
                           ": no address may sign in, so nobody could read this site. Set it to a comma-separated list.");
  s.allow_any = s.allowed.contains("*");
  for (auto& piece : comma_pieces(auth_env(in.env, "PROTECT").value_or("/")))
    if (piece.starts_with("/")) s.protect.push_back(piece);
  if (s.protect.empty()) s.protect.push_back("/");
  if (auto a = auth_env(in.env, "APP_SIGNIN"); a && a->starts_with("/")) s.app_signin = a;
  if (auto l = auth_env(in.env, "LOGIN_PAGE"); l && (*l == "/" || (l->starts_with("/") && (*l)[1] != '/')))
    s.login_page = l;
  std::int64_t ttl = 2'592'000;
  if (auto t = auth_env(in.env, "SESSION_TTL_SECS"))
    if (auto n = parse_signed_decimal(*t)) ttl = *n;
  std::filesystem::path file = default_secret_file(in);
  if (auto f = auth_env(in.env, "SECRET_FILE")) file = *f;
  const auto& files = in.files_dir ? in.files_dir : in.served_dir;
  if (files && in.path_within && in.path_within(file, *files))
    return std::unexpected("the session secret would live at " + file.string() +
                           ", inside the directory being served. Set TESSARAN_AUTH_SECRET_FILE to a path outside it.");
  auto signing = load_signing_secret(file);
  if (!signing) return std::unexpected(signing.error());
  bool secure;
  if (auto v = env_raw(in.env, "AUTH_COOKIE_SECURE"); v && is_valid_utf8(*v)) secure = !(*v == "0" || *v == "false");
  else secure = !(base && base->starts_with("http://"));

  s.cookie = SignInCookieSettings{s.label + "_session", *signing, ttl, secure};
  OidcSettings& o = s.oidc;
  o.provider = google_provider();
  o.client_id = std::move(*client_id);
  o.client_secret = std::move(*secret);
  o.redirect_uri = std::move(*redirect);
  o.state_cookie_name = s.label + "_" + o.provider.name + "_oauth";
  o.state_cookie_path = "/auth/" + o.provider.name;
  o.state_secret = *signing;
  o.state_ttl_secs = 600;
  o.secure = secure;
  return s;
}

bool email_allowed(const SignInSettings& s, std::string_view email) {
  if (s.allow_any) return true;
  return s.allowed.contains(ascii_lower(trim_white_space(email)));
}

std::string sign_in_banner(const SignInSettings& s) {
  if (s.allow_any)
    return "google sign-in for any verified address (the app authorizes), callback " + s.oidc.redirect_uri;
  return "google sign-in for " + std::to_string(s.allowed.size()) + " address(es), callback " + s.oidc.redirect_uri;
}

}  // namespace tessaran
