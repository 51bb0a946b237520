// resolve_principal for apikey, basic and session providers, the bearer
// reader, the 401 answer, the hex step, the bounded verification cache,
// the search over a route's providers and the cross-site checks.
#include "signin/principal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "signin/cross_site.h"

namespace tessaran {
namespace {

Headers hs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Headers h;
  for (auto [n, v] : pairs) h.push_back({n, v});
  return h;
}

std::string sha256(std::string_view s) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

AuthProvider apikey(std::string header, std::vector<std::pair<std::string, std::string>> keys) {
  AuthProvider p;
  p.kind = AuthProvider::Kind::apikey;
  p.header = std::move(header);
  for (auto& [k, n] : keys) p.keys.push_back({sha256(k), n});
  return p;
}

AuthProvider basic(const std::string& user, const std::string& password) {
  AuthProvider p;
  p.kind = AuthProvider::Kind::basic;
  p.realm = "tessaran";
  BasicUser u;
  u.iterations = 1000;
  u.salt = "0123456789abcdef";
  u.hash.resize(32);
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(u.salt.data()), 16, 1000, EVP_sha256(), 32,
                    reinterpret_cast<unsigned char*>(u.hash.data()));
  p.users.emplace(user, u);
  return p;
}

AuthProvider session(std::string key = "user") {
  AuthProvider p;
  p.kind = AuthProvider::Kind::session;
  p.key_name = std::move(key);
  return p;
}

using K = Outcome::Kind;

TEST(ReadAuthorization, Forms) {
  const std::vector<std::pair<Headers, std::optional<std::string>>> cases = {
      {hs({{"authorization", "Bearer abc"}}), "abc"},
      {hs({{"authorization", "  bEaReR   abc def  "}}), "abc def"},
      {hs({{"authorization", "Bearer    "}}), std::nullopt},  // trimmed first: no space left
      {hs({{"authorization", "Bearer"}}), std::nullopt},
      {hs({{"authorization", "Bearer\tabc"}}), std::nullopt},
      {hs({{"authorization", "Bearerx abc"}}), std::nullopt},
      {hs({{"authorization", "Basic abc"}}), std::nullopt},
      {hs({{"authorization", "Bearer \x80x"}}), std::nullopt},
      {hs({{"authorization", "Bearer first"}, {"authorization", "Bearer second"}}), "first"},
      {hs({}), std::nullopt},
  };
  for (const auto& [h, want] : cases) EXPECT_EQ(read_authorization(h), want) << (h.empty() ? "" : h[0].value);
}

TEST(ApiKey, Outcomes) {
  AuthProvider custom = apikey("X-Key", {{"k1", "ann"}, {"same", "first"}, {"same", "later"}});
  AuthProvider bearer = apikey("authorization", {{"k1", "ann"}});
  struct Case {
    const AuthProvider* p;
    Headers h;
    K kind;
    std::string principal;
  };
  const std::vector<Case> cases = {
      {&custom, hs({{"x-key", " k1 "}}), K::authenticated, R"({"kind":"apikey","name":"ann"})"},
      {&custom, hs({{"x-key", "same"}}), K::authenticated, R"({"kind":"apikey","name":"later"})"},
      {&custom, hs({{"x-key", "k2"}}), K::refused, ""},
      {&custom, hs({{"x-key", "   "}}), K::not_presented, ""},
      {&custom, hs({{"x-key", "k1\x7f"}}), K::not_presented, ""},
      {&custom, hs({}), K::not_presented, ""},
      {&bearer, hs({{"authorization", "Bearer k1"}}), K::authenticated, R"({"kind":"apikey","name":"ann"})"},
      {&bearer, hs({{"authorization", "Bearer    "}}), K::not_presented, ""},
      {&bearer, hs({{"authorization", "Bearer nope"}}), K::refused, ""},
  };
  for (const auto& c : cases) {
    Outcome o = resolve_principal(*c.p, c.h, std::nullopt);
    EXPECT_EQ(o.kind, c.kind) << (c.h.empty() ? "" : c.h[0].value);
    EXPECT_EQ(o.principal, c.principal);
  }
}

TEST(Basic, Outcomes) {
  AuthProvider p = basic("ann", "s3cret");
  struct Case {
    const char* header;
    K kind;
  };
  // "ann:s3cret" YW5uOnMzY3JldA==; "ann:wrong" YW5uOndyb25n; "bo:s3cret" Ym86czNjcmV0; "annonly" YW5ub25seQ==
  const std::vector<Case> cases = {
      {"Basic YW5uOnMzY3JldA==", K::authenticated}, {"BASIC   YW5uOnMzY3JldA==  ", K::authenticated},
      {"Basic YW5uOndyb25n", K::refused},           {"Basic Ym86czNjcmV0", K::refused},
      {"Basic YW5ub25seQ==", K::refused},           {"Basic YW5uOnMzY3JldA", K::refused},
      {"Basic YW5uOnMzY3JldA=", K::refused},        {"Basic !!!!", K::refused},
      {"Basic /w==", K::refused},                   {"Basic\tYW5uOnMzY3JldA==", K::not_presented},
      {"Bearer YW5uOnMzY3JldA==", K::not_presented}, {"Basic", K::not_presented},
  };
  for (const auto& c : cases) {
    Outcome o = resolve_principal(p, hs({{"authorization", c.header}}), std::nullopt);
    EXPECT_EQ(o.kind, c.kind) << c.header;
    if (o.kind == K::authenticated) {
      EXPECT_EQ(o.principal, R"({"kind":"basic","name":"ann"})");
    }
  }
  EXPECT_EQ(resolve_principal(p, hs({}), std::nullopt).kind, K::not_presented);
}

