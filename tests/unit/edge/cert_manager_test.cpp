// The stored pair (written whole, read back, a cut store finished), the
// renewal reasons, the start-up choice and the renewal loop's events and
// back-off on a clock that moves only when slept on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "edge/acme_account.h"
#include "edge/cert_manager.h"
#include "edge/pem.h"
#include "tests/unit/edge/acme_fakes.h"

namespace tessaran {
namespace {

using testing_acme::FakeClock;

class CertDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/acme_certs_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  IssuedCert pair(std::vector<std::string> names, std::uint32_t days) {
    auto p = placeholder_cert(names, days);
    EXPECT_TRUE(p);
    return {p->cert_pem, p->key_pem};
  }
  static unsigned mode(const std::filesystem::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
  std::filesystem::path dir_;
};

TEST_F(CertDir, StoredPairReadsBackWith0600Files) {
  EXPECT_FALSE(read_back_cert(dir_));
  ASSERT_TRUE(store_cert_pair(dir_, pair({"a.test"}, 40)));
  EXPECT_TRUE(read_back_cert(dir_));
  EXPECT_EQ(mode(dir_ / "key.pem"), 0600u);
  EXPECT_EQ(mode(dir_ / "cert.pem"), 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "key.new"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cert.new"));
}

TEST_F(CertDir, AStoreCutBetweenItsRenamesIsFinishedAtStartUp) {
  ASSERT_TRUE(store_cert_pair(dir_, pair({"a.test"}, 40)));
  // The crash: the new key renamed in place, the new certificate still cert.new.
  IssuedCert next = pair({"a.test"}, 60);
  std::ofstream(dir_ / "key.pem") << next.key_pem;
  std::ofstream(dir_ / "cert.new") << next.chain_pem;
  auto ck = read_back_cert(dir_);
  ASSERT_TRUE(ck);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cert.new"));
  EXPECT_EQ(cert_days_left(next.chain_pem), cert_days_left([&] {
              std::ifstream in(dir_ / "cert.pem");
              return std::string(std::istreambuf_iterator<char>(in), {});
            }()));
  // Without the pending certificate a mismatched pair counts as none.
  std::ofstream(dir_ / "key.pem") << pair({"a.test"}, 5).key_pem;
  EXPECT_FALSE(read_back_cert(dir_));
  EXPECT_EQ(renewal_reason(dir_, {"a.test"}, std::time(nullptr)).value_or("").rfind("the key does not belong", 0), 0u);
}

TEST_F(CertDir, RenewalReasons) {
  std::time_t now = std::time(nullptr);
  EXPECT_EQ(renewal_reason(dir_, {"a.test"}, now), "none yet");
  ASSERT_TRUE(store_cert_pair(dir_, pair({"a.test", "b.test"}, 90)));
  EXPECT_EQ(renewal_reason(dir_, {"a.test", "B.test"}, now), std::nullopt);
  EXPECT_EQ(renewal_reason(dir_, {"a.test", "c.test", "d.test"}, now), "it does not name c.test, d.test");
  // The clock moved on: 61 days later 29 are left (28 when a second passed
  // since signing), and past the end a negative count (-4 when a second
  // passed).
  auto later = renewal_reason(dir_, {"a.test"}, now + 61 * 86400);
  EXPECT_TRUE(later == "29 days left" || later == "28 days left") << later.value_or("none");
  auto past = renewal_reason(dir_, {"a.test"}, now + 95 * 86400);
  EXPECT_TRUE(past == "-5 days left" || past == "-4 days left") << past.value_or("none");
  EXPECT_FALSE(read_back_cert(dir_, now + 95 * 86400));  // expired: not served
  ASSERT_TRUE(store_cert_pair(dir_, pair({"a.test"}, 20)));
  EXPECT_EQ(renewal_reason(dir_, {"a.test"}, now).value_or("").substr(2), " days left");
}

TEST_F(CertDir, StartServesTheStoredPairElseAPlaceholder) {
  AcmeSettings s{{"a.test"}, "https://ca.test:14000/dir", dir_ / "tls", std::nullopt, std::nullopt};
  auto first = CertManager::start(s);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(first->stored);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "tls" / "ca.test_14000"));
  EXPECT_EQ(mode(dir_ / "tls"), 0700u);
  EXPECT_EQ(mode(dir_ / "tls" / "ca.test_14000"), 0700u);
  ASSERT_TRUE(store_cert_pair(ca_dir(s), pair({"a.test"}, 20)));
  auto second = CertManager::start(s);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->stored);
}

