// The route table reader's refusals and readings, and route matching.
#include <gtest/gtest.h>

#include "pipeline/route_table.h"

namespace tessaran {
namespace {

std::string table_of(const std::string& routes) { return R"({"routes": [)" + routes + "]}"; }

struct RefusalCase {
  std::string text;
  std::string message;
};

TEST(ReadRouteTable, EveryRefusal) {
  const std::string g = R"({"method": "GET", "path": "/a", "segments": ["a"])";
  const std::string pem_junk = R"("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")";
  const RefusalCase cases[] = {
      {"[]", "the route table has no routes"},
      {"{}", "the route table has no routes"},
      {R"({"routes": {}})", "the route table has no routes"},
      {table_of("1"), "a route has no method"},
      {table_of(R"({"method": 5, "segments": []})"), "a route has no method"},
      {table_of(R"({"method": "GET"})"), "a route has no segments"},
      {table_of(R"({"method": "GET", "segments": ["users", null, null], "names": ["id"]})"),
       R"(the route GET [Some("users"), None, None] does not describe itself consistently)"},
      {table_of(g + R"(, "policy": {"limit": {"rate": "1/s"}}})"), "a limit has no key"},
      {table_of(g + R"(, "policy": {"limit": {"key": "k"}}})"), "a limit has no rate"},
      {table_of(g + R"(, "policy": {"limit": {"key": "k", "rate": "often"}}})"),
       R"(GET /a: limit "often" is not a rate: write it as 10/min)"},
      {table_of(g + R"(, "policy": {"cache": "a\nb"}})"), R"(GET /a: cache "a\nb" cannot be a header value)"},
      {table_of(g + R"(, "policy": {"auth": {}}})"), "GET /a: auth has no providers"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "magic"}]}}})"),
       R"(GET /a: "magic" is not an auth provider this server knows)"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "jwt", "secret": "s", "algorithms": ["HS256", 5]}]}}})"),
       "GET /a: JWT algorithm 5 is not one this server knows"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "jwt", "secret": "s", "algorithms": ["HS999"]}]}}})"),
       R"(GET /a: JWT algorithm "HS999" is not one this server knows)"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "jwt", "public_key": )" + pem_junk + "}]}}}"),
       "GET /a: JWT public_key is not an RSA, EC or Ed25519 PEM"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "jwt"}]}}})"),
       "GET /a: JWT needs a secret, a public_key or a jwks_url"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "basic"}]}}})"), "GET /a: Basic has no users"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "basic", "users": {"ann": "pbkdf2_sha256$0$00$00112233445566778899aabbccddeeff"}}]}}})"),
       R"(GET /a: Basic user "ann" is not a hash_password() hash)"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "basic", "users": {"bo": "pbkdf2_sha256$1$000$00112233445566778899aabbccddeeff"}}]}}})"),
       R"(GET /a: Basic user "bo" is not a hash_password() hash)"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "basic", "users": {"cy": "pbkdf2_sha256$1$00$00112233445566778899aabbccddee"}}]}}})"),
       R"(GET /a: Basic user "cy" is not a hash_password() hash)"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "basic", "users": {"di": "pbkdf2_sha512$1$00$00112233445566778899aabbccddeeff"}}]}}})"),
       R"(GET /a: Basic user "di" is not a hash_password() hash)"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "apikey", "keys": [["k"]]}]}}})"),
       "GET /a: ApiKey has no keys"},
      {table_of(g + R"(, "policy": {"auth": {"providers": [{"kind": "apikey"}]}}})"), "GET /a: ApiKey has no keys"},
  };
  for (const auto& c : cases) {
    auto t = read_route_table(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.message) << c.text;
  }
  auto bad = read_route_table("{\"routes\": [} trailing");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("the route table is not JSON: ")) << bad.error();
  // Invalid UTF-8 inside a JSON string is a parse error, not a crash.
  auto utf = read_route_table("{\"routes\": [], \"fallback\": \"\xff\"}");
  ASSERT_FALSE(utf);
  EXPECT_TRUE(utf.error().starts_with("the route table is not JSON: "));
}

