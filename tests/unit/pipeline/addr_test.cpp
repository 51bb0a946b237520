// Address ranges, local addresses, address keys and the client-address rule
// with and without trusted forwarding.
#include "pipeline/addr.h"

#include <gtest/gtest.h>

namespace tessaran {
namespace {

IpAddr ip(const char* text) { return *IpAddr::parse(text); }

TEST(ParseCidr, TheAcceptedAndRefusedForms) {
  for (const char* ok : {"10.0.0.0 / 8", "2001:db8::/32", "198.51.100.7", "10.0.0.0/+8", "::ffff:10.0.0.1/128",
                         "10.0.0.0/008", "  ::1  "})
    EXPECT_TRUE(parse_cidr(ok)) << ok;
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/-1", "::/129", "10.0.0.0/", "[::1]", "010.0.0.1",
                          "10.0.0.0/8/8", "fe80::1%eth0", "1.2.3", "10.0.0.0/256"})
    EXPECT_FALSE(parse_cidr(bad)) << bad;
}

TEST(InRange, PrefixBitsOfTheSameFamily) {
  struct Case {
    const char* range;
    const char* addr;
    bool in;
  };
  const Case cases[] = {
      {"198.51.100.0/24", "198.51.100.255", true},
      {"198.51.100.0/24", "198.51.101.0", false},
      {"198.51.100.77/24", "198.51.100.1", true},  // stored unmasked, compared by prefix
      {"203.0.113.0/25", "203.0.113.127", true},
      {"203.0.113.0/25", "203.0.113.128", false},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // IPv4 ranges match only IPv4
      {"::/0", "2001:db8::1", true},
      {"::/0", "8.8.8.8", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      {"2001:db8::7", "2001:db8::7", true},
      {"2001:db8::7", "2001:db8::8", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", false},  // no folding here
  };
  for (const Case& c : cases) EXPECT_EQ(in_range(*parse_cidr(c.range), ip(c.addr)), c.in) << c.range << " " << c.addr;
}

TEST(IsLocalAddr, LoopbackPrivateAndLinkLocal) {
  for (const char* local : {"10.1.2.3", "127.0.0.1", "127.255.0.9", "169.254.1.1", "172.16.0.1", "172.31.255.255",
                            "192.168.0.1", "::1", "fc00::1", "fdff::1", "fe80::1", "febf::1", "::ffff:127.0.0.1",
                            "::ffff:192.168.1.1"})
    EXPECT_TRUE(is_local_addr(ip(local))) << local;
  for (const char* far : {"0.0.0.0", "::", "172.32.0.1", "172.15.0.1", "192.169.0.1", "203.0.113.7", "fec0::1",
                          "2001:db8::1", "::ffff:8.8.8.8", "::2"})
    EXPECT_FALSE(is_local_addr(ip(far))) << far;
}

TEST(AddrRanges, ContainsLocalAddressesAndTheRanges) {
  AddrRanges r{{*parse_cidr("203.0.113.0/24")}};
  EXPECT_TRUE(r.contains(ip("203.0.113.9")));
  EXPECT_TRUE(r.contains(ip("127.0.0.1")));
  EXPECT_FALSE(r.contains(ip("198.51.100.1")));
  EXPECT_FALSE(r.any_holds(ip("127.0.0.1")));
  EXPECT_FALSE(AddrRanges{}.contains(ip("8.8.8.8")));
}

TEST(AddressKey, Ipv4AndMappedByAddressIpv6ByNetwork) {
  struct Case {
    const char* text;
    const char* key;
  };
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      {"::ffff:203.0.113.7", "203.0.113.7"},
      {"2001:db8::1", "2001:db8:0:0::/64"},
      {"2001:DB8:0:0:ffff::9", "2001:db8:0:0::/64"},
      {"2001:db8:abcd:12::1", "2001:db8:abcd:12::/64"},
      {"::1", "0:0:0:0::/64"},
  };
  for (const Case& c : cases) {
    auto k = address_key(c.text);
    ASSERT_TRUE(k) << c.text;
    EXPECT_EQ(k->key, c.key) << c.text;
  }
  EXPECT_FALSE(address_key(ip("::ffff:203.0.113.7").text()).value().addr.v6);
  for (const char* bad : {"local", " 203.0.113.7", "203.0.113.7:80", "[::1]", "", "unknown"})
    EXPECT_FALSE(address_key(bad)) << bad;
}

HttpRequest request(const char* peer, std::vector<const char*> forwarded) {
  HttpRequest r;
  r.peer_ip = peer;
  for (const char* f : forwarded) r.headers.push_back({"x-forwarded-for", f});
  return r;
}

TEST(ClientAddr, TheRuleWithAndWithoutTrust) {
  struct Case {
    const char* peer;
    std::vector<const char*> forwarded;
    bool trust;
    const char* text;
    const char* decision;
  };
  const Case cases[] = {
      {"127.0.0.1", {}, false, "127.0.0.1", "127.0.0.1"},
      {"", {}, false, "local", ""},
      {"::ffff:127.0.0.1", {}, true, "::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"127.0.0.1", {"198.51.100.9"}, false, "127.0.0.1", "127.0.0.1"},
      {"127.0.0.1", {"198.51.100.9"}, true, "198.51.100.9", "198.51.100.9"},
      // The Part's example: the proxy's own hop is local and skipped.
      {"127.0.0.1", {"198.51.100.9, 10.0.0.1"}, true, "198.51.100.9", "198.51.100.9"},
      // A client that writes its own entry first cannot pick its address:
      // the right-most entry that is not a local hop is the one the proxy saw.
      {"127.0.0.1", {"127.0.0.1, 203.0.113.50"}, true, "203.0.113.50", "203.0.113.50"},
      {"127.0.0.1", {"1.2.3.4, 203.0.113.50, 10.0.0.1"}, true, "203.0.113.50", "203.0.113.50"},
      // Every entry local: the left-most.
      {"127.0.0.1", {"192.168.1.5, 10.0.0.1"}, true, "192.168.1.5", "192.168.1.5"},
      // A header line added by a later proxy counts after the first one.
      {"127.0.0.1", {"1.2.3.4", "203.0.113.50"}, true, "203.0.113.50", "203.0.113.50"},
      // A peer that is not local is not a proxy we trust.
      {"203.0.113.9", {"127.0.0.1"}, true, "203.0.113.9", "203.0.113.9"},
      {"2001:db8::5", {"198.51.100.9"}, true, "2001:db8::5", "2001:db8::5"},
      // A byte above 126 anywhere: the peer.
      {"127.0.0.1", {"198.51.100.9\xc3\xa9"}, true, "127.0.0.1", "127.0.0.1"},
      // Not an IP address: kept for logs and limits, the peer decides.
      {"127.0.0.1", {"198.51.100.9:443"}, true, "198.51.100.9:443", "127.0.0.1"},
      {"127.0.0.1", {" unknown "}, true, "unknown", "127.0.0.1"},
      {"", {"unknown"}, true, "unknown", ""},
      {"", {"198.51.100.9"}, true, "198.51.100.9", "198.51.100.9"},
      // Inner blanks dropped, at most 64 characters, empty entries skipped.
      {"127.0.0.1", {"198.51. 100.9 ,  ,"}, true, "198.51.100.9", "198.51.100.9"},
      {"127.0.0.1", {" , "}, true, "127.0.0.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    ClientAddr a = client_addr(request(c.peer, c.forwarded), c.trust);
    EXPECT_EQ(a.text, c.text) << c.peer << " " << (c.forwarded.empty() ? "" : c.forwarded[0]);
    EXPECT_EQ(a.decision, c.decision) << c.peer << " " << (c.forwarded.empty() ? "" : c.forwarded[0]);
    // The parsed form is the decision's own address, or nothing with it.
    EXPECT_EQ(a.decision_ip, a.decision.empty() ? std::nullopt : IpAddr::parse(a.decision)) << c.peer;
  }
  ClientAddr longest = client_addr(request("127.0.0.1", {std::string(100, 'x').c_str()}), true);
  EXPECT_EQ(longest.text, std::string(64, 'x'));
}

}  // namespace
}  // namespace tessaran
