// Scanner probes, the allow-list, bans and strikes on a clock the test
// moves, the bound on the ban table, and the refusal answers.
#include "pipeline/guard.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ops/values.h"

namespace tessaran {
namespace {

using std::chrono::seconds;
using Instant = BanTable::Instant;

const Instant t0 = Instant() + std::chrono::hours(1);

// A comma-separated list of ranges, every item well formed.
std::vector<AddrRange> ranges(std::string_view text) {
  std::vector<AddrRange> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    out.push_back(*parse_cidr(text.substr(0, comma)));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
  }
  return out;
}

TEST(ScannerProbe, ThePathsThatAskForWeakSpots) {
  for (const char* probe :
       {"/.git/config", "/.ENV.production", "/.env", "/.envrc", "//.git", "/.svn/entries", "/.DS_Store",
        "/wp-admin/", "/WP-LOGIN.PHP", "/xmlrpc.php", "/phpMyAdmin/index", "/pma", "/cgi-bin/x", "/boaform/admin",
        "/actuator/health", "/static/x.php", "/a/.php", "/a/b/vendor/phpunit/x", "/.aws/credentials",
        "/.ssh/id_rsa", "/.htaccess", "/.htpasswd", "/.hg", "/wp-content/x", "/wp-includes/y", "/wordpress/",
        // Escaped: the static files answer these decoded.
        "/%2egit/config", "/%2Eenv", "/x.ph%70", "/x%2ephp", "/wp%2Dadmin/"})
    EXPECT_TRUE(is_scanner_probe(probe)) << probe;
  for (const char* fine : {"/", "//", "", "/static/.env", "/a/.git", "/php", "/x.php5", "/a.phpx/b", "/vendor/phpunit",
                           "/.well-known/acme-challenge/x", "/environment", "/a/wp-admin", "/x%252ephp"})
    EXPECT_FALSE(is_scanner_probe(fine)) << fine;
}

struct Lines {
  std::vector<std::string> lines;
  BanTable::LogSink sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

BanTable table(const char* exempt = "", const char* after = "3/1min", std::uint64_t ban_secs = 60,
               std::size_t max_bans = BanTable::kMaxBans, std::size_t max_strikes = BanTable::kMaxStrikes,
               std::size_t max_prefix_bans = BanTable::kMaxPrefixBans) {
  return BanTable(AddrRanges{ranges(exempt)}, *parse_rate(after), Duration::seconds(ban_secs), t0,
                  max_bans, max_strikes, max_prefix_bans);
}

TEST(BanTable, AProbeBansAndTheBanCountsDown) {
  BanTable t = table();
  Lines log;
  t.set_log_sink(log.sink());
  EXPECT_TRUE(t.ban_address("203.0.113.7", "asked for /.git/config", t0));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "tessaran-server: ban: 203.0.113.7 for 60s (asked for /.git/config)");
  EXPECT_EQ(t.ban_left("203.0.113.7", t0), 60u);
  EXPECT_EQ(t.ban_left("203.0.113.7", t0 + seconds(20) + std::chrono::milliseconds(500)), 39u);
  EXPECT_EQ(t.ban_left("203.0.113.7", t0 + seconds(60)), std::nullopt) << "over at its until";
  EXPECT_EQ(t.ban_left("203.0.113.8", t0), std::nullopt);
}

TEST(BanTable, ABanInForceIsExtendedQuietlyAnExpiredOneLogsAgain) {
  BanTable t = table();
  Lines log;
  t.set_log_sink(log.sink());
  ASSERT_TRUE(t.ban_address("203.0.113.7", "asked for /a.php", t0));
  ASSERT_TRUE(t.ban_address("203.0.113.7", "asked for /b.php", t0 + seconds(30)));
  EXPECT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(t.ban_left("203.0.113.7", t0 + seconds(30)), 60u);
  ASSERT_TRUE(t.ban_address("203.0.113.7", "asked for /c.php", t0 + seconds(200)));
  EXPECT_EQ(log.lines.size(), 2u);
}

TEST(BanTable, LocalExemptAndNonAddressesAreNeverBanned) {
  BanTable t = table("198.51.100.0/24,2001:db8:1::/48");
  Lines log;
  t.set_log_sink(log.sink());
  for (const char* spared : {"127.0.0.1", "10.1.2.3", "::1", "::ffff:192.168.0.4", "198.51.100.20",
                             "::ffff:198.51.100.20", "2001:db8:1:2::3", "local", "unknown", "1.2.3.4:80"})
    EXPECT_FALSE(t.ban_address(spared, "asked for /.env", t0)) << spared;
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(t.ban_count(), 0u);
}

TEST(BanTable, OneIpv6NetworkSharesOneBan) {
  BanTable t = table("2001:db8:0:0:8000::/65");
  Lines log;
  t.set_log_sink(log.sink());
  ASSERT_TRUE(t.ban_address("2001:db8::1", "asked for /.git", t0));
  EXPECT_EQ(log.lines[0], "tessaran-server: ban: 2001:db8:0:0::/64 for 60s (asked for /.git)");
  // The exempt neighbour cannot be banned itself, but the ban of its network
  // refuses it all the same.
  EXPECT_FALSE(t.ban_address("2001:db8::8000:0:0:1", "asked for /.git", t0));
  EXPECT_EQ(t.ban_left(address_key("2001:db8::8000:0:0:1")->key, t0), 60u);
  EXPECT_EQ(t.ban_left(address_key("::ffff:203.0.113.1")->key, t0), std::nullopt);
}

TEST(BanTable, StrikesInOneFixedWindowBan) {
  BanTable t = table("", "3/1min");
  Lines log;
  t.set_log_sink(log.sink());
  t.count_strike("203.0.113.7", t0);
  t.count_strike("203.0.113.7", t0 + seconds(59));
  EXPECT_EQ(t.ban_count(), 0u);
  // The window started at the first failure: at 60 s it starts again.
  t.count_strike("203.0.113.7", t0 + seconds(60));
  EXPECT_EQ(t.ban_count(), 0u);
  t.count_strike("203.0.113.7", t0 + seconds(70));
  t.count_strike("203.0.113.7", t0 + seconds(80));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0], "tessaran-server: ban: 203.0.113.7 for 60s (3 failed sign-ins)");
  EXPECT_EQ(t.strike_count(), 0u) << "a ban clears the strikes";
  t.count_strike("127.0.0.1", t0);
  t.count_strike("local", t0);
  EXPECT_EQ(t.strike_count(), 0u);
}