TEST(Basic, CacheSparesDerivationsAndForgetsOldOnes) {
  AuthProvider p = basic("ann", "s3cret");
  EXPECT_EQ(p.verified->size(), 0u);
  EXPECT_EQ(resolve_principal(p, hs({{"authorization", "Basic YW5uOnMzY3JldA=="}}), std::nullopt).kind,
            K::authenticated);
  EXPECT_EQ(p.verified->size(), 1u);
  // A wrong password is never cached.
  EXPECT_EQ(resolve_principal(p, hs({{"authorization", "Basic YW5uOndyb25n"}}), std::nullopt).kind, K::refused);
  EXPECT_EQ(p.verified->size(), 1u);
  // A changed stored hash makes the old entry useless: the password fails.
  AuthProvider changed = p;
  changed.users["ann"].hash[0] ^= 1;
  EXPECT_EQ(resolve_principal(changed, hs({{"authorization", "Basic YW5uOnMzY3JldA=="}}), std::nullopt).kind,
            K::refused);

  BasicVerifyCache c;
  c.record("d", 1000);
  EXPECT_TRUE(c.check("d", 1000 + 59'999));
  EXPECT_FALSE(c.check("d", 1000 + 60'000));  // verified 60 s ago: gone
  EXPECT_EQ(c.size(), 0u);
  c.record("d", 5000);
  EXPECT_TRUE(c.check("d", 5000 + 30'000));  // a hit does not renew it
  EXPECT_FALSE(c.check("d", 5000 + 60'000));
}

TEST(Basic, CacheIsBounded) {
  BasicVerifyCache c;
  for (std::size_t i = 0; i < BasicVerifyCache::kMaxEntries + 100; ++i) c.record("d" + std::to_string(i), 1000);
  EXPECT_EQ(c.size(), BasicVerifyCache::kMaxEntries);
  EXPECT_FALSE(c.check("d0", 1000));   // the oldest went first
  EXPECT_FALSE(c.check("d99", 1000));
  EXPECT_TRUE(c.check("d100", 1000));
  EXPECT_TRUE(c.check("d" + std::to_string(BasicVerifyCache::kMaxEntries + 99), 1000));
  // Recording a digest again keeps its newer time when the older entry leaves.
  BasicVerifyCache r;
  r.record("x", 0);
  r.record("x", 50'000);
  EXPECT_TRUE(r.check("x", 70'000));
}

TEST(Session, Outcomes) {
  AuthProvider p = session();
  const std::vector<std::tuple<std::optional<std::string>, K, std::string>> cases = {
      {std::nullopt, K::not_presented, ""},
      {R"({"user": {"z": 1, "a": [true]}})", K::authenticated, R"({"a":[true],"z":1})"},
      {R"({"user": 0})", K::authenticated, "0"},
      {R"({"user": false})", K::authenticated, "false"},
      {R"({"user": ""})", K::authenticated, R"("")"},
      {R"({"user": []})", K::authenticated, "[]"},
      {R"({"user": null})", K::not_presented, ""},
      {R"({"other": 1})", K::not_presented, ""},
      {R"(["user"])", K::not_presented, ""},
      {"not json", K::not_presented, ""},
  };
  for (const auto& [text, kind, principal] : cases) {
    std::optional<std::string_view> v;
    if (text) v = *text;
    Outcome o = resolve_principal(p, {}, v);
    EXPECT_EQ(o.kind, kind) << text.value_or("none");
    EXPECT_EQ(o.principal, principal);
  }
  EXPECT_EQ(resolve_principal(session("who"), {}, std::string_view(R"({"who":"ann"})")).principal, R"("ann")");
}

TEST(Unauthenticated, Answer) {
  HttpResponse r = unauthenticated({"Bearer", "Basic realm=\"x\""});
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"detail":"not authenticated"})");
  std::vector<std::string> challenges;
  for (const auto& h : r.headers)
    if (h.name == "www-authenticate") challenges.push_back(h.value);
  EXPECT_EQ(challenges, (std::vector<std::string>{"Bearer", "Basic realm=\"x\""}));
  EXPECT_EQ(*r.header("content-type"), "application/json");
  EXPECT_FALSE(unauthenticated({}).header("www-authenticate"));
}

TEST(DecodeHexStep, Pairs) {
  const std::vector<std::tuple<std::string, std::size_t, std::optional<std::uint8_t>>> cases = {
      {"0F", 0, 15}, {"ff", 0, 255}, {"aB", 0, 0xab}, {"x0F", 1, 15}, {"g0", 0, std::nullopt},
      {"0", 0, std::nullopt}, {"0F", 1, std::nullopt}, {"0F", 2, std::nullopt}, {"0F", 9, std::nullopt},
      {"\xc3\xa9", 0, std::nullopt}, {" 1", 0, std::nullopt}};
  for (const auto& [text, pos, want] : cases) EXPECT_EQ(decode_hex_step(text, pos), want) << text << "@" << pos;
}

TEST(PrincipalSearch, CombinesOutcomesInOrder) {
  RouteAuth auth;
  auth.providers = {apikey("x-api-key", {{"k", "ann"}}), basic("bo", "pw"), session()};
  struct Case {
    const char* what;
    bool anonymous;
    Headers h;
    std::optional<std::string> session_text;
    PrincipalSearch::End end;
    bool failed;
    std::string principal;
  };
  using E = PrincipalSearch::End;
  const std::vector<Case> cases = {
      {"nothing presented", false, {}, std::nullopt, E::unauthenticated, false, ""},
      {"nothing presented, anonymous", true, {}, std::nullopt, E::anonymous, false, ""},
      {"good key", false, hs({{"x-api-key", "k"}}), std::nullopt, E::found, false, R"({"kind":"apikey","name":"ann"})"},
      {"bad key, good basic", false, hs({{"x-api-key", "z"}, {"authorization", "Basic Ym86cHc="}}), std::nullopt,
       E::found, true, R"({"kind":"basic","name":"bo"})"},
      {"bad key, anonymous", true, hs({{"x-api-key", "z"}}), std::nullopt, E::unauthenticated, true, ""},
      {"bad basic then session", false, hs({{"authorization", "Basic Ym86eA=="}}), R"({"user":"s"})", E::found,
       true, R"("s")"},
      {"no colon", false, hs({{"authorization", "Basic Ym8="}}), std::nullopt, E::unauthenticated, true, ""},
  };
  for (const auto& c : cases) {
    auth.anonymous = c.anonymous;
    PrincipalSearch s;
    std::optional<std::string_view> v;
    if (c.session_text) v = *c.session_text;
    continue_search(s, auth, c.h, v);
    EXPECT_EQ(s.end, c.end) << c.what;
    EXPECT_EQ(s.failed_sign_in, c.failed) << c.what;
    EXPECT_EQ(s.principal, c.principal) << c.what;
  }
  RouteAuth none;  // no providers: anonymous decides
  PrincipalSearch s;
  continue_search(s, none, {}, std::nullopt);
  EXPECT_EQ(s.end, E::unauthenticated);
}

TEST(CrossSite, Table) {
  struct Case {
    const char* what;
    const char* method;
    Headers h;
    bool cross;
  };
  const std::vector<Case> cases = {
      {"same-site POST", "POST", hs({{"sec-fetch-site", "same-site"}}), true},
      {"cross-site POST", "POST", hs({{"sec-fetch-site", "cross-site"}}), true},
      {"NONE with spaces", "POST", hs({{"sec-fetch-site", "  NONE "}}), false},
      {"same-origin", "DELETE", hs({{"sec-fetch-site", "same-origin"}}), false},
      {"neither header", "POST", {}, false},
      {"origin equals host with port", "POST", hs({{"origin", "http://a.test:8080"}, {"host", "a.test:8080"}}), false},
      {"host without port", "POST", hs({{"origin", "http://a.test:8080"}, {"host", "a.test"}}), true},
      {"other letter case", "POST", hs({{"origin", "http://A.Test:8080"}, {"host", "a.TEST:8080"}}), false},
      {"authority over host", "POST", hs({{":authority", "a.test:1"}, {"origin", "https://a.test:1"}}), false},
      {"origin null", "POST", hs({{"origin", "null"}, {"host", "null"}}), true},
      {"no scheme", "POST", hs({{"origin", "a.test"}, {"host", "a.test"}}), true},
      {"nothing after scheme", "POST", hs({{"origin", "http://"}, {"host", "a.test"}}), true},
      {"host missing", "POST", hs({{"origin", "http://a.test"}}), true},
      {"origin above 0x7e", "POST", hs({{"origin", "http://\xc3\xa9.test"}, {"host", "x"}}), false},
      {"safe method", "GET", hs({{"sec-fetch-site", "cross-site"}}), false},
      {"HEAD", "HEAD", hs({{"origin", "null"}}), false},
      {"unreadable fetch site falls back", "POST", hs({{"sec-fetch-site", "n\x01"}, {"origin", "null"}}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cross_site(c.method, c.h), c.cross) << c.what;
  EXPECT_FALSE(origin_mismatch({}));
}

}  // namespace
}  // namespace tessaran