TEST(ReadRouteTable, ReadsPoliciesAndDefaults) {
  auto t = read_route_table(R"({"routes": [
    {"method": "POST", "path": "/login", "segments": ["login"], "tail": 1,
     "policy": {"limit": {"key": "login", "rate": "5/min"}, "body_limit": 18446744073709551615,
                "timeout_ms": 250, "cache": "no-store", "csrf": "yes"}},
    {"method": "POST", "segments": ["again"], "policy": {"limit": {"key": "login", "rate": "100/min"},
                "body_limit": -1, "timeout_ms": 2.5, "csrf": true,
                "auth": {"anonymous": true, "providers": []}}}
  ], "session_subject": "sub", "islands": ["a", 1, "b:x"], "policy": 1})");
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->routes.size(), 2u);
  const Route& a = t->routes[0];
  EXPECT_EQ(a.label, "POST /login");
  EXPECT_FALSE(a.tail);
  EXPECT_EQ(a.body_limit, std::optional<std::uint64_t>(18446744073709551615ull));
  EXPECT_EQ(a.timeout, std::chrono::milliseconds(250));
  EXPECT_EQ(a.cache, std::optional<std::string>("no-store"));
  EXPECT_FALSE(a.csrf);
  const Route& b = t->routes[1];
  EXPECT_EQ(b.label, "POST ?");
  EXPECT_FALSE(b.body_limit);
  EXPECT_FALSE(b.timeout);
  EXPECT_TRUE(b.csrf);
  ASSERT_TRUE(b.auth);
  EXPECT_TRUE(b.auth->anonymous);
  EXPECT_TRUE(b.auth->providers.empty());
  ASSERT_EQ(t->limiters.size(), 1u);
  EXPECT_EQ(a.limit, b.limit);
  EXPECT_EQ(t->limiters[0].rate.count, 5u);
  EXPECT_EQ(t->session_subject, "sub");
  EXPECT_EQ(t->islands, (std::vector<std::string>{"a", "b:x"}));
  EXPECT_FALSE(t->fallback);
}

TEST(ReadRouteTable, LastDuplicateKeyWins) {
  auto t = read_route_table(R"({"routes": [], "fallback": "a.html", "fallback": "b.html",
    "routes": [{"method": "GET", "method": "PUT", "segments": ["x"]}]})");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->fallback, std::optional<std::string>("b.html"));
  ASSERT_EQ(t->routes.size(), 1u);
  EXPECT_EQ(t->routes[0].method, "PUT");
}

TEST(ReadRouteTable, Providers) {
  auto t = read_route_table(R"({"routes": [{"method": "GET", "path": "/p", "segments": ["p"], "policy": {"auth": {
    "providers": [
      {"kind": "apikey", "header": "authorization", "keys": [["k1", "ann"], ["bad"], ["k2", "bo", "x"]]},
      {"kind": "jwt", "secret": "s", "public_key": "not read", "leeway": 5},
      {"kind": "basic", "realm": "a \"q\" b", "users": {"z": "pbkdf2_sha256$+1000$ab$00112233445566778899AABBCCDDEEFF"}},
      {"kind": "session"},
      {"kind": "apikey", "keys": [["k", "n"]]}
    ]}}}]})");
  ASSERT_TRUE(t) << t.error();
  const auto& p = t->routes[0].auth->providers;
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].keys.size(), 2u);
  EXPECT_EQ(p[0].keys[0].digest.size(), 32u);
  EXPECT_EQ(p[0].keys[1].name, "bo");
  EXPECT_EQ(p[1].key_kind, JwtKeyKind::secret);
  EXPECT_EQ(p[1].default_algorithms, (std::vector<std::string>{"HS256", "HS384", "HS512"}));
  EXPECT_EQ(p[1].leeway, 5u);
  EXPECT_EQ(p[2].users.at("z").iterations, 1000u);
  EXPECT_EQ(p[3].key_name, "user");
  EXPECT_EQ(p[4].header, "x-api-key");
  EXPECT_EQ(auth_challenges(p), (std::vector<std::string>{"Bearer", "Bearer", "Basic realm=\"a q b\""}));
}

TEST(DecodeHex, Forms) {
  EXPECT_EQ(decode_hex("00ffAB"), std::optional<std::string>(std::string("\x00\xff\xab", 3)));
  EXPECT_FALSE(decode_hex("abc"));
  EXPECT_FALSE(decode_hex("zz"));
  EXPECT_EQ(decode_hex(""), std::optional<std::string>(""));
}

