/*
 * Turns one HTTP request into one HTTP answer around a call to Server. serveHTTP first checks the
 * method, Host, headers and body state, refusing in plain text; once the body is being parsed,
 * refusals are JSON-RPC errors. A valid request then goes to the server that serverFor picks, and
 * its result or error is sent back under the request's id. Nothing is kept between requests.
 */
#include "mcp/transport.h"

#include <boost/json/serialize.hpp>

#include "base/ascii.h"
#include "base/ip.h"
#include "base/quote.h"
#include "json/read.h"
#include "json/write.h"

namespace tvn::mcp {

namespace bj = boost::json;

// Joining matters to the callers: Accept sent as two headers still satisfies acceptsBoth, while a
// repeated Mcp-Protocol-Version becomes "a, b" and matches no supported version.
std::string HttpCall::header(std::string_view name) const {
  std::string out;
  for (const auto& [k, v] : headers)
    if (ascii::lower(k) == ascii::lower(name)) out += (out.empty() ? "" : ", ") + v;
  return out;
}

namespace {

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The media type of a Content-Type or Accept item, lower-cased, without parameters.
std::string mediaType(std::string_view item) {
  // Trimming follows the cut at ";", so "Application/JSON ; charset=utf-8" gives
  // "application/json". Without a ";" the whole item is kept.
  return ascii::lower(trimSpaces(item.substr(0, item.find(';'))));
}

bool acceptsBoth(std::string_view accept) {
  bool json = false, stream = false;
  while (!accept.empty()) {
    auto comma = accept.find(',');
    std::string t = mediaType(accept.substr(0, comma));
    json = json || t == "application/json";
    stream = stream || t == "text/event-stream";
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away.
    if (comma == std::string_view::npos) break;
    accept.remove_prefix(comma + 1);
  }
  return json && stream;
}

HttpAnswer plain(int status, std::string text) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text) + "\n"};
}

// id is the request's own, or null when no usable one could be read. body holds the one member,
// "result" or "error", that joins jsonrpc and id.
HttpAnswer rpc(int status, const bj::value& id, bj::object body) {
  bj::object msg{{"jsonrpc", "2.0"}, {"id", id}};
  for (auto& [k, v] : body) msg[k] = std::move(v);
  return {status, {{"Content-Type", "application/json"}}, json::write(bj::value(std::move(msg)))};
}

HttpAnswer rpcError(int status, const bj::value& id, int code, std::string message) {
  return rpc(status, id,
             bj::object{{"error", bj::object{{"code", code}, {"message", std::move(message)}}}});
}

}  // namespace

std::optional<std::string> bearerToken(std::string_view authorization) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < authorization.size()) {
    while (i < authorization.size() && ascii::isSpace(authorization[i])) ++i;
    std::size_t start = i;
    while (i < authorization.size() && !ascii::isSpace(authorization[i])) ++i;
    // White space at the end leaves start equal to i; skipping that empty field keeps "Bearer abc
    // " at two fields.
    if (i > start) fields.push_back(authorization.substr(start, i - start));
  }
  if (fields.size() != 2 || ascii::lower(fields[0]) != "bearer") return std::nullopt;
  return std::string(fields[1]);
}

bool loopbackHost(std::string_view host) {
  std::string_view name = host;
  // Cuts the port off. "[::1]:8080" gives "::1" and "localhost:8080" gives "localhost"; a bare
  // "::1" has more than one colon, so it is taken whole as an address.
  if (!name.empty() && name.front() == '[') {
    auto close = name.find(']');
    if (close == std::string_view::npos) return false;
    name = name.substr(1, close - 1);
  } else if (auto colon = name.find(':'); colon != std::string_view::npos &&
                                          name.find(':', colon + 1) == std::string_view::npos) {
    name = name.substr(0, colon);
  }
  // The one name accepted as text; anything else must parse as a loopback address, and no name is
  // resolved.
  if (ascii::lower(name) == "localhost") return true;
  auto addr = ip::Addr::parse(name);
  return addr && addr->isLoopback();
}

