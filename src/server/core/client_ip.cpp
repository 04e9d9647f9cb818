/*
 * Decides how far forwarding headers are believed: X-Forwarded-For and X-Forwarded-Proto count
 * only when the connection's own peer is a trusted proxy. clientIP and secureRequest both make
 * that peer check before reading a header, and limitIP builds its key on clientIP's answer. The
 * functions keep no state.
 */
#include "server/core/client_ip.h"

#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

namespace tvn {
namespace {

bool inRanges(const ip::Addr& addr, const TrustedProxies& proxies) {
  for (const ip::Range& range : proxies.ranges) {
    if (range.contains(addr)) return true;
  }
  return false;
}

}  // namespace

bool trustedProxy(const std::optional<ip::Addr>& addr, const TrustedProxies& proxies) {
  if (!addr) return false;
  if (proxies.ranges.empty()) return addr->isLoopback();
  return inRanges(*addr, proxies);
}

bool fromPrivatePeer(const http::Request& r, const TrustedProxies& proxies) {
  return trustedProxy(ip::Addr::parse(r.remoteIP), proxies);
}

std::string clientIP(const http::Request& r, const TrustedProxies& proxies) {
  std::string answer = r.remoteIP;
  if (!fromPrivatePeer(r, proxies)) return answer;
  std::string joined;
  bool first = true;
  for (std::string_view line : r.headers.values("X-Forwarded-For")) {
    if (!first) joined += ',';
    joined += line;
    first = false;
  }
  if (joined.empty()) return answer;
  std::string_view rest = joined;
  while (true) {
    const std::size_t comma = rest.rfind(',');
    const std::string_view item =
        utf8::trimSpace(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    const auto addr = ip::Addr::parse(item);
    // An unreadable item ends the walk with the last address that parsed, or the peer if none did.
    if (!addr) return answer;
    answer = addr->str();
    if (proxies.ranges.empty() || !inRanges(*addr, proxies)) return answer;
    if (comma == std::string_view::npos) return answer;
    rest = rest.substr(0, comma);
  }
}

std::string limitIP(const http::Request& r, const TrustedProxies& proxies) {
  std::string client = clientIP(r, proxies);
  const auto addr = ip::Addr::parse(client);
  if (addr && !addr->is4()) return addr->masked(64).str() + "/64";
  return client;
}

bool secureRequest(const http::Request& r, const TrustedProxies& proxies) {
  if (r.tls) return true;
  if (!fromPrivatePeer(r, proxies)) return false;
  std::string_view proto = r.headers.get("X-Forwarded-Proto");
  // Only the first item counts; without a comma find gives npos and substr keeps the whole value.
  proto = proto.substr(0, proto.find(','));
  return ascii::equalFold("https", utf8::trimSpace(proto));
}

}  // namespace tvn
