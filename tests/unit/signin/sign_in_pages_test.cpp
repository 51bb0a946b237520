// The sign-in pages, the login page's redirects and logout.
#include <gtest/gtest.h>

#include "signin/sign_in_pages.h"
#include "signin/sign_in_token.h"

using namespace tessaran;

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

SignInSettings settings(std::string label = "shop") {
  SignInSettings s;
  s.label = label;
  s.cookie = SignInCookieSettings{label + "_session", "secret", 3600, true};
  s.protect = {"/"};
  return s;
}

HttpRequest get(std::string target, Headers h = {}) {
  HttpRequest r;
  r.method = "GET";
  r.target = std::move(target);
  r.headers = std::move(h);
  return r;
}

}  // namespace

TEST(SignInPages, EscapingAndTheDocument) {
  EXPECT_EQ(html_escape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;\"d'");
  std::string doc = page_document("T<1>", "<p>x</p>");
  EXPECT_TRUE(doc.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"));
  EXPECT_NE(doc.find("<title>T&lt;1&gt;</title><style>*{box-sizing:border-box}"), std::string::npos);
  EXPECT_TRUE(doc.ends_with("</style></head><body><main><p>x</p></main></body></html>"));
  EXPECT_EQ(doc.find(' ', doc.find("</head>")), std::string::npos) << "no white space between elements";
}

TEST(SignInPages, TheSignInPage) {
  struct Case {
    std::string label, target, title, heading, href;
  } cases[] = {
      {"shop", "/login", "Sign in \u2014 shop", "<h1>shop</h1>", "/auth/google/start?return_to=%2F"},
      {"a<b&c", "/login?return_to=/x%3Fy%3D1%26z", "Sign in \u2014 a&lt;b&amp;c", "<h1>a&lt;b&amp;c</h1>",
       "/auth/google/start?return_to=%2Fx%3Fy%3D1%26z"},
      {"", "/login?return_to=//evil.example", "Sign in \u2014 tessaran", "<h1>This site</h1>",
       "/auth/google/start?return_to=%2F"},
  };
  for (const auto& c : cases) {
    auto s = settings(c.label);
    HttpResponse r = login_page(s, get(c.target), kNow);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(r.body.find("<title>" + c.title + "</title>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(c.heading + "<p>This site is private. Sign in to continue.</p>"), std::string::npos);
    EXPECT_NE(r.body.find("<a class=\"button\" href=\"" + c.href + "\"><svg width=\"18\" height=\"18\""),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find("</svg> Sign in with Google</a>"), std::string::npos);
  }
}

TEST(SignInPages, LoginRedirects) {
  auto s = settings();
  auto set = mint_session_token_at(s.cookie, "ann@example.com", "", "", kNow);
  Headers signed_in = {{"cookie", set->substr(0, set->find(';'))}};
  struct Case {
    std::optional<std::string> login_page;
    std::string target;
    bool in;
    std::string location;
  } cases[] = {
      {std::nullopt, "/login?return_to=//evil.example", true, "/"},
      {std::nullopt, "/login?return_to=/docs", true, "/docs"},
      {"/welcome", "/login", false, "/welcome"},
      {"/welcome", "/login?return_to=/x", false, "/x"},
      {"/welcome", "/login?return_to=/%09/evil", false, "/"},
  };
  for (const auto& c : cases) {
    s.login_page = c.login_page;
    HttpResponse r = login_page(s, get(c.target, c.in ? signed_in : Headers{}), kNow);
    EXPECT_EQ(r.status, 303) << c.target;
    EXPECT_EQ(*r.header("location"), c.location) << c.target;
  }
  s.login_page.reset();
  EXPECT_EQ(login_page(s, get("/login?return_to=/a&return_to=/b"), kNow).status, 400);
}

TEST(SignInPages, LogoutAndErrorPages) {
  auto s = settings();
  HttpResponse out = logout(s);
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(*out.header("location"), "/login");
  EXPECT_EQ(*out.header("set-cookie"), "shop_session=; Path=/; HttpOnly; SameSite=Lax; Secure; Max-Age=0");
  s.login_page = "/welcome";
  s.cookie.secure = false;
  out = logout(s);
  EXPECT_EQ(*out.header("location"), "/welcome");
  EXPECT_EQ(*out.header("set-cookie"), "shop_session=; Path=/; HttpOnly; SameSite=Lax; Max-Age=0");

  HttpResponse idp = sign_in_error_page({OAuthError::Kind::IdpError, "<script>x</script>"});
  EXPECT_EQ(idp.status, 200);
  EXPECT_NE(idp.body.find("<title>Login cancelled</title>"), std::string::npos);
  EXPECT_NE(idp.body.find("<h1>Login cancelled</h1><p>The identity provider returned: &lt;script&gt;x&lt;/script&gt;</p>"),
            std::string::npos)
      << idp.body;
  EXPECT_EQ(idp.body.find("<script>"), std::string::npos);
  EXPECT_NE(idp.body.find("<a class=\"quiet\" href=\"/login\">\u2190 Back to sign in</a>"), std::string::npos);
  HttpResponse other = sign_in_error_page({OAuthError::Kind::TokenExchange, "500 secret body"});
  EXPECT_NE(other.body.find("<h1>Login error</h1><p>Could not complete the login.</p>"), std::string::npos);
  EXPECT_EQ(other.body.find("secret body"), std::string::npos) << "the detail stays in the log";
}
