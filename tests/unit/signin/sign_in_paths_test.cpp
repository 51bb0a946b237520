// Safe return paths, local host names, the canonical sign-in host and the
// sign-in error texts.
#include <gtest/gtest.h>

#include "signin/sign_in_errors.h"
#include "signin/sign_in_paths.h"

using namespace tessaran;

TEST(SafeReturnPath, OnlyPathsOnThisSite) {
  struct Case {
    std::optional<std::string_view> in;
    std::string want;
  } cases[] = {
      {std::nullopt, "/"},
      {"", "/"},
      {"docs", "/"},
      {"//evil.example", "/"},
      {"/\\evil.example", "/"},
      {"https://evil.example/", "/"},
      // What browsers normalise into another host: TAB, CR and LF are dropped, "\" is "/".
      {"/\t/evil.example", "/"},
      {"/\r\n/evil.example", "/"},
      {"\t//evil.example", "/"},
      {"/a\\..\\..\\/evil", "/"},
      {"/ok\x7f", "/"},
      {std::string_view("/\0/evil", 7), "/"},
      {"/", "/"},
      {"/docs//deep", "/docs//deep"},
      {"/search?next=//x/y", "/search?next=//x/y"},
      {"/%2F%2Fevil.example", "/%2F%2Fevil.example"},
      {"/caf\xc3\xa9", "/caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_return_path(c.in, "/"), c.want) << (c.in ? *c.in : "(none)");
  EXPECT_EQ(safe_return_path("//x", ""), "");
}

TEST(CanonicalRedirect, LocalHostsAndMoves) {
  struct HostCase {
    std::string_view host;
    bool local;
  } hosts[] = {{"LOCALHOST:8000", true}, {"[::1]:8000", true}, {"127.0.0.2", true}, {"127.x", true},
               {"::1", false},           {"", false},          {"128.0.0.1", false}, {"localhost.example", false}};
  for (const auto& h : hosts) EXPECT_EQ(is_loopback_host(h.host), h.local) << h.host;

  const std::string start = "/auth/google/start?return_to=%2Fdocs";
  struct Case {
    std::string_view uri;
    std::optional<std::string_view> host;
    std::string_view path;
    std::optional<std::string> want;
  } cases[] = {
      {"https://a.example/auth/google/callback", "b.example", start,
       "https://a.example/auth/google/start?return_to=%2Fdocs&oauth_canon=1"},
      {"https://a.example/auth/google/callback", "A.Example", start, std::nullopt},
      {"https://a.example", "b.example", "/auth/google/start", "https://a.example/auth/google/start?oauth_canon=1"},
      {"http://localhost:8000/cb", "127.0.0.1:8000", start,
       "http://localhost:8000/auth/google/start?return_to=%2Fdocs&oauth_canon=1"},
      {"http://localhost:8000/cb", "192.0.2.7:8000", start, std::nullopt},
      {"https://a.example/cb", "b.example", "/auth/google/start?oauth_canon=1", std::nullopt},
      {"https://a.example/cb", std::nullopt, start, std::nullopt},
      {"a.example/cb", "b.example", start, std::nullopt},
      {"https:///cb", "b.example", start, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical_redirect(c.uri, c.host, c.path), c.want) << c.uri << " " << c.path;
}

TEST(OAuthErrors, LogAndUserTexts) {
  using K = OAuthError::Kind;
  struct Case {
    OAuthError e;
    std::string log, user;
  } cases[] = {
      {{K::IdpError, "access_denied"}, "idp returned error=access_denied", "The identity provider returned: access_denied"},
      {{K::IdpError, ""}, "idp returned error=", "The identity provider returned: "},
      {{K::MissingCodeOrState, ""}, "callback without code/state", "Missing authorization code."},
      {{K::NoStateCookie, ""}, "no state cookie on callback", "Missing or expired login state \u2014 please try again."},
      {{K::BadStateCookie, ""}, "state cookie failed HS256 verify or expired",
       "Invalid or expired login state \u2014 please try again."},
      {{K::StateMismatch, ""}, "csrf state mismatch", "State mismatch (possible CSRF) \u2014 please try again."},
      {{K::SignState, "no key"}, "sign state cookie: no key", "Could not start the login flow."},
      {{K::TokenExchange, "400 {\"error\":\"invalid_grant\"}"}, "token exchange: 400 {\"error\":\"invalid_grant\"}",
       "Could not complete the login."},
      {{K::IdTokenVerification, "bad aud"}, "id_token verification: bad aud", "The identity token failed validation."},
      {{K::NonceMismatch, ""}, "id_token nonce mismatch", "The identity token failed validation."},
      {{K::EmailNotVerified, ""}, "email_verified is false", "Your email address is not verified."},
      {{K::NoEmail, ""}, "no email claim in id_token", "The identity provider did not return an email address."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_text(c.e), c.log);
    EXPECT_EQ(error_text(c.e), c.user);
    EXPECT_EQ(error_title(c.e), c.e.kind == K::IdpError ? "Login cancelled" : "Login error");
  }
}