HttpAnswer serveHTTP(const HttpCall& call, const ServerFor& serverFor) {
  if (call.method != "POST") {
    HttpAnswer a = plain(405, "method not allowed");
    a.headers.emplace_back("Allow", "POST");
    return a;
  }
  // A page that rebinds its own name to 127.0.0.1 must not reach a local server.
  if (call.loopbackListener && !loopbackHost(call.host))
    return plain(403, "Forbidden: invalid Host header " + quoteGo(call.host));
  if (!acceptsBoth(call.header("Accept")))
    return plain(400,
                 "Bad Request: Accept must contain both 'application/json' and "
                 "'text/event-stream'");
  if (mediaType(call.header("Content-Type")) != "application/json")
    return plain(415, "Unsupported Media Type: Content-Type must be 'application/json'");
  // The flags are tested before the body is used, since it may then be incomplete and its size
  // proves nothing. A body of exactly 1048576 bytes still passes the size test below.
  if (call.bodyTooLarge) return plain(413, "Request Entity Too Large: body over 1048576 bytes");
  if (call.bodyBroken) return plain(400, "Bad Request: failed to read body");
  if (call.body.size() > kMaxBody)
    return plain(413, "Request Entity Too Large: body over 1048576 bytes");
  // A request without this header is let through.
  if (std::string v = call.header("Mcp-Protocol-Version"); !v.empty() && !supportedVersion(v)) {
    std::string list;
    for (const char* s : kProtocolVersions) list += (list.empty() ? "" : ", ") + std::string(s);
    return plain(400, "Bad Request: Unsupported protocol version " + quoteGo(v) +
                          " (supported versions: " + list + ")");
  }

  auto parsed = json::parseWhole(call.body);
  if (!parsed) return rpcError(400, nullptr, kParseError, "parse error: " + parsed.error());
  if (!parsed->is_object())
    return rpcError(400, nullptr, kInvalidRequest,
                    "invalid request: not a single JSON-RPC message");
  const bj::object& msg = parsed->get_object();
  const bj::value* version = msg.if_contains("jsonrpc");
  const bj::value* id = msg.if_contains("id");
  const bj::value* method = msg.if_contains("method");
  // Worked out before the checks below so that their errors can carry it: id 7 or "a" is echoed,
  // while 1.5 or null is answered with null.
  bj::value replyID = id && (id->is_string() || id->is_int64() || id->is_uint64()) ? *id : nullptr;
  if (!version || !version->is_string() || version->get_string() != "2.0")
    return rpcError(400, replyID, kInvalidRequest, "invalid request: jsonrpc must be \"2.0\"");
  // An id that is present but null is refused here, not taken for a notification.
  if (id && !id->is_string() && !id->is_int64() && !id->is_uint64())
    return rpcError(400, nullptr, kInvalidRequest, "invalid request: bad id");
  if (!method) {
    // A client's answer to a request we never sent: nothing to do.
    if (id && (msg.contains("result") || msg.contains("error"))) return {202, {}, {}};
    return rpcError(400, replyID, kInvalidRequest, "invalid request: no method");
  }
  if (!method->is_string())
    return rpcError(400, replyID, kInvalidRequest, "invalid request: method must be a string");
  // No handler runs for a message without an id, even for tools/call. Past this line id is not
  // null, so *id can be used.
  if (!id) return {202, {}, {}};  // notifications change nothing in a stateless server

  const bj::value* params = msg.if_contains("params");
  // A null value stands in for missing params, which Server::call reads as an empty object.
  static const bj::value none;
  const Server& server = serverFor(call);
  auto result =
      server.call(std::string_view(method->get_string()), params ? *params : none, call.context);
  // The message itself was well formed, so a method's error travels with status 200; the 400
  // answers are for messages that never reach a server.
  if (!result) return rpcError(200, *id, result.error().code, result.error().message);
  return rpc(200, *id, bj::object{{"result", std::move(*result)}});
}

}  // namespace tvn::mcp
