// The built-in sign-in's settings from the environment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "signin/sign_in_settings.h"

using namespace tessaran;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tessaran-signin-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void put(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

bool lexical_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.lexically_normal().string(), o = outer.lexically_normal().string();
  return i == o || i.starts_with(o + "/");
}

// A complete environment for the app "shop" in `dir`.
SignInInputs inputs(const fs::path& dir) {
  SignInInputs in;
  in.env = {{"TESSARAN_AUTH_GOOGLE_CLIENT_ID", "id-1"},
            {"TESSARAN_AUTH_GOOGLE_CLIENT_SECRET", "sec-1"},
            {"TESSARAN_AUTH_BASE_URL", "https://shop.example"},
            {"TESSARAN_AUTH_ALLOWED_EMAILS", "ann@example.com"}};
  in.app_module = "shop";
  in.app_dir = dir;
  in.path_within = &lexical_within;
  return in;
}

}  // namespace

TEST(AuthEnv, PrefixesAndBlanks) {
  struct Case {
    EnvMap env;
    std::optional<std::string> want;
  } cases[] = {
      {{{"TESSARAN_AUTH_X", "  a  "}, {"TESSARAN_SERVER_AUTH_X", "b"}}, "a"},
      {{{"TESSARAN_AUTH_X", "   "}, {"TESSARAN_SERVER_AUTH_X", "b"}}, std::nullopt},  // the first set one decides
      {{{"TESSARAN_AUTH_X", "\xff"}, {"TESSARAN_SERVER_AUTH_X", "b"}}, "b"},  // not Unicode: passed over
      {{{"TESSARAN_SIGNIN_X", "\xe2\x80\x83" "c\n"}}, "c"},
      {{{"OTHER_X", "d"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auth_env(c.env, "X"), c.want);
  EXPECT_EQ(missing_setting("BASE_URL"),
            "--auth google needs TESSARAN_AUTH_BASE_URL (or TESSARAN_SERVER_AUTH_BASE_URL, or TESSARAN_SIGNIN_BASE_URL)");
}

TEST(SignInSettingsTest, TheWholeRecord) {
  TempDir d;
  auto in = inputs(d.path);
  in.env["TESSARAN_AUTH_BASE_URL"] = "https://shop.example//";
  in.env["TESSARAN_AUTH_ALLOWED_EMAILS"] = "  Ann@Example.com ,, BOB@example.com ";
  in.env["TESSARAN_AUTH_PROTECT"] = "admin, /api/ ,/private";
  in.env["TESSARAN_AUTH_APP_SIGNIN"] = "signin";
  in.env["TESSARAN_AUTH_LOGIN_PAGE"] = "//evil.example";
  in.env["TESSARAN_AUTH_SESSION_TTL_SECS"] = "+60";
  auto got = load_sign_in_settings(in);
  ASSERT_TRUE(got) << got.error();
  const SignInSettings& s = *got;
  EXPECT_EQ(s.label, "shop");
  EXPECT_EQ(s.oidc.redirect_uri, "https://shop.example/auth/google/callback");
  EXPECT_EQ(s.allowed, (std::set<std::string, std::less<>>{"ann@example.com", "bob@example.com"}));
  EXPECT_FALSE(s.allow_any);
  EXPECT_EQ(s.protect, (std::vector<std::string>{"/api/", "/private"}));
  EXPECT_FALSE(s.app_signin);
  EXPECT_FALSE(s.login_page);
  EXPECT_EQ(s.cookie.name, "shop_session");
  EXPECT_EQ(s.cookie.ttl_secs, 60);
  EXPECT_TRUE(s.cookie.secure);
  EXPECT_EQ(s.cookie.secret.size(), 64u);
  EXPECT_EQ(s.oidc.state_secret, s.cookie.secret);
  EXPECT_EQ(s.oidc.state_cookie_name, "shop_google_oauth");
  EXPECT_EQ(s.oidc.state_cookie_path, "/auth/google");
  EXPECT_EQ(s.oidc.state_ttl_secs, 600);
  EXPECT_EQ(s.oidc.client_id, "id-1");
  EXPECT_EQ(s.oidc.client_secret, "sec-1");
  EXPECT_TRUE(fs::exists(d.path / ".auth_secret"));
  EXPECT_EQ(sign_in_banner(s), "google sign-in for 2 address(es), callback https://shop.example/auth/google/callback");
  EXPECT_TRUE(email_allowed(s, " BOB@example.com\t"));
  EXPECT_FALSE(email_allowed(s, "eve@example.com"));
}

TEST(SignInSettingsTest, ValuesThatAreIgnored) {
  struct Case {
    const char* name;
    const char* value;
    bool (*check)(const SignInSettings&);
  } cases[] = {
      {"PROTECT", "admin,api", [](const SignInSettings& s) { return s.protect == std::vector<std::string>{"/"}; }},
      {"LOGIN_PAGE", "/", [](const SignInSettings& s) { return s.login_page == "/"; }},
      {"LOGIN_PAGE", "/login", [](const SignInSettings& s) { return s.login_page == "/login"; }},
      {"APP_SIGNIN", "/signin", [](const SignInSettings& s) { return s.app_signin == "/signin"; }},
      {"SESSION_TTL_SECS", "soon", [](const SignInSettings& s) { return s.cookie.ttl_secs == 2'592'000; }},
      {"SESSION_TTL_SECS", "-5", [](const SignInSettings& s) { return s.cookie.ttl_secs == -5; }},
      {"ALLOWED_EMAILS", "*, ann@example.com", [](const SignInSettings& s) { return s.allow_any; }},
      {"BASE_URL", "http://localhost:8000", [](const SignInSettings& s) { return !s.cookie.secure && !s.oidc.secure; }},
      {"GOOGLE_REDIRECT_URI", "https://x.example/cb", [](const SignInSettings& s) { return s.oidc.redirect_uri == "https://x.example/cb"; }},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto in = inputs(d.path);
    in.env[std::string("TESSARAN_AUTH_") + c.name] = c.value;
    auto got = load_sign_in_settings(in);
    ASSERT_TRUE(got) << c.name << " " << got.error();
    EXPECT_TRUE(c.check(*got)) << c.name << "=" << c.value;
  }
}

TEST(SignInSettingsTest, CookieSecureFlag) {
  struct Case {
    std::optional<std::string> flag;
    std::string base;
    bool secure;
  } cases[] = {
      {std::nullopt, "https://a", true}, {std::nullopt, "http://a", false}, {"0", "https://a", false},
      {"false", "https://a", false},     {"False", "http://a", true},       {" 0", "http://a", true},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto in = inputs(d.path);
    in.env["TESSARAN_AUTH_BASE_URL"] = c.base;
    if (c.flag) in.env["AUTH_COOKIE_SECURE"] = *c.flag;
    auto got = load_sign_in_settings(in);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->cookie.secure, c.secure) << c.flag.value_or("unset") << " " << c.base;
  }
}

TEST(SignInSettingsTest, ClientSecretSources) {
  TempDir d;
  fs::path creds = d.path / "creds";
  fs::create_directory(creds);
  auto in = inputs(d.path);
  in.env.erase("TESSARAN_AUTH_GOOGLE_CLIENT_SECRET");
  in.env["TESSARAN_AUTH_GOOGLE_CLIENT_SECRET"] = "  ";
  in.env["TESSARAN_SERVER_AUTH_GOOGLE_CLIENT_SECRET"] = " older ";
  EXPECT_EQ(load_sign_in_settings(in)->oidc.client_secret, "older") << "moves on past an empty value";
  in.env["CREDENTIALS_DIRECTORY"] = creds.string();
  put(creds / "shop.TESSARAN_AUTH_GOOGLE_CLIENT_SECRET", "labelled\n");
  EXPECT_EQ(load_sign_in_settings(in)->oidc.client_secret, "labelled");
  put(creds / "tessaran_auth_google_client_secret", "  from file\r\n");
  EXPECT_EQ(load_sign_in_settings(in)->oidc.client_secret, "  from file");
  put(creds / "tessaran_auth_google_client_secret", "\r\n");
  EXPECT_EQ(load_sign_in_settings(in)->oidc.client_secret, "labelled") << "an empty file counts as none";
}

TEST(SignInSettingsTest, Refusals) {
  struct Case {
    const char* unset;
    std::pair<const char*, const char*> set;
    std::string error;
  } cases[] = {
      {"TESSARAN_AUTH_GOOGLE_CLIENT_ID", {"X", ""}, missing_setting("GOOGLE_CLIENT_ID")},
      {"TESSARAN_AUTH_GOOGLE_CLIENT_SECRET", {"X", ""}, missing_setting("GOOGLE_CLIENT_SECRET")},
      {"TESSARAN_AUTH_BASE_URL", {"X", ""}, missing_setting("BASE_URL")},
      {"", {"TESSARAN_AUTH_BASE_URL", "   "}, missing_setting("BASE_URL")},
      {"", {"TESSARAN_AUTH_ALLOWED_EMAILS", " , ,"},
       missing_setting("ALLOWED_EMAILS") +
           ": no address may sign in, so nobody could read this site. Set it to a comma-separated list."},
  };
  for (const auto& c : cases) {
    TempDir d;
    auto in = inputs(d.path);
    in.env.erase(c.unset);
    in.env[c.set.first] = c.set.second;
    auto got = load_sign_in_settings(in);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error(), c.error);
    EXPECT_FALSE(fs::exists(d.path / ".auth_secret"));
  }
}

TEST(SignInSettingsTest, ServedDirectoryLabelAndSecret) {
  TempDir d;
  fs::path site = d.path / "site";
  fs::create_directory(site);
  auto in = inputs(d.path);
  in.app_module.reset();
  in.served_dir = site;
  auto got = load_sign_in_settings(in);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->label, "site");
  EXPECT_TRUE(fs::exists(d.path / ".auth_secret"));
  EXPECT_FALSE(fs::exists(site / ".auth_secret"));
  in.env["TESSARAN_AUTH_SECRET_FILE"] = (site / "k").string();
  auto inside = load_sign_in_settings(in);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error(), "the session secret would live at " + (site / "k").string() +
                                ", inside the directory being served. Set TESSARAN_AUTH_SECRET_FILE to a path outside it.");
  EXPECT_FALSE(fs::exists(site / "k"));
}