TEST(BanTable, SweepsRemoveWhatRanOut) {
  BanTable t = table("", "3/1min", 10);
  t.set_log_sink([](std::string_view) {});
  ASSERT_TRUE(t.ban_address("203.0.113.1", "r", t0));
  t.count_strike("203.0.113.2", t0);
  ASSERT_TRUE(t.ban_address("203.0.113.3", "r", t0 + seconds(50)));
  // 60 s since the creation is not enough; 61 s sweeps.
  (void)t.ban_left("x", t0 + seconds(60));
  EXPECT_EQ(t.ban_count(), 2u);
  (void)t.ban_left("x", t0 + seconds(61));
  EXPECT_EQ(t.ban_count(), 0u);  // both ran out (10 s bans)
  EXPECT_EQ(t.strike_count(), 0u);  // its minute is over
}

TEST(BanTable, ABanInForceIsNeverEvictedAFullTableBansPrefixes) {
  BanTable t = table("", "5/15min", 3600, 4, 3, 2);
  Lines log;
  t.set_log_sink(log.sink());
  for (int i = 1; i <= 4; ++i)
    ASSERT_TRUE(t.ban_address("203.0.113." + std::to_string(i), "r", t0 + seconds(2 * i)));
  // Full: the next offenders are banned by their /24 (IPv4) or /48 (IPv6).
  ASSERT_TRUE(t.ban_address("198.51.100.9", "r", t0 + seconds(10)));
  ASSERT_TRUE(t.ban_address("2001:db8:1:2::5", "r", t0 + seconds(12)));
  EXPECT_EQ(t.ban_count(), 4u);
  EXPECT_EQ(t.prefix_ban_count(), 2u);
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(t.ban_left("203.0.113." + std::to_string(i), t0 + seconds(20))) << i;
  EXPECT_EQ(t.ban_left("198.51.100.200", t0 + seconds(20)), 3590u) << "the whole /24";
  EXPECT_TRUE(t.ban_left(address_key("2001:db8:1:ffff::1")->key, t0 + seconds(20))) << "the whole /48";
  EXPECT_EQ(t.ban_left(address_key("2001:db8:2::1")->key, t0 + seconds(20)), std::nullopt);
  EXPECT_EQ(t.ban_left("198.51.101.1", t0 + seconds(20)), std::nullopt);
  // Both tables full of bans in force: refused now, nothing stored.
  EXPECT_TRUE(t.ban_address("192.0.2.1", "r", t0 + seconds(30)));
  EXPECT_EQ(t.ban_left("192.0.2.1", t0 + seconds(31)), std::nullopt);
  // A ban that ran out gives way to a newcomer.
  ASSERT_TRUE(t.ban_address("192.0.2.1", "r", t0 + seconds(3605)));
  EXPECT_TRUE(t.ban_left("192.0.2.1", t0 + seconds(3606)));
  EXPECT_EQ(t.ban_left("203.0.113.1", t0 + seconds(3606)), std::nullopt);
  EXPECT_TRUE(t.ban_left("203.0.113.4", t0 + seconds(3606)));
  for (int i = 1; i <= 5; ++i) t.count_strike("198.51.100." + std::to_string(i), t0 + seconds(i));
  EXPECT_EQ(t.strike_count(), 3u);
}

