#pragma once
// Which peers are trusted proxies, which address is a request's client, how
// the client is keyed in rate limits, and whether a request counts as secure.
// The trusted ranges are passed in explicitly: the Server holds the one list
// parsed at start and never changes it, so readers need no lock.
#include <optional>
#include <string>
#include <vector>

#include "base/ip.h"
#include "http/request.h"

namespace tvn {

struct TrustedProxies {
  // Empty: exactly the loopback peers are trusted.
  std::vector<ip::Range> ranges;
};

bool trustedProxy(const std::optional<ip::Addr>& addr, const TrustedProxies& proxies);
// The connection's peer is a trusted proxy.
bool fromPrivatePeer(const http::Request& r, const TrustedProxies& proxies);
// The client address: the peer, or behind trusted proxies the address found
// by walking X-Forwarded-For from the right.
std::string clientIP(const http::Request& r, const TrustedProxies& proxies);
// The client's rate-limit key: an IPv6 client is keyed by its /64 network.
std::string limitIP(const http::Request& r, const TrustedProxies& proxies);
// Arrived over TLS, or through a trusted proxy that says "https".
bool secureRequest(const http::Request& r, const TrustedProxies& proxies);

}  // namespace tvn
