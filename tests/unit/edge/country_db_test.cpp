// The country database: lookups against IPv6 and IPv4-only trees (checked
// against mmdblookup), files that do not open leaving the loaded database
// in use, the start-up paths, damaged databases that must never crash a
// lookup, and swaps while other threads look up.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "edge/country_db.h"
#include "ops/diag.h"
#include "tests/unit/edge/geo_fixtures.h"

namespace tessaran {
namespace {

using geo_test::TempDir;

IpAddr ip(const std::string& text) {
  auto a = IpAddr::parse(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(IpAddr{});
}

CountryLookup code(std::string c) { return {CountryLookup::Kind::code, std::move(c)}; }
const CountryLookup kUnplaced{CountryLookup::Kind::unplaced, {}};

TEST(CountryDb, NothingLoadedAnswersNotLoadedForEveryAddress) {
  TempDir dir;
  auto db = CountryDb::with_dir(dir.path());
  EXPECT_FALSE(db->loaded());
  for (const char* a : {"1.2.3.4", "::ffff:1.2.3.4", "2001:db8::1", "127.0.0.1", "::"})
    EXPECT_EQ(db->country_of(ip(a)), CountryLookup{}) << a;
}

TEST(CountryDb, LookupsOnAnIpv6Tree) {
  TempDir dir;
  auto file = dir.path() / "mixed.mmdb";
  geo_test::write_db(file, geo_test::kMixedDb);
  auto db = CountryDb::load_stored(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)->dir(), dir.path());
  struct Case {
    const char* addr;
    CountryLookup want;
  };
  const Case cases[] = {
      {"1.2.3.4", code("ES")},            // lower-case in the record
      {"::ffff:1.2.3.4", code("ES")},     // the mapped form is looked up as IPv4
      {"1.2.4.200", code("PT")},          // a record with names and geoname_id too
      {"2001:db8::1", code("DE")},        //
      {"2001:db8:ffff::1", code("DE")},   //
      {"5.6.7.8", kUnplaced},             // registered_country only
      {"5.6.8.1", kUnplaced},             // country without iso_code
      {"5.6.9.1", kUnplaced},             // no country at all
      {"5.6.10.1", code("")},             // an empty code stays empty
      {"5.6.11.1", code("XK-\xc3\xa9")},  // only ASCII letters change
      {"9.9.9.9", kUnplaced},             // no record
      {"127.0.0.1", kUnplaced},           // no special treatment of its own
      {"2001:db9::1", kUnplaced},         //
  };
  for (const Case& c : cases) {
    EXPECT_EQ((*db)->country_of(ip(c.addr)), c.want) << c.addr;
    // The reference reader agrees (it does not fold mapped addresses, so
    // ask it with the IPv4 form).
    std::string plain = ip(c.addr).folded().text();
    auto oracle = geo_test::oracle_iso_code(file, plain);
    if (c.want.kind == CountryLookup::Kind::code) {
      ASSERT_TRUE(oracle) << c.addr;
      std::string upper = *oracle;
      for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      EXPECT_EQ(upper, c.want.code) << c.addr;
    } else {
      EXPECT_FALSE(oracle) << c.addr;
    }
  }
}

TEST(CountryDb, AnIpv4OnlyTreePlacesNoIpv6Address) {
  TempDir dir;
  auto file = dir.path() / "v4.mmdb";
  geo_test::write_db(file, geo_test::kV4Db);
  auto db = CountryDb::load_stored(file);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)->country_of(ip("1.2.3.4")), code("ES"));
  EXPECT_EQ((*db)->country_of(ip("::ffff:1.2.3.4")), code("ES"));
  EXPECT_EQ((*db)->country_of(ip("2001:db8::1")), kUnplaced);
  EXPECT_EQ((*db)->country_of(ip("::1.2.3.4")), kUnplaced);  // IPv4-compatible is not mapped
}

TEST(CountryDb, AnswersKeptForRepeatedAddressesFollowEverySwap) {
  TempDir dir;
  auto mixed = dir.path() / "mixed.mmdb", other = dir.path() / "other.mmdb";
  geo_test::write_db(mixed, geo_test::kMixedDb);
  geo_test::write_db(other, geo_test::one_country_db("FR"));
  auto db = CountryDb::load_stored(mixed);
  auto second = CountryDb::load_stored(other);
  ASSERT_TRUE(db && second);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ((*db)->country_of(ip("1.2.3.4")), code("ES"));
    EXPECT_EQ((*db)->country_of(ip("::ffff:1.2.3.4")), code("ES"));
    EXPECT_EQ((*db)->country_of(ip("1.2.4.200")), code("PT"));
    EXPECT_EQ((*db)->country_of(ip("2001:db8::1")), code("DE"));
    EXPECT_EQ((*db)->country_of(ip("9.9.9.9")), kUnplaced);
    // Another database asked on the same thread answers for itself.
    EXPECT_EQ((*second)->country_of(ip("1.2.3.4")), code("FR"));
  }
  ASSERT_TRUE((*db)->open(other));
  EXPECT_EQ((*db)->country_of(ip("1.2.3.4")), code("FR"));
  EXPECT_EQ((*db)->country_of(ip("::ffff:1.2.3.4")), code("FR"));
  EXPECT_EQ((*db)->country_of(ip("1.2.4.200")), kUnplaced);
  EXPECT_EQ((*db)->country_of(ip("2001:db8::1")), kUnplaced);
  ASSERT_TRUE((*db)->open(mixed));
  EXPECT_EQ((*db)->country_of(ip("1.2.3.4")), code("ES"));
  EXPECT_EQ((*db)->country_of(ip("2001:db8::1")), code("DE"));
}

