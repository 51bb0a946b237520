// The protocol client and the order flow against a scripted CA: badNonce
// retries, the kid after the account exists, the polling schedule's times,
// each failure's text, and the challenge store's contents on every way out.
#include <gtest/gtest.h>

#include "edge/acme_order.h"
#include "edge/acme_proto.h"
#include "edge/pem.h"
#include "tests/unit/edge/acme_fakes.h"

namespace tessaran {
namespace {

using namespace testing_acme;
using nlohmann::json;
using std::chrono::milliseconds;

constexpr char kCa[] = "https://ca.test/";

std::string u(const std::string& path) { return kCa + path; }

struct Rig {
  std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
  std::shared_ptr<AccountKey> key = *AccountKey::generate();
  FakeClock clock;
  std::shared_ptr<ChallengeStore> store = ChallengeStore::make();
  std::string order_status = "pending";    // what the order answers while polled
  std::vector<std::string> authz_status = {"pending"};
  std::vector<std::string> challenge_types = {"dns-01", "http-01"};
  std::string id_type = "dns";
  std::vector<std::string> ready_seen_tokens;  // the store's view when the CA is told to validate
  std::vector<std::chrono::system_clock::time_point> order_polls;
  std::string issued_chain;

  Rig() {
    http->routes[u("nonce")] = [](const std::string&) { return FakeHttp::json_answer(200, json::object()); };
    http->routes[u("order")] = [this](const std::string&) {
      json authzs = json::array();
      for (std::size_t i = 0; i < authz_status.size(); ++i) authzs.push_back(u("authz/" + std::to_string(i)));
      return FakeHttp::json_answer(201, {{"status", "pending"}, {"authorizations", authzs}, {"finalize", u("fin")}},
                                   {{"location", u("order/1")}});
    };
    http->routes[u("order/1")] = [this](const std::string&) {
      order_polls.push_back(clock.now());
      json o = {{"status", order_status}, {"authorizations", json::array()}, {"finalize", u("fin")}};
      if (order_status == "valid") o["certificate"] = u("cert");
      return FakeHttp::json_answer(200, o);
    };
    for (int i = 0; i < 3; ++i) {
      std::string n = std::to_string(i);
      http->routes[u("authz/" + n)] = [this, i, n](const std::string&) {
        json ch = json::array();
        for (const auto& t : challenge_types)
          ch.push_back({{"type", t}, {"url", u("chal/" + t + "/" + n)}, {"token", "tok" + n}, {"status", "pending"}});
        return FakeHttp::json_answer(200, {{"status", authz_status[i]},
                                           {"identifier", {{"type", id_type}, {"value", "n" + n + ".test"}}},
                                           {"challenges", ch}});
      };
      http->routes[u("chal/http-01/" + n)] = [this, n](const std::string&) {
        auto ka = store->get("tok" + n);
        ready_seen_tokens.push_back(ka ? *ka : "");
        order_status = "ready";
        return FakeHttp::json_answer(200, {{"status", "processing"}});
      };
    }
    http->routes[u("fin")] = [this](const std::string& payload) {
      if (order_status != "ready") return FakeHttp::problem(403, "orderNotReady", "the order is " + order_status);
      auto csr = *base64url_decode(json::parse(payload)["csr"].get<std::string>());
      EXPECT_FALSE(csr.empty());
      order_status = "valid";
      return FakeHttp::json_answer(200, {{"status", "processing"}, {"finalize", u("fin")}});
    };
    http->routes[u("cert")] = [this](const std::string&) {
      AcmeResponse r;
      r.status = 200;
      r.body = issued_chain;
      return r;
    };
    issued_chain = placeholder_cert({"n0.test"}, 90)->cert_pem;
  }

