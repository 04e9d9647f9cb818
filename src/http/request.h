#pragma once
// One HTTP request as handlers see it: no Beast types.
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/body_reader.h"
#include "http/headers.h"

namespace tvn::http {

struct Request {
  std::string method;    // "GET", "POST", ... as sent
  std::string target;    // the request target as sent
  std::string rawPath;   // escaped path of the target
  std::string path;      // percent-decoded path
  std::string rawQuery;  // text after "?", undecoded
  Headers headers;
  std::string host;                            // the Host header
  std::optional<std::uint64_t> contentLength;  // declared length; absent for chunked bodies
  bool chunked = false;
  std::string remoteIP;  // canonical text; IPv4-mapped peers are plain IPv4
  std::uint16_t remotePort = 0;
  bool tls = false;  // never set by this server; TLS ends at a proxy

  // Filled by the router: the values of the pattern's {name} wildcards, decoded.
  std::vector<std::pair<std::string, std::string>> pathValues;
  // Filled by the router: the pattern that matched, "" when none did.
  std::string_view route;
  // The body; reading it is up to the handler (or decode()).
  BodyReader* body = nullptr;
  // Set by the request wrapper: the authenticated caller of the request.
  mutable std::any caller;

  std::string_view pathValue(std::string_view name) const;
  // First value of a query parameter, decoded ("" when absent).
  std::string query(std::string_view name) const;
  bool hasQuery(std::string_view name) const;
  // Values of every Cookie header field with this name, in order.
  std::vector<std::string> cookies(std::string_view name) const;
  std::string_view header(std::string_view name) const { return headers.get(name); }
};

}  // namespace tvn::http
