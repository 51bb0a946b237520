// The sign-in gate: forged identity headers, protected paths in every form,
// the login redirect, the app's sign-in grant.
#include <gtest/gtest.h>

#include "signin/sign_in_gate.h"

using namespace tessaran;

namespace {

constexpr std::int64_t kNow = 1'800'000'000;

SignInSettings settings(std::vector<std::string> protect = {"/"}) {
  SignInSettings s;
  s.label = "shop";
  s.cookie = SignInCookieSettings{"shop_session", "secret", 3600, true};
  s.protect = std::move(protect);
  s.allowed = {"ann@example.com"};
  return s;
}

HttpRequest request(std::string target, Headers headers = {}) {
  HttpRequest r;
  r.method = "GET";
  r.target = std::move(target);
  r.headers = std::move(headers);
  return r;
}

std::string signed_in_cookie(const SignInSettings& s, std::string name = "Ann B") {
  auto set = mint_session_token_at(s.cookie, "ann@example.com", "g-1", name, kNow);
  return set->substr(0, set->find(';'));
}

}  // namespace

TEST(SignInGate, ProtectedPaths) {
  struct Case {
    std::vector<std::string> protect;
    std::string path;
    bool needs;
  } cases[] = {
      {{"/admin"}, "/admin", true},         {{"/admin"}, "/admin/x", true},     {{"/admin"}, "/administrator", false},
      {{"/admin/"}, "/admin/", true},       {{"/admin/"}, "/admin/x", true},    {{"/admin/"}, "/admin", false},
      {{"/"}, "/anything", true},           {{"/admin"}, "/", false},
      // Forms the router or the file service resolve to the protected path.
      {{"/admin"}, "/%61dmin", true},       {{"/admin"}, "//admin", true},      {{"/admin"}, "/x/../admin/y", true},
      {{"/admin"}, "/admin%2Fx", true},     {{"/admin"}, "/.\\admin", true},    {{"/admin"}, "/%2e%2e/admin", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_protected(settings(c.protect), c.path), c.needs) << c.path;
  EXPECT_EQ(resolved_path("/a//b/./c/../d/"), "/a/b/d/");
  EXPECT_EQ(resolved_path(""), "/");
}

TEST(SignInGate, AnonymousRequests) {
  auto s = settings({"/"});
  struct Case {
    std::string target;
    GateStep::Kind kind;
    int status;
    std::string location;
  } cases[] = {
      {"/items?x=1", GateStep::Kind::answered, 303, "/login?return_to=%2Fitems%3Fx%3D1"},
      {"/api/items", GateStep::Kind::answered, 401, ""},
      {"/%61pi/items", GateStep::Kind::answered, 401, ""},
      {"/login", GateStep::Kind::inner, 0, ""},
      {"/logout", GateStep::Kind::inner, 0, ""},
      {"/healthz", GateStep::Kind::inner, 0, ""},
      {"/version", GateStep::Kind::inner, 0, ""},
      {"/auth/google/start", GateStep::Kind::inner, 0, ""},
      {"/Login", GateStep::Kind::answered, 303, "/login?return_to=%2FLogin"},
      {"/auth", GateStep::Kind::answered, 303, "/login?return_to=%2Fauth"},
      {"/auth/../admin", GateStep::Kind::answered, 303, "/login?return_to=%2Fauth%2F..%2Fadmin"},
  };
  for (const auto& c : cases) {
    HttpRequest r = request(c.target);
    GateStep g = gate_request(s, r, kNow);
    EXPECT_EQ(g.kind, c.kind) << c.target;
    if (c.kind != GateStep::Kind::answered) continue;
    EXPECT_EQ(g.answer.status, c.status) << c.target;
    EXPECT_TRUE(g.answer.body.empty());
    if (c.status == 303) EXPECT_EQ(*g.answer.header("location"), c.location);
    else EXPECT_TRUE(g.answer.headers.empty());
  }
  s.login_page = "/welcome?lang=en";
  HttpRequest r = request("/x");
  EXPECT_EQ(*gate_request(s, r, kNow).answer.header("location"), "/welcome?lang=en?return_to=%2Fx");
  s.app_signin = "/signin";
  HttpRequest a = request("/signin");
  EXPECT_EQ(gate_request(s, a, kNow).kind, GateStep::Kind::app_signin);
  auto open = settings({"/admin"});
  HttpRequest o = request("/public");
  EXPECT_EQ(gate_request(open, o, kNow).kind, GateStep::Kind::inner);
}

TEST(SignInGate, IdentityHeadersAreTheServersOwn) {
  auto s = settings({"/"});
  Headers forged = {{"x-tessaran-auth-email", "eve@example.com"}, {"x-tessaran-auth-name", "Eve"},
                    {"x-tessaran-auth-anything", "1"}, {"x-other", "kept"}};
  HttpRequest anon = request("/login", forged);
  EXPECT_EQ(gate_request(s, anon, kNow).kind, GateStep::Kind::inner);
  EXPECT_EQ(anon.headers.size(), 1u);
  EXPECT_EQ(anon.headers[0].name, "x-other");

  Headers with_cookie = forged;
  with_cookie.push_back({"cookie", signed_in_cookie(s, "Ann B\xc3\xa9")});
  HttpRequest in = request("/admin/x", with_cookie);
  EXPECT_EQ(gate_request(s, in, kNow).kind, GateStep::Kind::inner) << "signed in: no redirect on a protected path";
  EXPECT_EQ(*in.header("x-tessaran-auth-email"), "ann@example.com");
  EXPECT_EQ(*in.header("x-tessaran-auth-subject"), "g-1");
  EXPECT_EQ(*in.header("x-tessaran-auth-name"), "Ann%20B%C3%A9");
  EXPECT_FALSE(in.header("x-tessaran-auth-anything"));
  int emails = 0;
  for (const auto& h : in.headers) emails += h.name == "x-tessaran-auth-email";
  EXPECT_EQ(emails, 1);
}

TEST(SignInGate, Grants) {
  struct Case {
    const char* value;
    std::optional<std::string> email;
  } cases[] = {
      {R"({"email":"ann@example.com","subject":"u1","name":"Ann","extra":[1]})", "ann@example.com"},
      {R"( {"email":"x"} )", "x"},
      {R"({"subject":"u1"})", std::nullopt},
      {R"({"email":1})", std::nullopt},
      {R"({"email":"a","name":null})", std::nullopt},
      {R"({"email":"a","email":"b"})", std::nullopt},
      {R"({"email":"a"} x)", std::nullopt},
      {R"(["email"])", std::nullopt},
      {"{\"email\":\"a\xc3\xa9\"}", std::nullopt},  // not visible ASCII
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto g = read_grant(c.value);
    EXPECT_EQ(g ? std::optional<std::string>(g->email) : std::nullopt, c.email) << c.value;
  }
}

TEST(SignInGate, AppSignInAnswers) {
  auto s = settings({"/"});
  struct Case {
    std::string grant;
    bool cookie;
    std::string out, err;
  } cases[] = {
      {R"({"email":"  ANN@example.com ","subject":"u1","name":"Ann"})", true,
       "tessaran-server: app sign-in for ann@example.com\n", ""},
      {R"({"email":"eve@example.com"})", false, "", "tessaran-server: app sign-in refused for eve@example.com\n"},
      {R"({"email":"   "})", false, "", "tessaran-server: app sign-in refused for \n"},
      {"{bad", false, "", "tessaran-server: an app sign-in grant did not parse; no session\n"},
  };
  for (const auto& c : cases) {
    HttpResponse r;
    r.headers = {{"set-cookie", "app=1"}, {"x-tessaran-auth-grant", c.grant}};
    r.body = "welcome";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    finish_app_signin(s, r, kNow);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_FALSE(r.header("x-tessaran-auth-grant"));
    EXPECT_EQ(r.body, "welcome");
    ASSERT_EQ(r.headers.size(), c.cookie ? 2u : 1u) << c.grant;
    EXPECT_EQ(r.headers[0].value, "app=1");
    if (!c.cookie) continue;
    Headers back = {{"cookie", r.headers[1].value.substr(0, r.headers[1].value.find(';'))}};
    auto claims = decode_session_token_at(s.cookie, back, kNow);
    ASSERT_TRUE(claims);
    EXPECT_EQ(*claims, (Claims{"ann@example.com", kNow + 3600, "u1", "Ann"}));
  }
}

TEST(SignInGate, TheLayerNeverLetsAGrantOut) {
  auto s = std::make_shared<SignInSettings>(settings({"/admin"}));
  s->app_signin = "/signin";
  int calls = 0;
  AsyncService inner = [&calls](HttpRequest&, Reply reply) -> Abandon {
    ++calls;
    HttpResponse r;
    r.headers = {{"x-tessaran-auth-grant", R"({"email":"ann@example.com"})"}};
    reply(std::move(r));
    return {};
  };
  AsyncService gate = sign_in_gate(s, inner);
  struct Case {
    std::string target;
    bool signed_in;
    bool cookie;
  } cases[] = {{"/public", false, false}, {"/signin", false, true}, {"/signin", true, false}, {"/admin", true, false}};
  for (const auto& c : cases) {
    Headers h;
    if (c.signed_in) h.push_back({"cookie", signed_in_cookie(*s)});
    HttpRequest r = request(c.target, h);
    std::optional<HttpResponse> got;
    testing::internal::CaptureStdout();
    (void)gate(r, [&got](HttpResponse a) { got = std::move(a); });
    (void)testing::internal::GetCapturedStdout();
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->header("x-tessaran-auth-grant")) << c.target << " " << c.signed_in;
    EXPECT_EQ(got->header("set-cookie") != nullptr, c.cookie) << c.target << " " << c.signed_in;
  }
  HttpRequest anon = request("/admin/x");
  std::optional<HttpResponse> got;
  int before = calls;
  (void)gate(anon, [&got](HttpResponse a) { got = std::move(a); });
  EXPECT_EQ(calls, before) << "an anonymous protected request never reaches the app";
  EXPECT_EQ(got->status, 303);
}

