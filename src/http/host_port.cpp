/*
 * Splits addresses at the port's colon and checks port numbers; splitHostPort accepts any port
 * text, even empty, so parsePort must judge it.
 */
#include "http/host_port.h"

namespace tvn::http {

bool splitHostPort(std::string_view addr, std::string& host, std::string& port) {
  if (!addr.empty() && addr[0] == '[') {
    auto end = addr.find(']');
    if (end == std::string_view::npos || end + 1 >= addr.size() || addr[end + 1] != ':')
      return false;
    host = std::string(addr.substr(1, end - 1));
    port = std::string(addr.substr(end + 2));
  } else {
    auto colon = addr.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = std::string(addr.substr(0, colon));
    // "::1:80" is ambiguous without brackets; host has already been overwritten by then.
    if (host.find(':') != std::string::npos) return false;  // too many colons
    port = std::string(addr.substr(colon + 1));
  }
  return true;
}

std::optional<std::uint16_t> parsePort(std::string_view port) {
  // Five digits at most keep value below 100000, so it cannot overflow.
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace tvn::http