// A table from compact route lines: "GET /users/{id}", "GET /files/{*rest}".
RouteTable routes_of(std::initializer_list<std::string> lines) {
  std::string json;
  for (const auto& line : lines) {
    auto sp = line.find(' ');
    std::string method = line.substr(0, sp), path = line.substr(sp + 1);
    std::string segs, names;
    bool tail = false;
    std::string rest = path.substr(1);
    while (true) {
      auto slash = rest.find('/');
      std::string piece = rest.substr(0, slash);
      if (!segs.empty()) segs += ",";
      if (piece.starts_with("{")) {
        std::string name = piece.substr(1, piece.size() - 2);
        if (name.starts_with("*")) {
          tail = true;
          name = name.substr(1);
        }
        segs += "null";
        names += (names.empty() ? "\"" : ",\"") + name + "\"";
      } else {
        segs += "\"" + piece + "\"";
      }
      if (slash == std::string::npos) break;
      rest = rest.substr(slash + 1);
    }
    if (!json.empty()) json += ",";
    json += R"({"method": ")" + method + R"(", "path": ")" + path + R"(", "segments": [)" + segs +
            R"(], "names": [)" + names + "], \"tail\": " + (tail ? "true" : "false") + "}";
  }
  auto t = read_route_table(table_of(json));
  EXPECT_TRUE(t) << t.error();
  return std::move(*t);
}

struct MatchCase {
  std::string method, path;
  long index;  // -1: a miss
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::string> miss_methods;
};

void check(const RouteTable& t, const std::vector<MatchCase>& cases, bool upgrade = false) {
  for (const auto& c : cases) {
    FindResult r = find_route(&t, c.path, c.method, upgrade);
    if (c.index >= 0) {
      auto* m = std::get_if<RouteMatch>(&r);
      ASSERT_TRUE(m) << c.method << " " << c.path;
      EXPECT_EQ(m->index, static_cast<std::size_t>(c.index)) << c.method << " " << c.path;
      EXPECT_EQ(m->params, c.params) << c.method << " " << c.path;
    } else {
      auto* miss = std::get_if<RouteMiss>(&r);
      ASSERT_TRUE(miss) << c.method << " " << c.path;
      EXPECT_EQ(miss->methods, c.miss_methods) << c.method << " " << c.path;
    }
  }
}

TEST(FindRoute, FirstDeclaredWins) {
  check(routes_of({"GET /{x}/b", "GET /a/b"}), {{"GET", "/a/b", 0, {{"x", "a"}}, {}}});
  check(routes_of({"GET /a/b", "GET /{x}/b"}),
        {{"GET", "/a/b", 0, {}, {}}, {"GET", "/c/b", 1, {{"x", "c"}}, {}}, {"GET", "/a/b/", 0, {}, {}},
         {"GET", "/a/b//", -1, {}, {}}});
  check(routes_of({"GET /files/{*rest}", "GET /files/readme"}),
        {{"GET", "/files/readme", 1, {}, {}}, {"GET", "/files/a/b%20c", 0, {{"rest", "a/b c"}}, {}},
         {"GET", "/files", 0, {{"rest", ""}}, {}}, {"GET", "/files/", 0, {{"rest", ""}}, {}}});
}

TEST(FindRoute, HeadIsServedByGet) {
  check(routes_of({"GET /g", "HEAD /h", "GET /h", "POST /p"}),
        {{"HEAD", "/g", 0, {}, {}}, {"HEAD", "/h", 1, {}, {}}, {"HEAD", "/p", -1, {}, {"POST"}},
         {"get", "/g", -1, {}, {"GET"}}});
}

TEST(FindRoute, DecodingAndMisses) {
  RouteTable t = routes_of({"GET /p/{v}", "GET /a%20b", "POST /p/{w}", "WEBSOCKET /p/{x}", "GET /"});
  check(t, {{"GET", "/p/%E2%82%AC", 0, {{"v", "\xE2\x82\xAC"}}, {}},
            {"GET", "/p/%FF", 0, {{"v", "\xEF\xBF\xBD"}}, {}},
            {"GET", "/p/50%", 0, {{"v", "50%"}}, {}},
            {"GET", "/p/%zz", 0, {{"v", "%zz"}}, {}},
            {"GET", "/p/a+b", 0, {{"v", "a+b"}}, {}},
            {"GET", "/a%20b", 1, {}, {}},
            {"GET", "/a b", -1, {}, {}},
            {"PUT", "/p/1", -1, {}, {"GET", "POST", "WEBSOCKET"}},
            {"GET", "/", 4, {}, {}},
            {"GET", "*", -1, {}, {}}});
  check(t, {{"GET", "/p/1", 3, {{"x", "1"}}, {}}}, true);
  EXPECT_TRUE(std::holds_alternative<NoTable>(find_route(nullptr, "/", "GET", false)));
}

TEST(FindRoute, EmptyTableMissesEverything) {
  auto t = read_route_table(R"({"routes": []})");
  ASSERT_TRUE(t);
  check(*t, {{"GET", "/", -1, {}, {}}});
}

}  // namespace
}  // namespace tessaran