TEST_F(CertDir, StartRefusesAnAccountFileItCannotRead) {
  AcmeSettings s{{"a.test"}, "https://ca.test:14000/dir", dir_ / "tls", std::nullopt, std::nullopt};
  ASSERT_TRUE(CertManager::start(s));
  std::filesystem::create_directory(ca_dir(s) / "account.json");
  auto r = CertManager::start(s);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("the ACME account cannot be read"), std::string::npos) << r.error();
  // The write check leaves nothing behind.
  std::filesystem::remove(ca_dir(s) / "account.json");
  ASSERT_TRUE(CertManager::start(s));
  EXPECT_TRUE(std::filesystem::is_empty(ca_dir(s)));
}

TEST_F(CertDir, FailuresBackOffFiveToSixtyMinutesAndAreCounted) {
  // Nothing listens on port 1: every attempt fails at the account.
  AcmeSettings s{{"a.test", "b.test"}, "http://127.0.0.1:1/dir", dir_, std::nullopt, std::nullopt};
  ASSERT_TRUE(make_private_dir(ca_dir(s)));
  auto placeholder = pair({"a.test"}, 7);
  auto certs = Certs::make(*load_pem_cert(placeholder.chain_pem, placeholder.key_pem));
  auto store = ChallengeStore::make();
  FakeClock clock;
  std::vector<std::pair<bool, std::string>> events;
  auto failed_before = acme_stats().orders_failed.load();
  renewal_loop(s, *certs, *store, clock, [&](bool e, std::string_view m) { events.push_back({e, std::string(m)}); },
               7);
  std::vector<long> minutes;
  for (auto d : clock.sleeps) minutes.push_back(std::chrono::duration_cast<std::chrono::minutes>(d).count());
  EXPECT_EQ(minutes, (std::vector<long>{5, 10, 20, 40, 60, 60, 60}));
  ASSERT_EQ(events.size(), 14u);
  EXPECT_EQ(events[0], (std::pair<bool, std::string>{false, "tls: ordering a certificate for a.test, b.test (none yet)"}));
  EXPECT_TRUE(events[1].first);
  const std::string& err = events[1].second;
  EXPECT_EQ(err.rfind("tls: the order failed, trying again in 5 min: new account at http://127.0.0.1:1/dir: ", 0), 0u)
      << err;
  EXPECT_NE(err.find(" \u2014 check that port 80 is reachable from the internet and that a.test, b.test resolves here"),
            std::string::npos);
  EXPECT_NE(events[3].second.find("trying again in 10 min: "), std::string::npos);
  EXPECT_EQ(acme_stats().orders_failed.load() - failed_before, 7u);
  EXPECT_EQ(acme_stats().backoff_seconds.load(), 3600);
}

// A clock whose first reading fails, as anything unforeseen in a round might.
class FailingOnceClock final : public AcmeClock {
 public:
  FakeClock inner;
  bool failed = false;
  std::chrono::system_clock::time_point now() override {
    if (!failed) {
      failed = true;
      throw std::runtime_error("clock broke");
    }
    return inner.now();
  }
  void sleep_for(std::chrono::milliseconds d) override { inner.sleep_for(d); }
};

TEST_F(CertDir, AnUnexpectedErrorIsLoggedAndRetriedWithTheBackOff) {
  AcmeSettings s{{"a.test"}, "http://127.0.0.1:1/dir", dir_, std::nullopt, std::nullopt};
  ASSERT_TRUE(make_private_dir(ca_dir(s)));
  ASSERT_TRUE(store_cert_pair(ca_dir(s), pair({"a.test"}, 90)));
  auto certs = Certs::make(read_back_cert(ca_dir(s)));
  auto store = ChallengeStore::make();
  FailingOnceClock clock;
  std::vector<std::pair<bool, std::string>> events;
  renewal_loop(s, *certs, *store, clock, [&](bool e, std::string_view m) { events.push_back({e, std::string(m)}); },
               2);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].first);
  EXPECT_EQ(events[0].second.rfind("tls: the order failed, trying again in 5 min: unexpected error: clock broke \u2014 ", 0),
            0u)
      << events[0].second;
  // The thread lived on: after the back-off the next check found nothing to do.
  EXPECT_EQ(clock.inner.sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::minutes(5), std::chrono::hours(12)}));
}

TEST_F(CertDir, NothingToRenewSleepsTwelveHours) {
  AcmeSettings s{{"a.test"}, "http://127.0.0.1:1/dir", dir_, std::nullopt, std::nullopt};
  ASSERT_TRUE(make_private_dir(ca_dir(s)));
  ASSERT_TRUE(store_cert_pair(ca_dir(s), pair({"a.test"}, 90)));
  auto certs = Certs::make(read_back_cert(ca_dir(s)));
  auto store = ChallengeStore::make();
  FakeClock clock;
  int events = 0;
  renewal_loop(s, *certs, *store, clock, [&](bool, std::string_view) { ++events; }, 2);
  EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>(2, std::chrono::hours(12))));
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace tessaran
