/*
 * Runs a request's handler and turns the Response it filled into the bytes to send. A handler's
 * exception is answered in runHandler, and a failure to build the wire form in wireAnswer; both
 * log the cause and give the client a fixed text without it. serialize does the conversion for the
 * normal answer and for the fallback, and empties the Response it was given.
 */
#include "http/answer.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <exception>

#include "base/log.h"

namespace tvn::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;

namespace {

// The Date header, formatted at most once per second.
const std::string& httpDate() {
  // Each thread has its own copy, so no lock is needed; the text behind the returned reference
  // changes when this thread formats a later second.
  thread_local std::time_t last = 0;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now != last) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    text = buf;
    last = now;
  }
  return text;
}

constexpr std::string_view kInternalError =
    "{\"code\":\"common.internalError\",\"error\":\"internal error\"}\n";

void internalError(Response& w) {
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(500);
  w.write(kInternalError);
}

}  // namespace

void runHandler(const Handler& handler, Response& w, const Request& req) {
  std::string cause;
  try {
    handler(w, req);
    return;
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
    cause = "unknown exception";
  }
  log::printf("http: {} {} from {}: 500 common.internalError: {}", req.method, req.path,
              req.remoteIP, cause);
  // Drops the headers and body the handler had set before it threw. closeAfter must follow, as a
  // request to close made on the old Response is lost here.
  w = Response{};
  internalError(w);
  w.closeAfter();
}

namespace {

Answer serialize(std::string_view method, unsigned version, Response& w, bool keepAlive) {
  const int status = w.status();
  // HTTP allows no body with 1xx, 204 and 304, so they get neither a body nor a computed
  // Content-Length.
  const bool noBody = status < 200 || status == 204 || status == 304;
  bh::response<bh::empty_body> res{static_cast<bh::status>(status), version};
  // insert keeps repeated names as separate fields, which several Set-Cookie headers need; set
  // would leave just the last.
  for (const auto& [name, value] : w.header().all()) res.insert(name, value);
  if (!res.count(bh::field::date)) res.set(bh::field::date, httpDate());
  res.keep_alive(keepAlive);
  Answer a;
  a.keepAlive = keepAlive;
  if (method == "HEAD" || noBody) {
    // HEAD announces the length its body would have had but sends none; a length the handler set
    // itself is kept.
    if (!noBody && !res.count(bh::field::content_length)) res.content_length(w.body().size());
  } else {
    res.content_length(w.body().size());
    a.body = std::move(w.mutableBody());
  }
  bh::serializer<false, bh::empty_body> sr{res};
  beast::error_code ec;
  while (!ec && !sr.is_done())
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (asio::const_buffer b : beast::buffers_range_ref(buffers))
        a.head.append(static_cast<const char*>(b.data()), b.size());
      // Without consume the serializer would offer the same buffers again and the loop would not
      // end.
      sr.consume(beast::buffer_bytes(buffers));
    });
  // Reset only after all else succeeded: when something above throws, wireAnswer still reads the
  // status from w to log it and choose the fallback.
  w = Response{};
  return a;
}

// What is sent when the handler's answer cannot be put in wire form (a
// header field past what the wire form holds): a redirect whose Location grew
// that long was made from an over-long address, anything else is our fault.
Response unsendable(const Response& w) {
  Response r;
  // A 302 with too long a Location thus becomes a 414, while a 200 with an oversized header
  // becomes a 500.
  if (w.status() >= 300 && w.status() < 400) {
    r.header().set("Content-Type", "text/plain; charset=utf-8");
    r.writeHeader(414);
    r.write("414 URI Too Long");
  } else {
    internalError(r);
  }
  r.closeAfter();
  return r;
}

}  // namespace

Answer wireAnswer(const Request& req, unsigned version, Response& w, bool keepAlive) {
  try {
    return serialize(req.method, version, w, keepAlive);
  } catch (const std::exception& e) {
    log::printf("http: {} {} from {}: the {} answer cannot be sent: {}", req.method,
                req.rawPath.substr(0, 200), req.remoteIP, w.status(), e.what());
  }
  // Must be built before w is reset, since it depends on the status. The fallback goes out with
  // keepAlive false whatever the caller asked for.
  Response fallback = unsendable(w);
  w = Response{};
  return serialize(req.method, version, fallback, false);
}

}  // namespace tvn::http
