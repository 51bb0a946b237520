// The certificate resolver's swap, the challenge store and route, and the
// side listener's redirect to https.
#include <gtest/gtest.h>

#include "edge/challenge.h"
#include "edge/pem.h"
#include "edge/redirect.h"
#include "edge/tls.h"

namespace tessaran {
namespace {

std::shared_ptr<const CertKey> make_cert(const std::string& name) {
  auto p = placeholder_cert({name}, 7);
  EXPECT_TRUE(p);
  auto ck = load_pem_cert(p->cert_pem, p->key_pem);
  EXPECT_TRUE(ck);
  return *ck;
}

TEST(Certs, SwapReachesLaterResolvesOnly) {
  auto first = make_cert("a.test"), second = make_cert("b.test");
  auto certs = Certs::make(first);
  auto held = certs->resolve();
  EXPECT_EQ(held, first);
  certs->swap(second);
  EXPECT_EQ(certs->resolve(), second);
  EXPECT_EQ(held, first);  // a handshake past the resolver keeps its chain
  EXPECT_NE(certs->debug_text().find("Certs { current: CertKey"), std::string::npos);
  auto cfg = server_tls_config(certs);
  ASSERT_TRUE(cfg) << cfg.error();
  EXPECT_EQ((*cfg)->certs(), certs);
}

HttpRequest request(std::string method, std::string target, std::optional<std::string> host = {}) {
  HttpRequest r;
  r.method = std::move(method);
  r.target = std::move(target);
  if (host) r.headers.push_back({"host", *host});
  return r;
}

TEST(ChallengeRoute, ServesPublishedTokensOnly) {
  auto store = ChallengeStore::make();
  std::vector<PendingChallenge> order{{"tok-1", "tok-1.thumb"}, {"a b", "ab.thumb"}};
  auto get = [&](std::string method, std::string path) { return serve_challenge(*store, request(method, path)); };
  EXPECT_EQ(get("GET", "/.well-known/acme-challenge/tok-1")->status, 404);
  store->publish(order);
  store->publish({{"tok-1", "tok-1.thumb"}});  // republishing replaces
  auto ok = get("GET", "/.well-known/acme-challenge/tok-1");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "tok-1.thumb");
  ASSERT_TRUE(ok->header("content-type"));
  EXPECT_EQ(*ok->header("content-type"), "text/plain");
  EXPECT_EQ(get("HEAD", "/.well-known/acme-challenge/tok-1")->status, 200);
  EXPECT_EQ(get("GET", "/.well-known/acme-challenge/a%20b?x=1")->body, "ab.thumb");
  EXPECT_EQ(get("POST", "/.well-known/acme-challenge/tok-1")->status, 405);
  EXPECT_EQ(get("GET", "/.well-known/acme-challenge/%zz")->status, 400);
  EXPECT_EQ(get("GET", "/.well-known/acme-challenge/%ff")->status, 400);
  auto unknown = get("GET", "/.well-known/acme-challenge/other");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_TRUE(unknown->body.empty());
  EXPECT_FALSE(unknown->header("content-type"));
  // Not the route: no token, further segments, other paths.
  EXPECT_FALSE(get("GET", "/.well-known/acme-challenge/"));
  EXPECT_FALSE(get("GET", "/.well-known/acme-challenge/tok-1/more"));
  EXPECT_FALSE(get("GET", "/index.html"));
  store->withdraw(order);
  store->withdraw(order);  // absent tokens are passed over
  EXPECT_EQ(get("GET", "/.well-known/acme-challenge/tok-1")->status, 404);
}

TEST(RedirectToHttps, Table) {
  struct Case {
    std::vector<std::string> names;
    std::uint16_t port;
    std::optional<std::string> host;
    std::string method, target;
    int status;
    std::string location;
  } cases[] = {
      {{"a.test", "b.test"}, 443, "b.test:80", "GET", "/p?q=1", 308, "https://b.test/p?q=1"},
      {{"a.test", "b.test"}, 443, "c.test", "GET", "/p", 308, "https://a.test/p"},
      {{"a.test", "b.test"}, 8443, "b.test", "GET", "/p", 308, "https://b.test:8443/p"},
      {{"a.test", "b.test"}, 443, "B.TEST.", "GET", "/", 308, "https://b.test/"},
      {{"a.test", "b.test"}, 443, std::nullopt, "GET", "/x", 308, "https://a.test/x"},
      {{"a.test"}, 443, "a.test\x01", "GET", "/x", 308, "https://a.test/x"},
      {{}, 8443, "Ex.COM:8080", "GET", "/a?b=1", 308, "https://ex.com:8443/a?b=1"},
      {{}, 443, "Ex.COM:8080", "POST", "/form", 308, "https://ex.com/form"},
      {{}, 443, "[::1]:8080", "GET", "/", 308, "https://[::1]/"},
      {{}, 443, "[::1]", "GET", "", 308, "https://[::1]/"},
      {{}, 443, "host:", "GET", "/", 308, "https://host/"},
      {{}, 443, std::nullopt, "GET", "/", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = redirect_to_https(request(c.method, c.target, c.host), RedirectSettings{c.names, c.port});
    EXPECT_EQ(r.status, c.status) << c.location;
    EXPECT_TRUE(r.body.empty());
    const std::string* loc = r.header("location");
    if (c.status == 308) {
      ASSERT_TRUE(loc) << c.location;
      EXPECT_EQ(*loc, c.location);
    } else {
      EXPECT_FALSE(loc);
    }
  }
}

TEST(PlainHttpRouter, ChallengeFirstThenRedirect) {
  auto store = ChallengeStore::make();
  store->publish({{"t", "t.k"}});
  Service s = plain_http_router(store, RedirectSettings{{}, 443});
  auto req = request("GET", "/.well-known/acme-challenge/t", "x.test");
  EXPECT_EQ(s(req).body, "t.k");
  auto unknown = request("GET", "/.well-known/acme-challenge/u", "x.test");
  EXPECT_EQ(s(unknown).status, 404);
  auto other = request("GET", "/.well-known/acme-challenge/t/x", "x.test");
  EXPECT_EQ(s(other).status, 308);
}

}  // namespace
}  // namespace tessaran
