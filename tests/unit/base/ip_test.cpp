/*
 * Checks the parsing and printing of IP addresses, the membership test of CIDR ranges and the
 * parsing of comma-separated range lists. An IPv4 address mapped into IPv6 is treated as plain
 * IPv4 throughout, which affects its text, the loopback test and the prefix length of a range.
 * Refused text gives an empty result, and for lists an error that names the bad entry.
 */
#include "base/ip.h"

#include <gtest/gtest.h>

namespace tvn {
namespace {

TEST(IPAddr, ParseAndCanonicalText) {
  struct Case {
    const char* in;
    const char* want;  // "" for no address
  };
  const Case cases[] = {
      {"192.168.0.1", "192.168.0.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"::ffff:10.1.2.3", "10.1.2.3"},   // mapped is IPv4
      {"::FFFF:0a01:0203", "10.1.2.3"},  // mapped in hex groups
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // longest run wins
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // a single zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"::1.2.3.4", "::102:304"},
      {"fe80::0001", "fe80::1"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"256.1.1.1", ""},
      {"01.2.3.4", ""},  // leading zero
      {"1.2.3.4 ", ""},
      {"[::1]", ""},
      {"fe80::1%eth0", ""},  // zone
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7::8", ""},  // "::" standing for nothing
      {"1::2::3", ""},
      {":1", ""},
      {"1:", ""},
      {"12345::", ""},
      {"1:2:3:4:5:6:1.2.3.4:5", ""},
      {"::1.2.3", ""},
      {"localhost", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto addr = ip::Addr::parse(c.in);
    // An empty want means the text must be refused; the empty input is one such case.
    if (*c.want == '\0') {
      EXPECT_FALSE(addr.has_value());
    } else {
      ASSERT_TRUE(addr.has_value());
      EXPECT_EQ(addr->str(), c.want);
    }
  }
}

TEST(IPAddr, Loopback) {
  const char* loopback[] = {"127.0.0.1", "127.255.0.9", "::ffff:127.0.0.1", "::1"};
  for (const char* t : loopback) {
    SCOPED_TRACE(t);
    // Dereferenced without a check, so the texts in both lists have to be valid addresses.
    EXPECT_TRUE(ip::Addr::parse(t)->isLoopback());
  }
  const char* other[] = {"128.0.0.1", "::2", "::", "10.0.0.1", "::127.0.0.1"};
  for (const char* t : other) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(ip::Addr::parse(t)->isLoopback());
  }
}

TEST(IPRange, Contains) {
  struct Case {
    const char* range;
    const char* addr;
    bool want;
  };
  // The /63 and /64 rows differ in the last bit of the fourth group: with /63 it is ignored, so
  // group 1 still matches group 0, while /64 compares it. A mapped range loses the 96 bits of its
  // prefix, so /104 becomes /8.
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.0", false},
      {"10.1.2.3/8", "10.9.9.9", true},  // host bits dropped
      {"10.0.0.0/8", "::ffff:10.0.0.1", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"0.0.0.0/0", "::1", false},  // families never mix
      {"::/0", "8.8.8.8", false},
      {"::/0", "2001:db8::1", true},
      {"fd00::/8", "fdff::1", true},
      {"fd00::/8", "fe00::1", false},
      {"2001:db8::/63", "2001:db8:0:1::5", true},
      {"2001:db8::/64", "2001:db8:0:1::5", false},
      {"192.168.1.7/32", "192.168.1.7", true},
      {"192.168.1.7/32", "192.168.1.8", false},
      {"::ffff:10.0.0.0/104", "10.3.3.3", true},  // mapped network is IPv4 /8
      {"::ffff:10.0.0.0/104", "11.0.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.addr);
    const auto range = ip::Range::parse(c.range);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->contains(*ip::Addr::parse(c.addr)), c.want);
  }
}

TEST(IPRange, ParseRefuses) {
  // A bare address is no range here; the list parser below is what accepts one and gives it the
  // full length.
  const char* bad[] = {"10.0.0.0",     "10.0.0.0/", "10.0.0.0/33", "10.0.0.0/-1",
                       "10.0.0.0/8/8", "::/129",    "10.0.0.0/ 8", "x/8",
                       "10.0.0.300/8", "::/1a",     "fe80::%1/64"};
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(ip::Range::parse(t).has_value());
  }
}

TEST(ParseCIDRs, TrimsSkipsEmptiesAndKeepsOrder) {
  // The double comma leaves an entry of blanks only, which is skipped, and the trailing tab is
  // trimmed like a space.
  const auto got = ip::parseCIDRs(" 10.0.0.1 ,, fd00::/8 \t");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].str(), "10.0.0.1/32");
  EXPECT_EQ((*got)[1].str(), "fd00::/8");
}

TEST(ParseCIDRs, Cases) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
    const char* error;  // nullptr when it parses
  };
  const Case cases[] = {
      {"", {}, nullptr},
      {" , ,", {}, nullptr},
      {"2001:db8::7", {"2001:db8::7/128"}, nullptr},
      {"::ffff:10.0.0.1", {"10.0.0.1/32"}, nullptr},  // a mapped bare address is that one address
      {"10.0.0.0/8,127.0.0.1", {"10.0.0.0/8", "127.0.0.1/32"}, nullptr},
      {"10.0.0.0/8, 10.0.0.300", {}, "invalid CIDR address: 10.0.0.300"},
      {"bogus,10.0.0.0/8", {}, "invalid CIDR address: bogus"},
      {"10.0.0.0/8, 1.2.3.4/40 ", {}, "invalid CIDR address: 1.2.3.4/40"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = ip::parseCIDRs(c.text);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      // A refused list has no ranges to read, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    std::vector<std::string> texts;
    for (const auto& r : *got) texts.push_back(r.str());
    EXPECT_EQ(texts, c.want);
  }
}

}  // namespace
}  // namespace tvn