TEST(SignInGate, RedirectResponse) {
  auto ok = redirect_response("/login?return_to=%2F");
  EXPECT_EQ(ok.status, 303);
  EXPECT_EQ(*ok.header("location"), "/login?return_to=%2F");
  EXPECT_TRUE(ok.body.empty());
  auto bad = redirect_response("/x\r\nset-cookie: a=1");
  EXPECT_EQ(bad.status, 500);
  EXPECT_TRUE(bad.headers.empty());
  EXPECT_TRUE(bad.body.empty());
}

TEST(SignInGate, HttpTwoCookieCrumbsAreOneCookieHeader) {
  auto s = settings({"/"});
  Headers split = {{"cookie", "a=1"}, {"x-other", "1"}, {"cookie", signed_in_cookie(s)}, {"cookie", "b=2"}};
  struct Case {
    int version;
    bool signed_in;
  } cases[] = {{20, true}, {11, false}};  // HTTP/1 keeps to its first Cookie header
  for (const auto& c : cases) {
    HttpRequest r = request("/admin", split);
    r.version = c.version;
    GateStep g = gate_request(s, r, kNow);
    EXPECT_EQ(g.kind == GateStep::Kind::inner, c.signed_in) << c.version;
    EXPECT_EQ(r.header("x-tessaran-auth-email") != nullptr, c.signed_in) << c.version;
  }
  HttpRequest r = request("/admin", split);
  r.version = 20;
  (void)gate_request(s, r, kNow);
  int cookies = 0;
  for (const auto& h : r.headers) cookies += h.name == "cookie";
  EXPECT_EQ(cookies, 1);
  EXPECT_EQ(*r.header("cookie"), "a=1; " + signed_in_cookie(s) + "; b=2");
  EXPECT_EQ(r.headers[1].name, "x-other") << "the other headers keep their order";
}