TEST(SignInSettingsTest, LabelsAndTheCookieClash) {
  TempDir d;
  auto in = inputs(d.path);
  in.session_cookie_name = "shop_session";
  auto clash = load_sign_in_settings(in);
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().find("both be named shop_session"), std::string::npos);
  in.auth_label = "staff";
  EXPECT_EQ(load_sign_in_settings(in)->cookie.name, "staff_session");
  in.auth_label = "";
  EXPECT_EQ(load_sign_in_settings(in)->cookie.name, "_session") << "an empty label is taken as given";
  for (std::string bad : {"my shop", "a;b", "caf\xc3\xa9", "a=b"}) {
    in.auth_label = bad;
    auto got = load_sign_in_settings(in);
    ASSERT_FALSE(got) << bad;
    EXPECT_NE(got.error().find("cannot start a cookie name"), std::string::npos);
  }
}

TEST(SignInSettingsTest, ProviderAndAnyAddressBanner) {
  OidcProvider g = google_provider();
  EXPECT_TRUE(g.authorization_endpoint.ends_with("/o/oauth2/v2/auth"));
  EXPECT_TRUE(g.token_endpoint.ends_with("/token"));
  EXPECT_TRUE(g.key_set_endpoint.ends_with("/oauth2/v3/certs"));
  EXPECT_EQ(g.issuers.size(), 2u);
  EXPECT_EQ(g.issuers[1], "https://" + g.issuers[0]);
  EXPECT_EQ(g.scopes, "openid email profile");
  TempDir d;
  auto in = inputs(d.path);
  in.env["TESSARAN_AUTH_ALLOWED_EMAILS"] = "*";
  auto s = load_sign_in_settings(in);
  EXPECT_TRUE(email_allowed(*s, "anyone@anywhere"));
  EXPECT_EQ(sign_in_banner(*s),
            "google sign-in for any verified address (the app authorizes), callback https://shop.example/auth/google/callback");
}
