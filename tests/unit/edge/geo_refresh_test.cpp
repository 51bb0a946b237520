// The refresher on a clock and a download service of the test's own: the
// age of the stored file (29 and 31 days, a future time), the two monthly
// candidates (1 January included), 404s, bodies that are not gzip, empty
// and oversized databases, downloads that do not open, and the files left
// in the directory after each outcome.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "edge/geo_fetch.h"
#include "edge/geo_refresh.h"
#include "ops/diag.h"
#include "tests/unit/edge/geo_fixtures.h"

namespace tessaran {
namespace {

using geo_test::TempDir;

constexpr std::int64_t kDay = 86'400;
// 2025-05-17 12:00:00 UTC
constexpr std::int64_t kMay17 = 1'747'483'200;
// 2025-01-01 00:30:00 UTC
constexpr std::int64_t kJan1 = 1'735'691'400;

const char kMay[] = "https://geo.test/free/dbip-country-lite-2025-05.mmdb.gz";
const char kApril[] = "https://geo.test/free/dbip-country-lite-2025-04.mmdb.gz";

std::string url_of(GeoMonth m) { return geo_download_url("geo.test", m); }

IpAddr ip(const char* text) { return *IpAddr::parse(text); }
CountryLookup code(std::string c) { return {CountryLookup::Kind::code, std::move(c)}; }

void set_mtime(const std::filesystem::path& p, std::int64_t unix_seconds) {
  auto sys = std::chrono::sys_seconds(std::chrono::seconds(unix_seconds));
  std::filesystem::last_write_time(p, std::chrono::file_clock::from_sys(sys));
}

// The download service: url to answer (a body or the client's error); every
// request is recorded.
class Service {
 public:
  std::map<std::string, std::expected<std::string, std::string>> answers;
  std::vector<std::string> asked;

  RefreshEnv env(std::int64_t now, std::size_t db_limit = kGeoDbLimit) {
    RefreshEnv e;
    e.host = "geo.test";
    e.now = [now] { return now; };
    e.get = [this](const std::string& url) -> std::expected<std::string, std::string> {
      asked.push_back(url);
      auto it = answers.find(url);
      if (it == answers.end()) return std::unexpected(std::string("the server answered 404"));
      return it->second;
    };
    e.gunzip = [db_limit](const std::string& data) { return gunzip_bounded(data, db_limit); };
    return e;
  }
};

class Refresh : public ::testing::Test {
 protected:
  void SetUp() override {
    install_diagnostics();
    dir_ = std::make_unique<TempDir>();
    geo_dir_ = dir_->path() / "geo";
    auto es = dir_->path() / "es.mmdb";
    auto pt = dir_->path() / "pt.mmdb";
    geo_test::write_db(es, geo_test::one_country_db("ES"));
    geo_test::write_db(pt, geo_test::one_country_db("PT"));
    es_ = geo_test::read_file(es);
    pt_ = geo_test::read_file(pt);
  }
  std::filesystem::path stored() const { return geo_dir_ / kGeoStoredName; }
  std::filesystem::path fresh() const { return geo_dir_ / kGeoNewName; }
  void store(const std::string& bytes, std::int64_t mtime) {
    std::filesystem::create_directories(geo_dir_);
    geo_test::put_file(stored(), bytes);
    set_mtime(stored(), mtime);
  }

