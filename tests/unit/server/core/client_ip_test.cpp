/*
 * Pins down which address counts as the client behind reverse proxies, how that address becomes a
 * rate-limit key, and when a request counts as having arrived over HTTPS. Requests are built in
 * memory and handed to the code together with a set of trusted proxy ranges. Forwarding headers
 * matter only when the direct peer is itself trusted; otherwise the peer's own address and TLS
 * state decide. The address cases are tables run through one shared checker, which labels each
 * failure with the case name.
 */
#include "server/core/client_ip.h"

#include <gtest/gtest.h>

namespace tvn {
namespace {

// Each vector element becomes a header line of its own, so {"a, b"} is one line with two items
// while {"a", "b"} is two lines. Several cases below depend on that difference. The peer is stored
// as given, which lets tests pass text that is no address.
http::Request request(const std::string& peer, const std::vector<std::string>& forwardedFor,
                      const std::vector<std::string>& forwardedProto = {}, bool tls = false) {
  http::Request r;
  r.remoteIP = peer;
  r.tls = tls;
  for (const auto& line : forwardedFor) r.headers.add("X-Forwarded-For", line);
  for (const auto& line : forwardedProto) r.headers.add("X-Forwarded-Proto", line);
  return r;
}

// The text must parse, because the result is unwrapped without a check.
TrustedProxies ranges(const char* text) { return TrustedProxies{ip::parseCIDRs(text).value()}; }

struct ClientCase {
  const char* name;
  const char* peer;
  std::vector<std::string> forwardedFor;
  const char* want;
};

void checkClientIP(const TrustedProxies& proxies, const std::vector<ClientCase>& cases) {
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clientIP(request(c.peer, c.forwardedFor), proxies), c.want);
  }
}

TEST(ClientIP, WithoutRangesOnlyLoopbackPeersForward) {
  checkClientIP(
      TrustedProxies{},
      {
          {"loopback peer takes right-most", "127.0.0.1", {"1.1.1.1, 2.2.2.2"}, "2.2.2.2"},
          {"IPv6 loopback peer", "::1", {"2001:DB8::0001"}, "2001:db8::1"},
          {"other peer ignores header", "10.0.0.5", {"1.1.1.1, 2.2.2.2"}, "10.0.0.5"},
          {"no header", "127.0.0.1", {}, "127.0.0.1"},
          {"empty header", "127.0.0.1", {""}, "127.0.0.1"},
          {"right-most is a word", "127.0.0.1", {"1.1.1.1, bogus"}, "127.0.0.1"},
          {"right-most is empty", "127.0.0.1", {"1.1.1.1,"}, "127.0.0.1"},
          {"stops at first address", "127.0.0.1", {"bogus,, 2.2.2.2"}, "2.2.2.2"},
          {"mapped forwarded address", "127.0.0.1", {"::ffff:1.2.3.4"}, "1.2.3.4"},
          {"bracketed address", "127.0.0.1", {"[2001:db8::1]"}, "127.0.0.1"},
          {"address with port", "127.0.0.1", {"1.2.3.4:5678"}, "127.0.0.1"},
          {"zone", "127.0.0.1", {"fe80::1%eth0"}, "127.0.0.1"},
          {"two lines, last line's item", "127.0.0.1", {"1.1.1.1", "2.2.2.2"}, "2.2.2.2"},
          {"unparsable peer", "not-an-ip", {"1.1.1.1"}, "not-an-ip"},
          {"no peer", "", {"1.1.1.1"}, ""},
      });
}

TEST(ClientIP, ConfiguredRangesWalkPastProxies) {
  checkClientIP(
      ranges("10.0.0.0/8, 2001:db8:ffff::/48"),
      {
          {"client before two proxies", "10.0.0.1", {"9.9.9.9, 10.0.0.2, 10.0.0.3"}, "9.9.9.9"},
          {"first outside address wins", "10.0.0.1", {"9.9.9.9, 8.8.8.8, 10.0.0.2"}, "8.8.8.8"},
          {"all inside: left-most", "10.0.0.1", {"10.0.0.9, 10.0.0.2"}, "10.0.0.9"},
          {"word further left", "10.0.0.1", {"bogus, 10.0.0.2"}, "10.0.0.2"},
          {"empty item further left", "10.0.0.1", {"9.9.9.9,, 10.0.0.2"}, "10.0.0.2"},
          {"right-most is a word", "10.0.0.1", {"9.9.9.9, bogus"}, "10.0.0.1"},
          {"IPv6 proxy", "2001:db8:ffff::1", {"2001:db8:1::5, 2001:db8:ffff::2"}, "2001:db8:1::5"},
          {"lines in order", "10.0.0.1", {"1.1.1.1", "2.2.2.2, 10.0.0.3"}, "2.2.2.2"},
          {"lines reversed", "10.0.0.1", {"2.2.2.2, 10.0.0.3", "1.1.1.1"}, "1.1.1.1"},
          {"loopback outside ranges", "127.0.0.1", {"9.9.9.9"}, "127.0.0.1"},
          {"peer outside ranges", "11.0.0.1", {"9.9.9.9"}, "11.0.0.1"},
      });
}

