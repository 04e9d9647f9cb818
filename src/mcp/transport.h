#pragma once
// The streamable HTTP transport in stateless mode with single JSON answers:
// every POST carries one JSON-RPC message and is a complete exchange. The
// caller hands over the request as plain values and sends the answer back.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/server.h"

namespace tvn::mcp {

struct HttpCall {
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;  // names in any case
  std::string body;
  bool bodyTooLarge = false;      // the sender went past the body limit
  bool bodyBroken = false;        // the body could not be read to its end
  bool loopbackListener = false;  // the connection reached a loopback address
  std::string host;               // the Host header
  CallContext context;

  // Every value of the header joined by ", "; "" when absent.
  std::string header(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

inline constexpr std::size_t kMaxBody = 1048576;

// Picks the server for a request.
using ServerFor = std::function<const Server&(const HttpCall&)>;

HttpAnswer serveHTTP(const HttpCall& call, const ServerFor& serverFor);

// The token of an Authorization value "Bearer <token>" (scheme in any case,
// fields split at runs of white space); nullopt unless there are exactly two.
std::optional<std::string> bearerToken(std::string_view authorization);

// Whether a Host header names localhost or a loopback address (port allowed).
bool loopbackHost(std::string_view host);

}  // namespace tvn::mcp