  std::unique_ptr<TempDir> dir_;
  std::filesystem::path geo_dir_;
  std::string es_, pt_;
};

TEST(GeoCandidates, ThisMonthThenThePreviousOne) {
  struct Case {
    std::int64_t now;
    GeoMonth cur, prev;
  };
  const Case cases[] = {
      {kMay17, {2025, 5}, {2025, 4}},
      {kJan1, {2025, 1}, {2024, 12}},
      {kJan1 - 1801, {2024, 12}, {2024, 11}},  // 31 December 23:59:59
      {1'709'208'000, {2024, 2}, {2024, 1}},   // 29 February 2024
  };
  for (const Case& c : cases) {
    auto [cur, prev] = geo_candidates(c.now);
    EXPECT_EQ(cur, c.cur) << c.now;
    EXPECT_EQ(prev, c.prev) << c.now;
  }
  EXPECT_EQ(url_of({2025, 5}), kMay);
  EXPECT_EQ(geo_download_url("127.0.0.1:8443", {2024, 12}),
            "https://127.0.0.1:8443/free/dbip-country-lite-2024-12.mmdb.gz");
}

TEST(GeoCandidates, HostSettingsThatCouldReshapeTheAddressAreRefused) {
  for (const char* good : {"download.db-ip.com", "127.0.0.1:8443", "[::1]:8443", "geo-mirror.example"})
    EXPECT_TRUE(valid_geo_host(good)) << good;
  for (const char* bad : {"", "evil.example/x?", "a@b", "host name", "h#x", "h\\x"})
    EXPECT_FALSE(valid_geo_host(bad)) << bad;
}

TEST_F(Refresh, TheStoredFilesAgeDecidesWhetherToDownload) {
  struct Case {
    const char* what;
    std::int64_t age;  // now minus the file's modification time
    bool loaded_before;
    bool downloads;
  };
  const Case cases[] = {
      {"29 days, loaded", 29 * kDay, true, false},
      {"29 days, not loaded yet: opened", 29 * kDay, false, false},
      {"31 days", 31 * kDay, true, true},
      {"modified in the future", -kDay, true, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(geo_dir_);
    store(es_, kMay17 - c.age);
    auto db = c.loaded_before ? CountryDb::with_dir(geo_dir_) : std::make_shared<CountryDb>(geo_dir_);
    Service svc;
    svc.answers[kMay] = geo_test::gzip(pt_);
    auto r = refresh(*db, svc.env(kMay17));
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(svc.asked.size(), c.downloads ? 1u : 0u) << c.what;
    EXPECT_EQ(db->country_of(ip("1.2.3.4")), code(c.downloads ? "PT" : "ES")) << c.what;
    EXPECT_EQ(geo_test::read_file(stored()), c.downloads ? pt_ : es_) << c.what;
    EXPECT_FALSE(std::filesystem::exists(fresh())) << c.what;
  }
}

TEST_F(Refresh, A404ForThisMonthLoadsThePreviousOne) {
  auto db = CountryDb::with_dir(geo_dir_);
  Service svc;
  svc.answers[kApril] = geo_test::gzip(pt_);
  testing::internal::CaptureStderr();
  auto r = refresh(*db, svc.env(kMay17));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(svc.asked, (std::vector<std::string>{kMay, kApril}));
  EXPECT_NE(err.find("INFO"), std::string::npos) << err;
  EXPECT_NE(err.find("geo: country database 2025-04 loaded (" + std::to_string(pt_.size()) +
                     " bytes, DB-IP, CC-BY 4.0)"),
            std::string::npos)
      << err;
  EXPECT_EQ(db->country_of(ip("1.2.3.4")), code("PT"));
  EXPECT_EQ(geo_test::read_file(stored()), pt_);
  EXPECT_FALSE(std::filesystem::exists(fresh()));
}

TEST_F(Refresh, OnFirstJanuaryDecemberOfTheYearBeforeIsTheFallback) {
  auto db = CountryDb::with_dir(geo_dir_);
  Service svc;
  svc.answers[url_of({2024, 12})] = geo_test::gzip(es_);
  ASSERT_TRUE(refresh(*db, svc.env(kJan1)));
  EXPECT_EQ(svc.asked, (std::vector<std::string>{url_of({2025, 1}), url_of({2024, 12})}));
  EXPECT_EQ(db->country_of(ip("1.2.3.4")), code("ES"));
}

TEST_F(Refresh, FailedCandidatesNameThePreviousMonthAndKeepWhatIsLoaded) {
  struct Case {
    const char* what;
    std::expected<std::string, std::string> answer;  // for both months
    std::string reason;                              // after "<april url>: "
  };
  const Case cases[] = {
      {"unreachable", std::unexpected(std::string("Could not connect to server")), "Could not connect to server"},
      {"not gzip", std::string("this is not gzip"), "gunzip: incorrect header check"},
      {"empty body", std::string(), "gunzip: unexpected end of the data"},
      {"cut gzip", geo_test::gzip(pt_).substr(0, 40), "gunzip: unexpected end of the data"},
      {"an empty database", geo_test::gzip(""), "the database is empty"},
  };
  for (const Case& c : cases) {
    for (bool loaded : {false, true}) {
      std::filesystem::remove_all(geo_dir_);
      auto db = std::make_shared<CountryDb>(geo_dir_);
      if (loaded) {
        store(es_, kMay17 - 40 * kDay);
        ASSERT_TRUE(db->open(stored()));
      }
      Service svc;
      svc.answers[kMay] = c.answer;
      svc.answers[kApril] = c.answer;
      auto r = refresh(*db, svc.env(kMay17));
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), "no fresh country database (" + std::string(kApril) + ": " + c.reason +
                               "); keeping what is loaded")
          << c.what;
      EXPECT_EQ(db->country_of(ip("1.2.3.4")), loaded ? code("ES") : CountryLookup{}) << c.what;
      EXPECT_FALSE(std::filesystem::exists(fresh())) << c.what;
    }
  }
}

TEST_F(Refresh, BothCandidatesFailedOpensAnOldStoredFileWhenNothingIsLoaded) {
  store(es_, kMay17 - 90 * kDay);
  auto db = std::make_shared<CountryDb>(geo_dir_);
  Service svc;
  auto r = refresh(*db, svc.env(kMay17));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("no fresh country database (" + std::string(kApril) + ": the server answered 404)"))
      << r.error();
  EXPECT_EQ(db->country_of(ip("1.2.3.4")), code("ES"));

