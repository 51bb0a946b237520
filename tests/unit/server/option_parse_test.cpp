// Tables for the option value readers: sizes, durations, rates, address
// ranges, country codes, domain lists and path prefixes, with their edges.
#include <gtest/gtest.h>

#include "server/option_parse.h"

namespace tessaran {
namespace {

TEST(ParseSize, Table) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"8388608", 8388608},
      {"8MB", 8000000},
      {"8mb", 8000000},
      {"8 Mb", 8000000},
      {"8m", 8000000},
      {"  64 kb\t", 64000},
      {"1b", 1},
      {"0", 0},
      {"+5kb", 5000},
      {"2g", 2000000000},
      {"2GB", 2000000000},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551615b", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551g", std::nullopt},
      {"1.5MB", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"MB", std::nullopt},
      {"", std::nullopt},
      {"8 MiB", std::nullopt},
      {"8kib", std::nullopt},
      {"8t", std::nullopt},
      {"8bytes", std::nullopt},
      {"99999999999gb", std::nullopt},
      {"1,000", std::nullopt},
      {"++1", std::nullopt},
      {"\xe2\x80\x83" "7k\xe3\x80\x80", 7000},  // Unicode white space trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(parse_size(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParseDuration, Table) {
  struct Case {
    const char* text;
    std::optional<Duration> want;
  };
  const Case cases[] = {
      {"10s", Duration{10, 0}},
      {"10", Duration{10, 0}},
      {"10 S", Duration{10, 0}},
      {"10sec", Duration{10, 0}},
      {"500ms", Duration{0, 500000000}},
      {"2min", Duration{120, 0}},
      {"2m", Duration{120, 0}},
      {"1.5h", Duration{5400, 0}},
      {"0", Duration{0, 0}},
      {"0s", Duration{0, 0}},
      {".5", Duration{0, 500000000}},
      {"5.", Duration{5, 0}},
      {"1ms", Duration{0, 1000000}},
      {"0.0000000015", Duration{0, 2}},  // 1.5 ns: ties to even
      {"0.0000000025", Duration{0, 2}},
      {"1h30m", std::nullopt},
      {"1hour", std::nullopt},
      {"-5s", std::nullopt},
      {"+1s", std::nullopt},
      {"1e3s", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"5d", std::nullopt},
      {"5mins", std::nullopt},
      {"s", std::nullopt},
      {"18446744073709551616", std::nullopt},  // 2^64 s
      {"99999999999999999999h", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_duration(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParseRate, Table) {
  struct Case {
    const char* text;
    std::optional<Rate> want;
  };
  auto r = [](std::uint32_t n, std::uint64_t s) { return Rate{n, Duration{s, 0}}; };
  const Case cases[] = {
      {"60/min", r(60, 60)},
      {"100/10s", r(100, 10)},
      {"5000/h", r(5000, 3600)},
      {"10/15min", r(10, 900)},
      {"1/hours", r(1, 3600)},
      {"+3/+2h", r(3, 7200)},
      {" 10 / 15MIN ", r(10, 900)},
      {"4294967295/secs", r(4294967295u, 1)},
      {"1/mins", r(1, 60)},
      {"1/sec", r(1, 1)},
      {"0/min", std::nullopt},
      {"10/0s", std::nullopt},
      {"/min", std::nullopt},
      {"10", std::nullopt},
      {"10/", std::nullopt},
      {"10/15", std::nullopt},
      {"4294967296/min", std::nullopt},
      {"10/15min/x", std::nullopt},
      {"10/min5", std::nullopt},
      {"10/ms", std::nullopt},
      {"10/15 min", std::nullopt},
      {"10/1.5h", std::nullopt},
      {"-1/min", std::nullopt},
      {"10/days", std::nullopt},
      {"1/18446744073709551615h", std::nullopt},  // the period overflows
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rate(c.text), c.want) << '"' << c.text << '"';
}

TEST(ParseCount, Table) {
  EXPECT_EQ(parse_count("+4"), 4u);
  EXPECT_EQ(parse_count("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"0", "-1", " 4", "4 ", "", "+", "18446744073709551616", "4x"})
    EXPECT_EQ(parse_count(bad), std::nullopt) << bad;
}

TEST(SplitCommaList, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(split_comma_list(" Alpha.Beta. ,, gamma.delta"), (V{"alpha.beta", "gamma.delta"}));
  EXPECT_EQ(split_comma_list(","), V{});
  EXPECT_EQ(split_comma_list("..."), V{});
  EXPECT_EQ(split_comma_list(""), V{});
  EXPECT_EQ(split_comma_list("b.example,a.example,b.example"),
            (V{"b.example", "a.example", "b.example"}));
}

AddrRange v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t p) {
  AddrRange r;
  r.family = AddrFamily::v4;
  r.addr[0] = a, r.addr[1] = b, r.addr[2] = c, r.addr[3] = d;
  r.prefix = p;
  return r;
}

TEST(ParseCidr, Table) {
  EXPECT_EQ(parse_cidr("10.0.0.0/8"), v4(10, 0, 0, 0, 8));
  EXPECT_EQ(parse_cidr(" 203.0.113.7 "), v4(203, 0, 113, 7, 32));
  EXPECT_EQ(parse_cidr("10.1.2.3 / +16"), v4(10, 1, 2, 3, 16));
  EXPECT_EQ(parse_cidr("0.0.0.0/0"), v4(0, 0, 0, 0, 0));
  auto six = parse_cidr("::1");
  ASSERT_TRUE(six);
  EXPECT_EQ(six->family, AddrFamily::v6);
  EXPECT_EQ(six->prefix, 128);
  EXPECT_EQ(six->addr[15], 1);
  auto net = parse_cidr("2001:db8::/32");
  ASSERT_TRUE(net);
  EXPECT_EQ(net->prefix, 32);
  EXPECT_EQ(net->addr[0], 0x20);
  EXPECT_EQ(net->addr[1], 0x01);
  EXPECT_EQ(parse_cidr("::/128")->prefix, 128);
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/256", "10.0.0.0/-1",
                          "10.0.0", "example.com", "", "/8", "10.0.0.0/8/8", "1.2.3.4x",
                          "10.0.0.0/1 6", "::1%eth0"}) {
    EXPECT_EQ(parse_cidr(bad), std::nullopt) << bad;
  }
}

TEST(ParseRanges, ListsAndMessages) {
  auto ok = parse_allow_ranges("10.0.0.0/8, ,::1");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0], v4(10, 0, 0, 0, 8));
  EXPECT_EQ((*ok)[1].family, AddrFamily::v6);
  EXPECT_EQ(parse_allow_ranges("10.0.0.0/33").error(),
            "--allow: not an address or a range: 10.0.0.0/33");
  EXPECT_EQ(parse_ban_exempt_ranges("1.2.3.4,  bogus ,5.6.7.8/x").error(),
            "--ban-exempt: not an address or a range: bogus");
  EXPECT_EQ(parse_ban_exempt_ranges(",,")->size(), 0u);
  EXPECT_EQ(parse_ban_exempt_ranges(" [::1] ").error(), "--ban-exempt: not an address or a range: [::1]");
}

TEST(ParseCountryCodes, ListsAndMessages) {
  using V = std::vector<std::string>;
  EXPECT_EQ(parse_country_codes("es, pt").value(), (V{"ES", "PT"}));
  EXPECT_EQ(parse_country_codes("zz,,ZZ").value(), (V{"ZZ", "ZZ"}));
  EXPECT_EQ(parse_country_codes("E1").error(), "--allow-countries: E1 is not a two-letter ISO code");
  EXPECT_EQ(parse_country_codes("es, esp").error(),
            "--allow-countries: ESP is not a two-letter ISO code");
  EXPECT_EQ(parse_country_codes("e").error(), "--allow-countries: E is not a two-letter ISO code");
}

TEST(CheckPathPrefixes, Table) {
  using V = std::vector<std::string>;
  EXPECT_EQ(check_path_prefixes("/admin, reports,/api/"), (V{"/admin", "/api/"}));
  EXPECT_EQ(check_path_prefixes(" , "), V{});
}

}  // namespace
}  // namespace tessaran
