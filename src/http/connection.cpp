#include <array>
#include <cstring>
#include <exception>

#include "base/ascii.h"
#include "base/log.h"
#include "http/conn_body.h"
#include "http/request_checks.h"
#include "http/server_impl.h"
#include "http/url.h"

namespace tvn::http {

// JSON bodies the API accepts are at most 1 MiB; one byte more shows a larger one.
constexpr std::size_t kReadAheadMax = 1 << 20;

namespace {

const Conn::Refusal kBodiesBusy{503,
                                "503 Service Unavailable: too many request bodies in progress, "
                                "try again shortly"};

// Runs fn on the worker pool and resumes the awaiting coroutine on its own
// executor. An exception fn throws is rethrown in the coroutine: it must
// resume either way, or its connection would never be released.
template <class F>
awaitable<void> onPool(WorkerPool& pool, F fn) {
  return asio::async_initiate<decltype(use_awaitable), void(std::exception_ptr)>(
      [&pool, fn = std::move(fn)](auto handler) mutable {
        pool.post([fn = std::move(fn), handler = std::move(handler)]() mutable {
          std::exception_ptr failure;
          try {
            fn();
          } catch (...) {
            failure = std::current_exception();
          }
          auto ex = asio::get_associated_executor(handler);
          asio::dispatch(ex, [handler = std::move(handler), failure]() mutable {
            std::move(handler)(failure);
          });
        });
      },
      use_awaitable);
}

}  // namespace

awaitable<void> Conn::writeSimple(int status, std::string_view body) {
  bh::response<bh::string_body> res{static_cast<bh::status>(status), 11};
  res.set(bh::field::content_type, "text/plain; charset=utf-8");
  res.set(bh::field::connection, "close");
  res.body() = std::string(body);
  res.prepare_payload();
  co_await bh::async_write(socket, res, kTuple);
}

awaitable<void> Conn::closeGracefully() {
  // Send our FIN, then read what the client still sends for a moment, so an
  // unread body does not make the kernel reset the connection under the answer.
  // The byte bound lies above the largest body any route takes: a client still
  // sending a refused upload must get to read the answer, and the time bound
  // keeps a slow one from holding the connection.
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  arm(std::chrono::milliseconds(500));
  char sink[16384];
  std::size_t drained = 0;
  while (!ec && !deadlineExpired && drained < (32u << 20)) {
    readInFlight = true;
    auto [e, n] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
    readInFlight = false;
    ec = e;
    drained += n;
  }
  stopTimer();
  socket.close(ec);
}

bool Conn::bodyWanted(const Request& req) const {
  if (!server->bodyCheck) return true;
  try {
    return server->bodyCheck(req);
  } catch (...) {
    return true;  // read as before; the handler's run reports what is wrong
  }
}

Answer Conn::answer(const Request& req, Response& w, const ConnBody& body) const {
  const unsigned version = parser->get().version() == 10 ? 10 : 11;
  return wireAnswer(req, version, w, keepOpen(w, body));
}

awaitable<bool> Conn::send(const Answer& a) {
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(a.head), asio::buffer(a.body)};
  auto [ec, n] = co_await asio::async_write(socket, buffers, kTuple);
  co_return !ec;
}

awaitable<void> Conn::refuse(Refusal r) {
  disarm();
  co_await writeSimple(r.status, r.text);
  co_await closeGracefully();
}

void Conn::closeAtOnce() {
  stopTimer();
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

awaitable<bool> Conn::awaitRequest(bool first) {
  const ServerOptions& opt = server->opt;
  // The header deadline on a new connection, the idle limit between requests.
  // `idle` is read by shutdown on this connection's own context, so no lock is needed.
  if (server->stopping || evicted) co_return false;
  idle = true;
  // A buffer grown by an upload is not kept for the idle wait.
  if (buffer.size() == 0 && buffer.capacity() > 16384) buffer.shrink_to_fit();
  if (buffer.size() == 0) {
    arm(first ? opt.headerTimeout : opt.idleTimeout);
    if (!first) idleSince = std::max<Clock::rep>(1, Clock::now().time_since_epoch().count());
    readInFlight = true;
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(8192), kTuple);
    readInFlight = false;
    idleSince = 0;
    if (ec || deadlineExpired) co_return false;
    buffer.commit(n);
  }
  if (server->stopping && !first) co_return false;
  idle = false;
  co_return true;
}