TEST(CountryDb, AFileThatDoesNotOpenKeepsTheLoadedDatabase) {
  TempDir dir;
  auto good = dir.path() / "good.mmdb";
  geo_test::write_db(good, geo_test::kMixedDb);
  std::string bytes = geo_test::read_file(good);
  auto db = CountryDb::load_stored(good);
  ASSERT_TRUE(db) << db.error();

  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;  // part of the error after "<path>: "; empty: any
  };
  const Case cases[] = {
      {"truncated.mmdb", bytes.substr(0, bytes.size() / 2), ""},
      {"tail-cut.mmdb", bytes.substr(0, bytes.size() - 20), ""},
      {"garbage.mmdb", std::string(4096, 'x'), ""},
      {"empty.mmdb", "", "the file is empty"},
  };
  for (const Case& c : cases) {
    auto path = dir.path() / c.name;
    geo_test::put_file(path, c.bytes);
    auto r = (*db)->open(path);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(path.string() + ": ")) << r.error();
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
    EXPECT_EQ((*db)->country_of(ip("1.2.3.4")), code("ES")) << c.name;
  }
  auto missing = (*db)->open(dir.path() / "missing.mmdb");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir.path() / "missing.mmdb").string() + ": No such file or directory");
  auto folder = (*db)->open(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with(dir.path().string() + ": ")) << folder.error();
  EXPECT_EQ((*db)->country_of(ip("1.2.3.4")), code("ES"));

  auto refused = CountryDb::load_stored(dir.path() / "garbage.mmdb");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with((dir.path() / "garbage.mmdb").string() + ": ")) << refused.error();
}

TEST(CountryDb, LoadStoredOfABareNameUsesTheCurrentDirectory) {
  TempDir dir;
  geo_test::write_db(dir.path() / "here.mmdb", geo_test::kV4Db);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto db = CountryDb::load_stored("here.mmdb");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ((*db)->dir(), std::filesystem::path("."));
}

TEST(CountryDb, WithDirOpensTheStoredFileOrWarnsAndStartsEmpty) {
  install_diagnostics();
  TempDir dir;
  auto stored = dir.path() / "dbip-country.mmdb";
  geo_test::write_db(stored, geo_test::kV4Db);
  auto db = CountryDb::with_dir(dir.path());
  EXPECT_TRUE(db->loaded());
  EXPECT_EQ(db->country_of(ip("1.2.3.9")), code("ES"));

  geo_test::put_file(stored, "not a database");
  testing::internal::CaptureStderr();
  auto broken = CountryDb::with_dir(dir.path());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(broken->loaded());
  EXPECT_NE(err.find("WARN"), std::string::npos) << err;
  EXPECT_NE(err.find("geo: the cached database at " + stored.string() + " does not load, fetching again: " +
                     stored.string() + ": "),
            std::string::npos)
      << err;
}

// Byte flips and cuts of a real database: opening may fail, but no lookup
// on what opens may crash or read outside the file (the sanitizer build
// runs this too).
TEST(CountryDb, DamagedDatabasesNeverCrashALookup) {
  TempDir dir;
  auto file = dir.path() / "mixed.mmdb";
  geo_test::write_db(file, geo_test::kMixedDb);
  const std::string bytes = geo_test::read_file(file);
  std::mt19937 rng(48);
  const char* addrs[] = {"1.2.3.4", "1.2.4.1", "5.6.7.8", "5.6.11.1", "2001:db8::1", "9.9.9.9", "255.255.255.255"};
  int opened = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string damaged = bytes;
    int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] = static_cast<char>(rng());
    if (round % 5 == 0) damaged.resize(rng() % damaged.size());
    std::string why;
    auto reader = GeoReader::open_bytes(damaged, why);
    if (!reader) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    ++opened;
    for (const char* a : addrs) {
      IpAddr x = ip(a).folded();
      CountryLookup r = reader->country_of(std::span<const std::uint8_t>(x.bytes.data(), x.v6 ? 16 : 4));
      EXPECT_NE(r.kind, CountryLookup::Kind::not_loaded);
    }
  }
  EXPECT_GT(opened, 0);  // the flips must reach past the metadata sometimes
}

TEST(CountryDb, ASwapNeverShowsLookupsAnythingButTheOldOrTheNewDatabase) {
  TempDir dir;
  auto es = dir.path() / "es.mmdb";
  auto pt = dir.path() / "pt.mmdb";
  geo_test::write_db(es, geo_test::one_country_db("ES"));
  geo_test::write_db(pt, geo_test::one_country_db("PT", 4));
  auto db = CountryDb::load_stored(es);
  ASSERT_TRUE(db) << db.error();
  std::atomic<bool> stop{false};
  std::atomic<long> odd{0}, seen_pt{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      IpAddr a = ip("1.2.3.4");
      while (!stop.load()) {
        CountryLookup r = (*db)->country_of(a);
        if (r == code("PT")) ++seen_pt;
        else if (r != code("ES")) ++odd;
      }
    });
  // Both files keep their one record at the same data offset: what a thread
  // remembers of one database must never answer for the next.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE((*db)->open(i % 2 ? es : pt));
    ASSERT_EQ((*db)->country_of(ip("1.2.3.4")), code(i % 2 ? "ES" : "PT")) << i;
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_GT(seen_pt.load(), 0);
}

}  // namespace
}  // namespace tessaran