  // An old stored file that does not open: its error is the answer.
  store("not a database", kMay17 - 90 * kDay);
  auto empty = std::make_shared<CountryDb>(geo_dir_);
  auto broken = refresh(*empty, svc.env(kMay17));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with(stored().string() + ": ")) << broken.error();
  EXPECT_FALSE(empty->loaded());
}

TEST_F(Refresh, ADownloadThatDoesNotOpenNeverReplacesTheStoredFile) {
  store(es_, kMay17 - 40 * kDay);
  auto db = CountryDb::with_dir(geo_dir_);
  Service svc;
  svc.answers[kMay] = geo_test::gzip("gzip of something that is no database");
  svc.answers[kApril] = geo_test::gzip(pt_);  // never asked: the first download got bytes
  auto r = refresh(*db, svc.env(kMay17));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with(fresh().string() + ": ")) << r.error();
  EXPECT_EQ(svc.asked, (std::vector<std::string>{kMay}));
  EXPECT_EQ(geo_test::read_file(stored()), es_);
  EXPECT_FALSE(std::filesystem::exists(fresh()));
  EXPECT_EQ(db->country_of(ip("1.2.3.4")), code("ES"));
  // The next start-up still finds the stored database.
  EXPECT_TRUE(CountryDb::with_dir(geo_dir_)->loaded());
}