  std::unique_ptr<AcmeAccount> account() {
    AcmeDirectory d{u("nonce"), u("acct"), u("order"), {}, {}, {}, {}, "{}"};
    return std::move(*AcmeAccount::restore(http, key, u("acct/1"), std::nullopt, d));
  }
  std::expected<IssuedCert, std::string> run(std::vector<std::string> names = {"n0.test"}) {
    auto a = account();
    return acme_order(*a, names, *store, clock);
  }
};

TEST(AcmeProto, BadNonceIsRetriedWithTheRefusalsNonce) {
  Rig rig;
  int calls = 0;
  rig.http->routes[u("x")] = [&](const std::string&) {
    return ++calls <= 2 ? FakeHttp::problem(400, "badNonce", "stale") : FakeHttp::json_answer(200, {{"ok", 1}});
  };
  auto a = rig.account();
  auto r = a->post(u("x"), "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  ASSERT_EQ(rig.http->seen.size(), 3u);
  // The first nonce came from newNonce (n1); each retry used the one the refusal carried.
  EXPECT_EQ(rig.http->seen[0].protected_header["nonce"], "n1");
  EXPECT_EQ(rig.http->seen[1].protected_header["nonce"], "n2");
  EXPECT_EQ(rig.http->seen[2].protected_header["nonce"], "n3");
  EXPECT_EQ(rig.http->seen[2].protected_header["kid"], u("acct/1"));

  calls = -100;  // never good: the retries end and the refusal is the answer
  auto again = a->post(u("x"), "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
  EXPECT_EQ(problem_text(*again), "stale (badNonce)");
}

TEST(AcmeProto, NewAccountSignsWithTheJwkAndKeepsTheLocation) {
  Rig rig;
  rig.http->routes[u("dir")] = [](const std::string&) {
    return FakeHttp::json_answer(200, {{"newNonce", u("nonce")}, {"newAccount", u("acct")}, {"newOrder", u("order")}});
  };
  rig.http->routes[u("acct")] = [](const std::string& payload) {
    auto p = json::parse(payload);
    EXPECT_EQ(p["termsOfServiceAgreed"], true);
    EXPECT_EQ(p["contact"], json::array({"mailto:a@b.test"}));
    return FakeHttp::json_answer(201, {{"status", "valid"}}, {{"location", u("acct/9")}});
  };
  auto a = AcmeAccount::create(rig.http, u("dir"), {"mailto:a@b.test"}, rig.key);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ((*a)->id(), u("acct/9"));
  ASSERT_EQ(rig.http->seen.size(), 1u);
  EXPECT_EQ(rig.http->seen[0].protected_header["jwk"].dump(), rig.key->jwk_json());
  EXPECT_FALSE(rig.http->seen[0].protected_header.contains("kid"));
}

TEST(AcmeOrder, PublishesBeforeReadyAndWithdrawsAfter) {
  Rig rig;
  rig.authz_status = {"pending", "valid"};
  auto r = rig.run({"n0.test", "n1.test"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->chain_pem, rig.issued_chain);
  EXPECT_NE(r->key_pem.find("BEGIN PRIVATE KEY"), std::string::npos);
  EXPECT_TRUE(load_pem_cert(rig.issued_chain, rig.issued_chain + r->key_pem).has_value() == false);  // other key
  ASSERT_EQ(rig.ready_seen_tokens.size(), 1u);  // the valid authorization got no ready notice
  EXPECT_EQ(rig.ready_seen_tokens[0], "tok0." + rig.key->thumbprint());
  EXPECT_FALSE(rig.store->get("tok0"));
  // The order request: one DNS identifier per name, in order.
  auto order = json::parse(rig.http->seen[0].payload);
  EXPECT_EQ(order["identifiers"], json::parse(R"([{"type":"dns","value":"n0.test"},{"type":"dns","value":"n1.test"}])"));
}

TEST(AcmeOrder, AllValidSkipsStraightToFinalize) {
  Rig rig;
  rig.authz_status = {"valid"};
  rig.order_status = "ready";
  auto r = rig.run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(rig.ready_seen_tokens.empty());
}

TEST(AcmeOrder, FailuresAndTheStoreLeftEmpty) {
  struct Case {
    std::string name;
    std::function<void(Rig&)> setup;
    std::string text;
  };
  std::vector<Case> cases{
      {"no http-01", [](Rig& r) { r.challenge_types = {"dns-01", "tls-alpn-01"}; },
       "the CA offered no Http01 challenge"},
      {"ip identifier", [](Rig& r) { r.id_type = "ip"; }, "an identifier that is not a name: Ip(n0.test)"},
      {"order refused",
       [](Rig& r) {
         r.http->routes[u("order")] = [](const std::string&) {
           return FakeHttp::problem(429, "rateLimited", "too many orders");
         };
       },
       "new order: too many orders (rateLimited)"},
      {"authz fetch",
       [](Rig& r) {
         r.http->routes[u("authz/0")] = [](const std::string&) { return FakeHttp::problem(500, "serverInternal", "oops"); };
       },
       "authorization: oops (serverInternal)"},
      {"ready refused",
       [](Rig& r) {
         r.http->routes[u("chal/http-01/0")] = [](const std::string&) {
           return FakeHttp::problem(400, "malformed", "no thanks");
         };
       },
       "challenge: no thanks (malformed)"},
      {"invalid order fails at finalize",
       [](Rig& r) {
         r.http->routes[u("chal/http-01/0")] = [&r](const std::string&) {
           r.order_status = "invalid";
           return FakeHttp::json_answer(200, {{"status", "processing"}});
         };
       },
       "finalize: the order is invalid (orderNotReady)"},
      {"download fails",
       [](Rig& r) { r.http->routes[u("cert")] = [](const std::string&) { return FakeHttp::problem(404, "malformed", "gone"); }; },
       "certificate: gone (malformed)"},
      {"no certificate text", [](Rig& r) { r.issued_chain = "hello"; }, "certificate: no certificate was received"},
      {"not utf-8", [](Rig& r) { r.issued_chain = "\xff\xfe"; }, "certificate: the download is not UTF-8"},
  };
  for (auto& c : cases) {
    Rig rig;
    c.setup(rig);
    auto r = rig.run();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.text) << c.name;
    EXPECT_FALSE(rig.store->get("tok0")) << c.name;
  }
}

TEST(AcmeOrder, PendingForeverTimesOutOnTheSchedule) {
  Rig rig;
  rig.http->routes[u("chal/http-01/0")] = [](const std::string&) {
    return FakeHttp::json_answer(200, {{"status", "processing"}});
  };
  auto start = rig.clock.now();
  auto r = rig.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("validation: ", 0), 0u) << r.error();
  std::vector<long> at;
  for (auto t : rig.order_polls) at.push_back(std::chrono::duration_cast<milliseconds>(t - start).count());
  EXPECT_EQ(at, (std::vector<long>{0, 250, 750, 1750, 3750, 7750}));
  EXPECT_EQ(rig.clock.sleeps.back(), milliseconds(8000));  // ends at 15.75 s; 16 s more would pass 30 s
  EXPECT_FALSE(rig.store->get("tok0"));
}

TEST(AcmeOrder, RetryAfterIsHonouredAndBeyondTheDeadlineGivesUp) {
  for (int secs : {2, 40}) {
    Rig rig;
    int polls = 0;
    rig.http->routes[u("chal/http-01/0")] = [](const std::string&) {
      return FakeHttp::json_answer(200, {{"status", "processing"}});
    };
    rig.http->routes[u("order/1")] = [&](const std::string&) {
      json o = {{"status", ++polls < 3 ? "pending" : "ready"}, {"authorizations", json::array()}, {"finalize", u("fin")}};
      return FakeHttp::json_answer(200, o, {{"retry-after", std::to_string(secs)}});
    };
    rig.http->routes[u("fin")] = [](const std::string&) { return FakeHttp::problem(403, "orderNotReady", "stop here"); };
    auto r = rig.run();
    ASSERT_FALSE(r);
    if (secs == 2) {
      EXPECT_EQ(r.error(), "finalize: stop here (orderNotReady)");
      EXPECT_EQ(rig.clock.sleeps, (std::vector<milliseconds>{milliseconds(2000), milliseconds(2000)}));
    } else {
      EXPECT_EQ(r.error().rfind("validation: ", 0), 0u) << r.error();
      EXPECT_TRUE(rig.clock.sleeps.empty());
    }
  }
}

}  // namespace
}  // namespace tessaran