TEST(BanTable, PrefixKeys) {
  struct Case {
    std::string_view key, prefix;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.0/24"},
      {"10.0.0.1", "10.0.0.0/24"},
      {"2001:db8:0:0::/64", "2001:db8:0::/48"},
      {"2001:db8:ab:cd::/64", "2001:db8:ab::/48"},
      {"local", ""},
      {"x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(prefix_key(c.key), c.prefix) << c.key;
}

TEST(BanTable, BanLinesAreOneASecondAndACount) {
  BanTable t = table();
  Lines log;
  t.set_log_sink(log.sink());
  for (int i = 0; i < 500; ++i)
    ASSERT_TRUE(t.ban_address(fmt::format("198.51.{}.{}", 100 + i / 250, i % 250), "r",
                              t0 + std::chrono::milliseconds(i)));
  ASSERT_EQ(log.lines.size(), 10u);
  EXPECT_EQ(log.lines[0], "tessaran-server: ban: 198.51.100.0 for 60s (r)");
  EXPECT_EQ(log.lines[9], "tessaran-server: ban: 198.51.100.9 for 60s (r)");
  // The count comes out once the second is over, with the next check.
  (void)t.ban_left("203.0.113.1", t0 + std::chrono::milliseconds(999));
  EXPECT_EQ(log.lines.size(), 10u);
  (void)t.ban_left("203.0.113.1", t0 + std::chrono::milliseconds(1000));
  ASSERT_EQ(log.lines.size(), 11u);
  EXPECT_EQ(log.lines[10], "tessaran-server: ban: 490 more bans");
  (void)t.ban_left("203.0.113.1", t0 + seconds(5));
  EXPECT_EQ(log.lines.size(), 11u) << "nothing more to say";
  ASSERT_TRUE(t.ban_address("203.0.113.9", "r", t0 + seconds(6)));
  ASSERT_EQ(log.lines.size(), 12u);
  EXPECT_EQ(log.lines[11], "tessaran-server: ban: 203.0.113.9 for 60s (r)");
}

TEST(BanTable, AFloodOfAddressesStaysWithinTheBoundAndLiftsNoBan) {
  BanTable t = table();
  t.set_log_sink([](std::string_view) {});
  ASSERT_TRUE(t.ban_address("203.0.113.7", "asked for /.git/config", t0));
  ASSERT_TRUE(t.ban_address("2001:db8::1", "asked for /.git/config", t0));
  Instant now = t0;
  for (int i = 0; i < 100'000; ++i) {
    now += std::chrono::microseconds(1);
    std::string a = "100." + std::to_string(64 + (i >> 16)) + "." + std::to_string((i >> 8) & 255) + "." +
                    std::to_string(i & 255);
    ASSERT_TRUE(t.ban_address(a, "asked for /.env", now));
    ASSERT_TRUE(t.ban_address(fmt::format("2001:db9:{:x}:{:x}::1", i >> 16, i & 0xffff), "asked for /.env", now));
    t.count_strike(fmt::format("2001:db8:{:x}:{:x}::1", i >> 16, i & 0xffff), now);
  }
  EXPECT_EQ(t.ban_count(), BanTable::kMaxBans);
  EXPECT_LE(t.prefix_ban_count(), BanTable::kMaxPrefixBans);
  EXPECT_EQ(t.strike_count(), BanTable::kMaxStrikes);
  EXPECT_TRUE(t.ban_left("203.0.113.7", now));
  EXPECT_TRUE(t.ban_left(address_key("2001:db8::99")->key, now));
}

TEST(LimitKey, Ipv6ClientsCountByTheirNetwork) {
  EXPECT_EQ(limit_key("2001:db8::1"), limit_key("2001:db8::ffff:1"));
  EXPECT_EQ(limit_key("2001:db8::1"), "2001:db8:0:0::/64");
  EXPECT_NE(limit_key("2001:db8:0:1::1"), limit_key("2001:db8::1"));
  EXPECT_EQ(limit_key("203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(limit_key("::ffff:203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(limit_key("local"), "local");
  EXPECT_EQ(limit_key("not-an-address"), "not-an-address");
}

TEST(BanTable, BansTooLongForTheClockSaturate) {
  BanTable t(AddrRanges{}, Rate{}, Duration::seconds(UINT64_MAX), t0);
  t.set_log_sink([](std::string_view) {});
  ASSERT_TRUE(t.ban_address("203.0.113.7", "r", t0));
  EXPECT_TRUE(t.ban_left("203.0.113.7", t0 + std::chrono::hours(24 * 365 * 100)));
}

TEST(AllowCheck, RangesLocalAddressesAndNonAddresses) {
  AllowList list;
  list.ranges.items = ranges("198.51.100.0/24,2001:db8::/32");
  struct Case {
    const char* client;
    bool in;
  };
  const Case cases[] = {{"198.51.100.9", true},  {"::ffff:198.51.100.9", true}, {"2001:db8::1", true},
                        {"203.0.113.7", false},  {"2001:db9::1", false},        {"10.1.2.3", true},
                        {"127.0.0.1", true},     {"fe80::1", true},             {"local", true},
                        {"", true},              {"0.0.0.0", false}};
  for (const Case& c : cases) EXPECT_EQ(allow_check(list, c.client), c.in) << c.client;
}

TEST(AllowCheck, CountriesByTheDatabase) {
  AllowList list;
  list.countries = {"ES", "PT"};
  list.country_of = [](const IpAddr& ip) {
    if (ip.bytes[0] == 1) return CountryLookup{CountryLookup::Kind::code, "ES"};
    if (ip.bytes[0] == 2) return CountryLookup{CountryLookup::Kind::code, "FR"};
    return CountryLookup{CountryLookup::Kind::unplaced, ""};
  };
  EXPECT_TRUE(allow_check(list, "1.0.0.1"));
  EXPECT_FALSE(allow_check(list, "2.0.0.1"));
  EXPECT_FALSE(allow_check(list, "3.0.0.1"));
  EXPECT_TRUE(allow_check(list, "10.0.0.1"));
  // Not loaded yet: everyone is let in, and the notice is written once.
  list.country_of = [](const IpAddr&) { return CountryLookup{}; };
  testing::internal::CaptureStderr();
  EXPECT_TRUE(allow_check(list, "2.0.0.1"));
  EXPECT_TRUE(allow_check(list, "3.0.0.1"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "tessaran-server: allow: the country database is not loaded yet, so every address is let in until it "
            "is\n");
}

TEST(Refusals, TheGuardsAnswers) {
  HttpResponse r = refused_response(0);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"detail": "this address is refused for a while"})");
  EXPECT_EQ(*r.header("retry-after"), "1");
  EXPECT_EQ(*refused_response(3600).header("retry-after"), "3600");
  HttpResponse n = not_served_here();
  EXPECT_EQ(n.status, 403);
  EXPECT_EQ(n.body, R"({"detail": "this site is not served from where you are"})");
  EXPECT_EQ(*n.header("content-type"), "application/json");
}

TEST(Guard, WithNothingConfiguredTakesOnlyTheSignInMarkerOff) {
  HttpRequest req;
  req.target = "/.git/config";
  req.peer_ip = "203.0.113.7";
  HttpResponse r = guard(req, [](HttpRequest&) {
    HttpResponse a;
    a.headers.push_back({"x-tessaran-sign-in", "failed"});
    a.headers.push_back({"x-other", "1"});
    return a;
  });
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.header("x-tessaran-sign-in"));
  EXPECT_TRUE(r.header("x-other"));
}

}  // namespace
}  // namespace tessaran