TEST(ClientIP, MappedRangeHoldsIPv4Peers) {
  checkClientIP(ranges("::ffff:10.0.0.0/104"),
                {{"peer inside", "10.1.1.1", {"9.9.9.9"}, "9.9.9.9"}});
}

// An IPv6 client is keyed by its /64 network, so changing the lower 64 bits does not yield a new
// key: both 2001:db8:1:2 addresses share one, while 2001:db8:1:3::1 gets another.
TEST(LimitIP, IPv6KeyedByNetwork) {
  const TrustedProxies none;
  const std::string a = limitIP(request("2001:db8:1:2:aaaa::1", {}), none);
  const std::string b = limitIP(request("2001:db8:1:2:bbbb:cccc:dddd:eeee", {}), none);
  EXPECT_EQ(a, "2001:db8:1:2::/64");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, limitIP(request("2001:db8:1:3::1", {}), none));
  EXPECT_EQ(limitIP(request("::1", {}), none), "::/64");

  // IPv4 addresses stay whole, so neighbours are limited separately.
  EXPECT_EQ(limitIP(request("1.2.3.4", {}), none), "1.2.3.4");
  EXPECT_NE(limitIP(request("1.2.3.4", {}), none), limitIP(request("1.2.3.5", {}), none));
  // The client is resolved through the proxy rules before the key is formed. A mapped address must
  // be unwrapped first; cut to its /64, it would become ::/64, the same key for all mapped
  // clients.
  EXPECT_EQ(limitIP(request("127.0.0.1", {"::ffff:5.6.7.8"}), none), "5.6.7.8");
  EXPECT_EQ(limitIP(request("127.0.0.1", {"2001:db8::9"}), none), "2001:db8::/64");
  EXPECT_EQ(limitIP(request("weird", {}), none), "weird");
}

// TLS on the connection settles the matter whoever the peer is. Without it, the header counts only
// from a trusted peer, and then only the first item of the first line, compared without regard to
// case or surrounding blanks.
TEST(SecureRequest, TrustedProxyDecides) {
  struct Case {
    const char* name;
    const char* peer;
    std::vector<std::string> proto;
    bool tls;
    bool want;
  };
  const Case cases[] = {
      {"TLS", "8.8.8.8", {}, true, true},
      {"untrusted peer", "8.8.8.8", {"https"}, false, false},
      {"https", "127.0.0.1", {"https"}, false, true},
      {"capitals", "127.0.0.1", {"HTTPS"}, false, true},
      {"blanks", "127.0.0.1", {" https "}, false, true},
      {"first item https", "127.0.0.1", {"https, http"}, false, true},
      {"first item http", "127.0.0.1", {"http, https"}, false, false},
      {"first line only", "127.0.0.1", {"http", "https"}, false, false},
      {"absent", "127.0.0.1", {}, false, false},
      {"other word", "127.0.0.1", {"wss"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(secureRequest(request(c.peer, {}, c.proto, c.tls), TrustedProxies{}), c.want);
  }
}

// As with client addresses, configuring ranges withdraws the trust in loopback: its "https" header
// is ignored, though its own TLS connection still counts.
TEST(SecureRequest, ConfiguredRangesExcludeLoopback) {
  const TrustedProxies proxies = ranges("10.0.0.0/8");
  EXPECT_FALSE(secureRequest(request("127.0.0.1", {}, {"https"}), proxies));
  EXPECT_TRUE(secureRequest(request("127.0.0.1", {}, {}, true), proxies));
  EXPECT_TRUE(secureRequest(request("10.2.3.4", {}, {"https"}), proxies));
}

}  // namespace
}  // namespace tvn