awaitable<Conn::HeaderRead> Conn::readHeader(Request& req) {
  const ServerOptions& opt = server->opt;
  parser.emplace();
  parser->header_limit(static_cast<std::uint32_t>(opt.headerLimit));
  parser->body_limit(boost::none);
  arm(opt.headerTimeout);
  readInFlight = true;
  auto [ec, n] = co_await bh::async_read_header(socket, buffer, *parser, kTuple);
  readInFlight = false;
  if (deadlineExpired) co_return HeaderRead{.ended = true};
  if (ec == bh::error::header_limit)
    co_return HeaderRead{.refusal = Refusal{431, "431 Request Header Fields Too Large"}};
  if (ec == bh::error::end_of_stream || ec == asio::error::eof ||
      ec == asio::error::operation_aborted || ec == asio::error::connection_reset)
    co_return HeaderRead{.ended = true};
  if (ec) co_return HeaderRead{.refusal = Refusal{400, "400 Bad Request"}};
  co_return HeaderRead{.refusal = takeRequest(req)};
}

std::optional<Conn::Refusal> Conn::takeRequest(Request& req) const {
  auto& msg = parser->get();
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  for (const auto& field : msg) req.headers.add(field.name_string(), field.value());
  auto hosts = req.headers.values("Host");
  auto target = parseTarget(req.target);
  bool badHost = hosts.size() > 1 || (hosts.empty() && msg.version() >= 11) ||
                 (!hosts.empty() && !validHost(hosts[0]));
  if (!target || badHost)
    return Refusal{
        400, badHost ? "400 Bad Request: missing or malformed Host header" : "400 Bad Request"};
  if (badTransferEncoding(req.headers))
    return Refusal{400, "400 Bad Request: unsupported Transfer-Encoding"};
  req.rawPath = std::move(target->rawPath);
  req.path = std::move(target->path);
  req.rawQuery = std::move(target->rawQuery);
  req.host = hosts.empty() ? "" : std::string(hosts[0]);
  req.chunked = parser->chunked();
  if (!req.chunked) req.contentLength = parser->content_length().value_or(0);
  req.remoteIP = remoteIP;
  req.remotePort = remotePort;
  return std::nullopt;
}

awaitable<void> Conn::startBody(const Request& req, ConnBody& body, Clock::time_point started) {
  sendContinue = equalFold(req.headers.get("Expect"), "100-continue") && !parser->is_done();
  auto left = server->opt.requestTimeout - (Clock::now() - started);
  arm(left > Clock::duration::zero() ? left : Clock::duration(1));
  // Only a body its handler may read is read ahead, and only once the
  // route is known: a request for no route, or for one that never reads a
  // body, gets its answer without it.
  if (!parser->is_done() && jsonBody(req.headers) && bodyWanted(req))
    co_await body.readAhead(kReadAheadMax + 1);
}

bool Conn::answersInline(const Request& req) const {
  if (!server->inlineCheck || !parser->is_done()) return false;
  try {
    return server->inlineCheck(req);
  } catch (...) {
    return false;  // the pool's run reports it
  }
}

bool Conn::keepOpen(const Response& w, const ConnBody& body) const {
  const bool bodyDone = parser->is_done();
  return parser->get().keep_alive() && bodyDone && !w.closeRequested() && !body.failed() &&
         !server->stopping && !evicted;
}

awaitable<void> Conn::run() {
  auto self = shared_from_this();
  for (bool first = true;; first = false) {
    if (!co_await awaitRequest(first)) break;
    const auto started = Clock::now();
    Request req;
    const HeaderRead header = co_await readHeader(req);
    if (header.ended) break;
    if (header.refusal) {
      co_await refuse(*header.refusal);
      co_return;
    }
    auto body = std::make_shared<ConnBody>(self);
    req.body = body.get();
    co_await startBody(req, *body, started);
    if (body->overBudget()) {
      co_await refuse(kBodiesBusy);
      co_return;
    }

    Answer a;
    Server::Impl& srv = *server;
    auto handle = [this, &srv, &req, &a, &body] {
      Response w;
      runHandler(srv.handler, w, req);
      a = answer(req, w, *body);
      // What the route attached to the request goes where it was made, too.
      req.caller.reset();
      req.pathValues = {};
    };
    if (answersInline(req))
      handle();
    else
      co_await onPool(*srv.pool, handle);
    disarm();
    if (!co_await send(a)) break;
    if (!a.keepAlive) {
      co_await closeGracefully();
      co_return;
    }
  }
  closeAtOnce();
}

}  // namespace tvn::http