TEST_F(Refresh, ADatabaseThatUnpacksPastTheLimitIsRefusedWithAWarning) {
  auto db = std::make_shared<CountryDb>(geo_dir_);
  Service svc;
  std::string bomb = geo_test::gzip(std::string(std::size_t{3} << 20, '\0'));
  svc.answers[kMay] = bomb;
  svc.answers[kApril] = bomb;
  testing::internal::CaptureStderr();
  auto r = refresh(*db, svc.env(kMay17, std::size_t{1} << 20));
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no fresh country database (" + std::string(kApril) + ": gunzip: " + kGeoDbTooLarge +
                           "); keeping what is loaded");
  EXPECT_NE(err.find("WARN"), std::string::npos) << err;
  EXPECT_NE(err.find(std::string("geo: ") + kMay + ": " + kGeoDbTooLarge + "; refused"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(fresh()));
}

TEST_F(Refresh, DirectoryAndLeftoverFiles) {
  // A directory that cannot be made: its path and the system's reason.
  geo_test::put_file(dir_->path() / "file", "x");
  auto blocked = std::make_shared<CountryDb>(dir_->path() / "file" / "geo");
  Service svc;
  auto r = refresh(*blocked, svc.env(kMay17));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (dir_->path() / "file" / "geo").string() + ": Not a directory");
  EXPECT_TRUE(svc.asked.empty());

  // A .new left by a process that ended mid-write goes, whatever follows.
  std::filesystem::create_directories(geo_dir_);
  geo_test::put_file(fresh(), "half a download");
  auto db = std::make_shared<CountryDb>(geo_dir_);
  EXPECT_FALSE(refresh(*db, svc.env(kMay17)));
  EXPECT_FALSE(std::filesystem::exists(fresh()));
}

struct StopLoop : std::runtime_error {
  StopLoop() : std::runtime_error("stopped by the test") {}
};

TEST_F(Refresh, TheThreadLogsEveryWayItEnds) {
  auto db = std::make_shared<CountryDb>(geo_dir_);
  Service svc;
  RefreshEnv env = svc.env(kMay17);
  int gets = 0;
  env.get = [&](const std::string&) -> std::expected<std::string, std::string> {
    if (++gets == 1) throw std::runtime_error("boom");
    return std::unexpected(std::string("Could not connect to server"));
  };
  std::vector<std::int64_t> slept;
  env.sleep = [&](std::int64_t s) {
    slept.push_back(s);
    if (slept.size() == 2) throw StopLoop();
  };
  testing::internal::CaptureStderr();
  run_refresher(db, env, [] { return std::expected<void, std::string>{}; });
  std::string err = testing::internal::GetCapturedStderr();
  // A throwing refresh is a warning and the loop goes on, a day later.
  EXPECT_EQ(slept, (std::vector<std::int64_t>{86'400, 86'400}));
  EXPECT_NE(err.find("WARN edge::geo: geo: the refresh failed: boom"), std::string::npos) << err;
  EXPECT_NE(err.find("WARN edge::geo: geo: no fresh country database (" + std::string(kApril) +
                     ": Could not connect to server); keeping what is loaded"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("ERROR edge::geo: geo: the refresher ended (stopped by the test)"), std::string::npos) << err;

  // An HTTP client that cannot start: an error line, and no refresh at all.
  gets = 0;
  testing::internal::CaptureStderr();
  run_refresher(db, env, [] { return std::expected<void, std::string>(std::unexpect, "no TLS library"); });
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(gets, 0);
  EXPECT_NE(err.find("ERROR edge::geo: geo: the refresher cannot start its HTTP client (no TLS library)"),
            std::string::npos)
      << err;
}

TEST(Gunzip, MembersLimitsAndDamage) {
  std::string a = "first member ", b = "second member";
  auto both = gunzip_bounded(geo_test::gzip(a) + geo_test::gzip(b));
  ASSERT_TRUE(both) << both.error();
  EXPECT_EQ(*both, a + b);
  std::string big(100'000, 'z');
  EXPECT_EQ(gunzip_bounded(geo_test::gzip(big), big.size()).value_or("?"), big);  // exactly at the limit
  auto over = gunzip_bounded(geo_test::gzip(big), big.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), kGeoDbTooLarge);
  std::string z = geo_test::gzip(big);
  z[z.size() - 6] ^= 0x55;  // the CRC
  EXPECT_FALSE(gunzip_bounded(z));
  EXPECT_FALSE(gunzip_bounded(geo_test::gzip(a) + "trailing"));
}

}  // namespace
}  // namespace tessaran
