// The sign-in routes under the gate: methods, the query reader's refusal,
// the move to the sign-in host, and the provider hook (empty, then a
// provider whose callback answers at once, later, or after the client left).
#include <gtest/gtest.h>

#include "signin/sign_in_gate.h"
#include "signin/sign_in_provider.h"
#include "signin/sign_in_routes.h"

using namespace tessaran;

namespace {

std::shared_ptr<const SignInSettings> settings() {
  auto s = std::make_shared<SignInSettings>();
  s->label = "shop";
  s->cookie = SignInCookieSettings{"shop_session", "secret", 3600, true};
  s->protect = {"/"};
  s->allowed = {"ann@example.com"};
  s->oidc.redirect_uri = "https://shop.example/auth/google/callback";
  return s;
}

HttpRequest request(std::string method, std::string target, Headers h = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  r.headers = std::move(h);
  return r;
}

struct Router {
  int app_calls = 0;
  AsyncService service;
  Router() {
    service = auth_router(
        [this](HttpRequest&, Reply reply) -> Abandon {
          ++app_calls;
          reply(HttpResponse{});
          return {};
        },
        settings());
  }
  // The answer given before the call returned, or none.
  std::optional<HttpResponse> now(HttpRequest r, Abandon* later = nullptr) {
    std::optional<HttpResponse> got;
    Abandon a = service(r, [&got](HttpResponse x) { got = std::move(x); });
    if (later) *later = std::move(a);
    return got;
  }
};

bool shows(const HttpResponse& r, std::string_view text) { return r.body.find(text) != std::string::npos; }

}  // namespace

TEST(SignInRoutes, MethodsQueriesAndTheSignInHost) {
  Router router;
  struct Case {
    std::string method, target;
    Headers headers;
    int status;
    std::string location;
  } cases[] = {
      {"POST", "/logout", {}, 405, ""},
      {"PUT", "/login", {}, 405, ""},
      {"DELETE", "/auth/google/callback", {}, 405, ""},
      {"GET", "/logout", {}, 303, "/login"},
      {"HEAD", "/login", {}, 200, ""},
      {"GET", "/auth/google/start?return_to=/a&return_to=/b", {}, 400, ""},
      {"GET", "/auth/google/callback?code=a&state=s&code=b", {}, 400, ""},
      {"GET", "/auth/google/start?return_to=/docs", {{"host", "other.example"}}, 303,
       "https://shop.example/auth/google/start?return_to=%2Fdocs&oauth_canon=1"},
      {"GET", "/auth/google/start?return_to=//evil.example", {{"host", "www.shop.example"}}, 303,
       "https://shop.example/auth/google/start?return_to=%2F&oauth_canon=1"},
      // A Host that is not visible ASCII counts as none: no move.
      {"GET", "/auth/google/start", {{"host", "b\x01.example"}}, 200, ""},
  };
  for (const auto& c : cases) {
    auto got = router.now(request(c.method, c.target, c.headers));
    ASSERT_TRUE(got) << c.target;
    EXPECT_EQ(got->status, c.status) << c.method << " " << c.target;
    if (c.status == 405) {
      EXPECT_EQ(*got->header("allow"), "GET,HEAD");
    }
    if (c.status == 400) {
      EXPECT_TRUE(got->body.starts_with("Failed to deserialize query string")) << got->body;
    }
    if (!c.location.empty()) {
      EXPECT_EQ(*got->header("location"), c.location) << c.target;
    }
  }
  EXPECT_EQ(router.app_calls, 0) << "the sign-in routes and the gate answer these themselves";
  EXPECT_EQ(router.now(request("GET", "/Login"))->status, 303) << "another letter case is the app's, behind the gate";
  EXPECT_EQ(router.app_calls, 0);
}

// One test for the whole life of the process-wide hook: empty, then filled.
TEST(SignInRoutes, TheProviderHook) {
  Router router;
  for (std::string target : {"/auth/google/start?return_to=/x", "/auth/google/callback?code=c&state=s"}) {
    auto got = router.now(request("GET", target, {{"host", "shop.example"}}));
    ASSERT_TRUE(got) << target;
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(*got->header("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(shows(*got, "<h1>Login error</h1>")) << got->body;
    EXPECT_TRUE(shows(*got, "not available on this server")) << got->body;
    EXPECT_FALSE(got->header("location"));
  }

  // The provider keeps `done` for later unless the code says "now".
  std::vector<std::function<void(HttpResponse)>> kept;
  std::string seen_target;
  SignInProvider p;
  p.start = [&seen_target](const HttpRequest& req, const SignInSettingsRef& s) {
    seen_target = req.target;
    HttpResponse r = redirect_response("https://accounts.example/auth");
    r.headers.push_back({"set-cookie", s->label + "_google_oauth=x"});
    return r;
  };
  p.callback = [&kept](const HttpRequest& req, const SignInSettingsRef&, std::function<void(HttpResponse)> done) {
    HttpResponse r = redirect_response("/");
    r.headers.push_back({"x-tessaran-auth-grant", R"({"email":"ann@example.com"})"});
    if (req.target.find("code=now") != std::string::npos) return done(std::move(r));
    kept.push_back(std::move(done));
  };
  ASSERT_TRUE(install_sign_in_provider(std::move(p)));
  EXPECT_FALSE(install_sign_in_provider(SignInProvider{})) << "installed once";

  auto started = router.now(request("GET", "/auth/google/start?return_to=/x", {{"host", "shop.example"}}));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 303);
  EXPECT_EQ(*started->header("set-cookie"), "shop_google_oauth=x");
  EXPECT_EQ(seen_target, "/auth/google/start?return_to=/x");

  // At once: the answer comes before the call returns, with no Abandon.
  Abandon later;
  auto at_once = router.now(request("GET", "/auth/google/callback?code=now&state=s"), &later);
  ASSERT_TRUE(at_once);
  EXPECT_FALSE(later);
  EXPECT_FALSE(at_once->header("x-tessaran-auth-grant")) << "the gate drops a grant on every path but the app's";

  // Later: the request waits parked; the answer comes when done is called.
  std::optional<HttpResponse> got;
  HttpRequest waiting = request("GET", "/auth/google/callback?code=c&state=s");
  Abandon a = router.service(waiting, [&got](HttpResponse r) { got = std::move(r); });
  ASSERT_TRUE(a);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(got);
  kept[0](redirect_response("/docs"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got->header("location"), "/docs");
  kept[0](redirect_response("/again"));  // a second call changes nothing
  EXPECT_EQ(*got->header("location"), "/docs");

  // The client left first: its Abandon is called, and the late answer is dropped.
  std::optional<HttpResponse> lost;
  HttpRequest leaving = request("GET", "/auth/google/callback?code=c&state=s");
  Abandon gone = router.service(leaving, [&lost](HttpResponse r) { lost = std::move(r); });
  ASSERT_TRUE(gone);
  gone();
  gone = nullptr;
  ASSERT_EQ(kept.size(), 2u);
  kept[1](redirect_response("/late"));
  EXPECT_FALSE(lost);
}
