#include "http/server.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "base/host_chars.h"
#include "base/log.h"
#include "http/url.h"
#include "http/worker_pool.h"

namespace tvn::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto kTuple = asio::as_tuple(use_awaitable);
// JSON bodies the API accepts are at most 1 MiB; one byte more shows a larger one.
constexpr std::size_t kReadAheadMax = 1 << 20;
// The default cap on open connections, below the descriptor limit: an idle or
// slow connection costs a few dozen KiB, so this bounds them to a few hundred MiB.
constexpr std::size_t kMaxConnections = 10000;
// What the read-ahead takes from the connection per step.
constexpr std::size_t kReadAheadChunk = 8192;
// Descriptors kept free of connections for the store, uploads and mail.
constexpr std::size_t kSpareDescriptors = 128;
// A refused connection is logged at most this often.
constexpr auto kRefusedLogEvery = std::chrono::minutes(1);
// Freed connection memory goes back to the system once the count falls to a
// quarter of a peak of at least this many.
constexpr std::size_t kTrimPeak = 64;

namespace {

// Runs fn on the worker pool and resumes the awaiting coroutine on its own executor.
template <class F>
awaitable<void> onPool(WorkerPool& pool, F fn) {
  return asio::async_initiate<decltype(use_awaitable), void()>(
      [&pool, fn = std::move(fn)](auto handler) mutable {
        pool.post([fn = std::move(fn), handler = std::move(handler)]() mutable {
          fn();
          auto ex = asio::get_associated_executor(handler);
          asio::dispatch(ex, std::move(handler));
        });
      },
      use_awaitable);
}

thread_local bool tIOThread = false;

// The cores this process may run on, which may be fewer than the machine has.
std::size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The Date header, formatted at most once per second.
const std::string& httpDate() {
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

bool validHost(std::string_view host) {
  for (char c : host)
    if (!hostchar::inHeader(c)) return false;
  return true;
}

// RFC 9112 section 6.3: a request whose transfer coding does not end in
// "chunked" has no knowable length; it must be refused, never read as bodiless.
bool badTransferEncoding(const Headers& headers) {
  auto values = headers.values("Transfer-Encoding");
  if (values.empty()) return false;
  int chunked = 0;
  std::string_view last;
  for (std::string_view value : values) {
    std::size_t i = 0;
    while (i <= value.size()) {
      std::size_t j = value.find(',', i);
      if (j == std::string_view::npos) j = value.size();
      std::string_view coding = ascii::trimBlanks(value.substr(i, j - i));
      if (!coding.empty()) {
        last = coding;
        if (equalFold(coding, "chunked")) ++chunked;
      }
      i = j + 1;
    }
  }
  return chunked != 1 || !equalFold(last, "chunked");
}

// Whether the body is JSON, which the connection reads before the handler runs.
bool jsonBody(const Headers& headers) {
  std::string_view type = headers.get("Content-Type");
  type = ascii::trimBlanks(type.substr(0, type.find(';')));
  return equalFold(type, "application/json");
}

constexpr std::string_view kInternalError =
    "{\"code\":\"common.internalError\",\"error\":\"internal error\"}\n";

// Runs the handler; an exception becomes a 500 with one log line, and the
// connection closes after it since the body may be partly read.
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
  w = Response{};
  w.header().set("Content-Type", "application/json; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(500);
  w.write(kInternalError);
  w.closeAfter();
}

// An answer as it goes on the wire: the status line and header fields, then
// the body.
struct Answer {
  std::string head;
  std::string body;
  bool keepAlive = false;
};

// Turns the handler's answer into wire form, moving its body out. It runs
// where the handler ran: on the pool that keeps the I/O thread to one write,
// and what the answer allocated is freed on the thread that allocated it.
Answer wireAnswer(std::string_view method, unsigned version, Response& w, bool keepAlive) {
  const int status = w.status();
  const bool noBody = status < 200 || status == 204 || status == 304;
  bh::response<bh::empty_body> res{static_cast<bh::status>(status), version};
  for (const auto& [name, value] : w.header().all()) res.insert(name, value);
  if (!res.count(bh::field::date)) res.set(bh::field::date, httpDate());
  res.keep_alive(keepAlive);
  Answer a;
  a.keepAlive = keepAlive;
  if (method == "HEAD" || noBody) {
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
      sr.consume(beast::buffer_bytes(buffers));
    });
  w = Response{};
  return a;
}

std::string canonicalIP(const asio::ip::address& addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
}

}  // namespace

struct Conn;
class ConnBody;

struct Server::Impl {
  Handler handler;
  ServerOptions opt;
  InlineCheck inlineCheck;
  BodyCheck bodyCheck;
  // One single-threaded context per I/O thread: a connection lives on one of
  // them, so its handlers never run concurrently and need no strand. The
  // first context also runs the acceptor.
  std::vector<std::unique_ptr<asio::io_context>> ios;
  std::size_t nextIO = 0;
  asio::io_context& io() { return *ios[0]; }
  std::optional<WorkerPool> pool;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;

  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Conn>> conns;
  std::size_t peakConns = 0;  // since memory was last given back; under mu
  // Connections refused at the cap: the count since the last log line, and
  // when that was (touched by the accept loop only).
  std::size_t refused = 0;
  Clock::time_point refusedLogged{};
  // Written under mu, read without it on every request.
  std::atomic<bool> stopping{false};
  // Set when the server is destroyed with handlers still running.
  std::atomic<bool> abandoned{false};
  std::string acceptError;

  awaitable<void> acceptLoop();
  void remove(const std::shared_ptr<Conn>& c);
  bool atCap();
  void noteRefused();  // logs at most once per kRefusedLogEvery
};

// One connection: socket, read buffer, parser and the read deadline.
struct Conn : std::enable_shared_from_this<Conn> {
  Conn(Server::Impl* srv, tcp::socket s)
      : server(srv), socket(std::move(s)), timer(socket.get_executor()) {}

  // The server outlives its connections: its destructor stops the I/O threads
  // and destroys every pending coroutine before it goes.
  Server::Impl* server;
  tcp::socket socket;
  asio::steady_timer timer;
  beast::flat_buffer buffer;
  std::optional<bh::request_parser<bh::buffer_body>> parser;
  std::string remoteIP;
  std::uint16_t remotePort = 0;

  // Touched only on the connection's own I/O context (every member below).
  bool idle = true;
  bool readInFlight = false;
  bool sendContinue = false;
  // The read deadline. Moving it costs nothing: the timer only wakes at the
  // earliest deadline it was given and re-waits for a later one, so a request
  // usually arms no timer at all.
  Clock::time_point deadline = Clock::time_point::max();
  Clock::time_point timerAt = Clock::time_point::max();
  bool deadlineExpired = false;

  void arm(Clock::duration d) {
    deadline = Clock::now() + d;
    deadlineExpired = false;
    if (deadline < timerAt) wakeAt(deadline);
  }
  void disarm() {
    deadline = Clock::time_point::max();
    deadlineExpired = false;
  }
  void wakeAt(Clock::time_point at) {
    timerAt = at;
    timer.expires_at(at);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;  // replaced by an earlier wake-up, or the connection ended
      self->timerAt = Clock::time_point::max();
      if (self->deadline == Clock::time_point::max()) return;
      if (Clock::now() < self->deadline) return self->wakeAt(self->deadline);
      self->deadlineExpired = true;
      if (self->readInFlight) {
        beast::error_code ignored;
        self->socket.cancel(ignored);
      }
    });
  }
  void stopTimer() {
    deadline = Clock::time_point::max();
    timerAt = Clock::time_point::max();
    timer.cancel();
  }

  bool abandoned() const { return server->abandoned.load(); }

  // A request refused before any handler sees it: the status and the plain
  // text of the answer, after which the connection closes.
  struct Refusal {
    int status;
    std::string_view text;
  };
  // What reading the next request's header came to: the connection ends
  // without an answer, the request is refused, or (neither) it goes on.
  struct HeaderRead {
    bool ended = false;
    std::optional<Refusal> refusal{};
  };

  // Serves one request after another until the connection ends.
  awaitable<void> run();
  // Waits for the first bytes of the next request; false when the connection
  // is to end (shutdown, the header or idle deadline, the peer gone).
  awaitable<bool> awaitRequest(bool first);
  // Reads the request's header into req under the header deadline.
  awaitable<HeaderRead> readHeader(Request& req);
  // Fills req from the parsed header; why it is refused, if it is.
  std::optional<Refusal> takeRequest(Request& req) const;
  // Readies the body for the handler: a client waiting to send it is told to
  // go on at the first read, the rest of the request gets what is left of the
  // whole-request limit, and a JSON body the route may read is read ahead.
  awaitable<void> startBody(const Request& req, ConnBody& body, Clock::time_point started);
  bool bodyWanted(const Request& req) const;
  // Whether the route answers at once on this I/O thread instead of the pool.
  bool answersInline(const Request& req) const;
  // Whether the connection takes another request after this answer.
  bool keepOpen(const Response& w, const ConnBody& body) const;
  // The handler's answer in wire form; on the thread that ran the handler,
  // once it has returned (the connection reads nothing meanwhile).
  Answer answer(const Request& req, Response& w, const ConnBody& body) const;
  awaitable<bool> send(const Answer& a);
  // Answers a refused request and closes the connection.
  awaitable<void> refuse(Refusal r);
  awaitable<void> closeGracefully();
  void closeAtOnce();
  awaitable<void> writeSimple(int status, std::string_view body);
};

// The body reader handed to handlers: blocking reads on the worker thread,
// performed as async reads on the connection's own I/O context. A small body
// (JSON) is read ahead by the connection itself and handed out from memory.
class ConnBody final : public BodyReader {
 public:
  explicit ConnBody(std::shared_ptr<Conn> c) : conn_(std::move(c)) {}

  std::expected<std::size_t, ReadError> read(char* buf, std::size_t n) override {
    if (broken_) return std::unexpected(ReadError::broken);
    if (n == 0) return 0;
    if (limit_ && consumed_ >= *limit_) {
      if (done()) return 0;
      // At the limit a chunked body may still have its last chunk unread: one
      // byte more tells a body that ends here from a longer one.
      if (preOff_ >= pre_.size()) {
        char probe = 0;
        auto more = fromConn(&probe, 1);
        if (!more) return std::unexpected(more.error());
        if (*more == 0 && done()) return 0;
      }
      tooLarge_ = true;
      return std::unexpected(ReadError::tooLarge);
    }
    if (limit_) n = std::min<std::uint64_t>(n, *limit_ - consumed_);
    if (preOff_ < pre_.size()) {
      std::size_t k = std::min(n, pre_.size() - preOff_);
      std::memcpy(buf, pre_.data() + preOff_, k);
      preOff_ += k;
      consumed_ += k;
      return k;
    }
    auto got = fromConn(buf, n);
    if (got) consumed_ += *got;
    return got;
  }
  void setReadDeadline(Clock::duration perRead) override { perRead_ = perRead; }
  void limit(std::uint64_t max) override { limit_ = max; }
  std::uint64_t consumed() const override { return consumed_; }

  // The handler has had the whole body (the read-ahead may have ended it early).
  bool done() const { return finished_.load() && preOff_ >= pre_.size(); }
  bool failed() const { return broken_ || tooLarge_; }

  // Reads up to max bytes of the body on the connection, before the handler
  // runs, so a slow sender holds no worker. An error is kept for the handler.
  // The memory grows only with the bytes that arrived, so a connection that
  // declares a large body and trickles it holds little.
  awaitable<void> readAhead(std::size_t max) {
    std::array<char, kReadAheadChunk> chunk;
    while (pre_.size() < max) {
      const std::size_t want = std::min(chunk.size(), max - pre_.size());
      auto [code, got] = co_await step(chunk.data(), want);
      pre_.append(chunk.data(), got);
      if (code != 0) {
        preErr_ = code;
        break;
      }
      if (got == 0) break;
    }
  }

 private:
  // 0: bytes (0 at the end), 1: the deadline passed, 2: the body broke.
  using Step = std::pair<int, std::size_t>;

  // Reads on the connection once what was read ahead is used up.
  std::expected<std::size_t, ReadError> fromConn(char* buf, std::size_t n) {
    if (preErr_ != 0) return fail(preErr_);
    auto shared = std::make_shared<std::promise<Step>>();
    auto future = shared->get_future();
    asio::co_spawn(
        conn_->socket.get_executor(),
        [this, buf, n, shared]() -> awaitable<void> { shared->set_value(co_await step(buf, n)); },
        asio::detached);
    // The wait gives up when the server is torn down under a busy handler, so
    // the worker is never stuck on a connection whose context no longer runs.
    while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
      if (conn_->abandoned()) return fail(2);
    auto [code, got] = future.get();
    if (code != 0) return fail(code);
    return got;
  }

  std::unexpected<ReadError> fail(int code) {
    if (code == 1) return std::unexpected(ReadError::timeout);
    broken_ = true;
    return std::unexpected(ReadError::broken);
  }

  // One read of the body on the connection's context.
  awaitable<Step> step(char* buf, std::size_t n) {
    Conn& c = *conn_;
    if (c.parser->is_done()) {
      finished_ = true;
      co_return Step{0, 0};
    }
    if (c.sendContinue) {
      c.sendContinue = false;
      static constexpr std::string_view k100 = "HTTP/1.1 100 Continue\r\n\r\n";
      auto [ec, ignored] = co_await asio::async_write(c.socket, asio::buffer(k100), kTuple);
      if (ec) co_return Step{2, 0};
    }
    if (perRead_ != Clock::duration::zero()) c.arm(perRead_);
    if (c.deadlineExpired) co_return Step{1, 0};
    std::size_t got = 0;
    beast::error_code ec;
    auto& body = c.parser->get().body();
    // What is already buffered is parsed in place, without a wake-up per
    // piece: a body sent in one-byte chunks then costs about what a plain
    // one does. The socket is read only when the buffer is used up.
    while (got < n && !c.parser->is_done() && !ec) {
      if (c.buffer.size() > 0) {
        body.data = buf + got;
        body.size = n - got;
        body.more = true;
        const std::size_t before = body.size;
        beast::error_code e;
        const std::size_t used = c.parser->put(c.buffer.data(), e);
        c.buffer.consume(used);
        got += before - c.parser->get().body().size;
        if (e == bh::error::need_buffer) break;  // buf is full
        if (e && e != bh::error::need_more) {
          ec = e;
          break;
        }
        if (used > 0) continue;
      }
      if (got > 0) {
        // Hand over what we have rather than wait, but take what already
        // waits in the socket first: a large read is then one hand-over to
        // the worker instead of one per socket read.
        beast::error_code e;
        const std::size_t ready = c.socket.available(e);
        if (e || ready == 0) break;
        const std::size_t want = std::min(ready, std::max<std::size_t>(n - got, 4096));
        const std::size_t read = c.socket.read_some(c.buffer.prepare(want), e);
        c.buffer.commit(read);
        if (e || read == 0) break;
        continue;
      }
      c.readInFlight = true;
      // Sized by what is wanted, so a connection that only reads ahead a
      // small body never grows its buffer to the size of an upload's reads.
      const std::size_t room = std::clamp<std::size_t>(n - got, 4096, 65536);
      auto [e, read] = co_await c.socket.async_read_some(c.buffer.prepare(room), kTuple);
      c.readInFlight = false;
      c.buffer.commit(read);
      if (e) ec = e;
    }
    bool expired = c.deadlineExpired;
    if (perRead_ != Clock::duration::zero()) c.disarm();
    if (c.parser->is_done()) finished_ = true;
    if (got > 0) co_return Step{0, got};
    if (expired) co_return Step{1, 0};
    if (ec) co_return Step{2, 0};
    co_return Step{0, 0};
  }

  std::shared_ptr<Conn> conn_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t consumed_ = 0;
  Clock::duration perRead_ = Clock::duration::zero();
  bool broken_ = false;
  bool tooLarge_ = false;
  std::atomic<bool> finished_{false};
  std::string pre_;
  std::size_t preOff_ = 0;
  int preErr_ = 0;
};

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
  return wireAnswer(req.method, version, w, keepOpen(w, body));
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
  if (server->stopping) co_return false;
  idle = true;
  // A buffer grown by an upload is not kept for the idle wait.
  if (buffer.size() == 0 && buffer.capacity() > 16384) buffer.shrink_to_fit();
  if (buffer.size() == 0) {
    arm(first ? opt.headerTimeout : opt.idleTimeout);
    readInFlight = true;
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(8192), kTuple);
    readInFlight = false;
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
         !server->stopping;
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

namespace {

// Accept errors that pass by themselves: out of descriptors or memory, or a
// client that went away before we took it.
bool transientAcceptError(const beast::error_code& ec) {
  namespace e = asio::error;
  return ec == e::no_descriptors || ec == e::no_buffer_space || ec == e::no_memory ||
         ec == e::connection_aborted || ec == e::connection_reset || ec == e::interrupted ||
         ec == e::try_again || ec == e::would_block ||
         ec == beast::error_code(ENFILE, boost::system::system_category()) ||
         ec == beast::error_code(EPROTO, boost::system::system_category()) ||
         ec == beast::error_code(EPERM, boost::system::system_category());
}

}  // namespace

awaitable<void> Server::Impl::acceptLoop() {
  // No lock is held across a wait: closing connections and shutdown need mu,
  // and they are what frees the descriptors we wait for.
  auto backoff = std::chrono::milliseconds(0);
  for (;;) {
    asio::io_context& home = *ios[nextIO++ % ios.size()];
    auto [ec, sock] = co_await acceptor->async_accept(home, kTuple);
    if (stopping) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      if (!transientAcceptError(ec)) {
        {
          std::lock_guard lock(mu);
          acceptError = "accept: " + ec.message();
          stopping = true;
        }
        cv.notify_all();
        co_return;
      }
      if (backoff.count() == 0)
        log::printf("http: accept: {}; retrying until it passes", ec.message());
      backoff =
          std::clamp(backoff * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(500));
      asio::steady_timer t(io(), backoff);
      co_await t.async_wait(kTuple);
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    beast::error_code err;
    auto peer = sock.remote_endpoint(err);
    if (err) continue;
    // Only this loop adds connections, so the count cannot pass the cap
    // between this check and the insert below.
    if (atCap()) {
      sock.close(err);
      noteRefused();
      continue;
    }
    sock.set_option(tcp::no_delay(true), err);
    auto conn = std::make_shared<Conn>(this, std::move(sock));
    conn->remoteIP = canonicalIP(peer.address());
    conn->remotePort = peer.port();
    {
      std::lock_guard lock(mu);
      if (stopping) continue;
      conns.insert(conn);
    }
    asio::co_spawn(conn->socket.get_executor(), conn->run(), [this, conn](std::exception_ptr e) {
      if (e) log::printf("http: connection from {}: {}", conn->remoteIP, log::what(e));
      remove(conn);
    });
  }
}

bool Server::Impl::atCap() {
  std::lock_guard lock(mu);
  if (conns.size() >= opt.maxConnections) return true;
  peakConns = std::max(peakConns, conns.size() + 1);  // with the one being accepted
  return false;
}

void Server::Impl::noteRefused() {
  ++refused;
  const auto now = Clock::now();
  if (refusedLogged != Clock::time_point{} && now - refusedLogged < kRefusedLogEvery) return;
  log::printf("http: {} connections open, the most allowed; {} new connection(s) closed",
              opt.maxConnections, refused);
  refused = 0;
  refusedLogged = now;
}

void Server::Impl::remove(const std::shared_ptr<Conn>& c) {
  bool trim = false;
  {
    std::lock_guard lock(mu);
    conns.erase(c);
    if (conns.empty()) cv.notify_all();
    if (peakConns >= kTrimPeak && conns.size() * 4 <= peakConns) {
      peakConns = conns.size();
      trim = true;
    }
  }
  // The allocator keeps what many connections freed; giving it back takes
  // a moment, so it runs on the pool, never on an I/O thread.
  if (trim && !abandoned) pool->post([] { ::malloc_trim(0); });
}

Server::Server(Handler handler, ServerOptions options, InlineCheck inlineSafe, BodyCheck readsBody)
    : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->opt = options;
  impl_->inlineCheck = std::move(inlineSafe);
  impl_->bodyCheck = std::move(readsBody);
  std::size_t hw = std::max(2u, std::thread::hardware_concurrency());
  if (impl_->opt.ioThreads == 0) impl_->opt.ioThreads = std::min<std::size_t>(hw, 4);
  // Uploads read their bodies on a worker and may hold up to 32 of them (the
  // upload slots) for minutes; the rest must stay free for everyone else.
  if (impl_->opt.workers == 0) impl_->opt.workers = std::max<std::size_t>(8, 2 * hw) + 32;
  if (impl_->opt.maxConnections == 0) {
    rlimit files{};
    std::size_t fds = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                          ? static_cast<std::size_t>(files.rlim_cur)
                          : 65536;
    fds = fds > 2 * kSpareDescriptors ? fds - kSpareDescriptors : fds / 2;
    impl_->opt.maxConnections = std::clamp<std::size_t>(fds, 1, kMaxConnections);
  }
  for (std::size_t i = 0; i < impl_->opt.ioThreads; ++i)
    impl_->ios.push_back(std::make_unique<asio::io_context>(1));
  if (impl_->opt.activeWorkers == 0)
    impl_->opt.activeWorkers = std::max<std::size_t>(2, usableCores() / 2);
  impl_->pool.emplace(impl_->opt.workers, impl_->opt.activeWorkers);
}

Server::~Server() {
  impl_->abandoned = true;
  impl_->work.clear();
  for (auto& io : impl_->ios) io->stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->pool->join();
}

bool onIOThread() { return tIOThread; }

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
    if (host.find(':') != std::string::npos) return false;  // too many colons
    port = std::string(addr.substr(colon + 1));
  }
  return true;
}

std::optional<std::uint16_t> parsePort(std::string_view port) {
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::expected<std::string, std::string> Server::listen(std::string_view addr) {
  std::string host, port;
  if (!splitHostPort(addr, host, port))
    return std::unexpected(
        fmt::format("listen tcp {}: address {}: missing port in address", addr, addr));
  // The resolver would take "70000" modulo 65536; a port out of range is refused.
  if (!parsePort(port))
    return std::unexpected(fmt::format("listen tcp {}: address {}: invalid port", addr, port));
  beast::error_code ec;
  tcp::endpoint ep;
  if (host.empty()) {
    tcp::resolver resolver(impl_->io());
    auto results =
        resolver.resolve("::", port, tcp::resolver::passive | tcp::resolver::numeric_host, ec);
    if (ec || results.empty())
      return std::unexpected(fmt::format("listen tcp {}: unknown port", addr));
    ep = *results.begin();
  } else {
    tcp::resolver resolver(impl_->io());
    auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec || results.empty())
      return std::unexpected(
          fmt::format("listen tcp {}: {}", addr, ec ? ec.message() : "no address"));
    ep = *results.begin();
  }
  auto& acc = impl_->acceptor.emplace(impl_->io());
  acc.open(ep.protocol(), ec);
  if (!ec && host.empty()) acc.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acc.bind(ep, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl_->acceptor.reset();
    return std::unexpected(fmt::format("listen tcp {}: {}", addr, ec.message()));
  }
  auto local = acc.local_endpoint(ec);
  std::string ip = local.address().to_string();
  if (local.address().is_v6()) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(local.port());
}

std::expected<void, std::string> Server::serve() {
  if (!impl_->acceptor) return std::unexpected(std::string("serve: not listening"));
  for (auto& io : impl_->ios) impl_->work.emplace_back(io->get_executor());
  asio::co_spawn(impl_->io(), impl_->acceptLoop(), asio::detached);
  for (auto& io : impl_->ios)
    impl_->threads.emplace_back([ctx = io.get()] {
      tIOThread = true;
      ctx->run();
    });
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopping.load(); });
  if (!impl_->acceptError.empty()) return std::unexpected(impl_->acceptError);
  return {};
}

bool Server::shutdown(Clock::duration grace) {
  auto deadline = Clock::now() + grace;
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return true;
    impl_->stopping = true;
    conns.assign(impl_->conns.begin(), impl_->conns.end());
  }
  impl_->cv.notify_all();
  asio::post(impl_->io(), [impl = impl_.get()] {
    beast::error_code ec;
    if (impl->acceptor) impl->acceptor->close(ec);
  });
  for (auto& c : conns) {
    asio::post(c->socket.get_executor(), [c] {
      if (c->idle) {
        beast::error_code ec;
        c->socket.cancel(ec);
        c->socket.close(ec);
      }
    });
  }
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_until(lock, deadline, [&] { return impl_->conns.empty(); });
}

std::expected<int, std::string> getStatus(const std::string& host, const std::string& port,
                                          const std::string& path, Clock::duration timeout) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  std::expected<int, std::string> result = std::unexpected(std::string("timeout"));
  asio::co_spawn(
      io,
      [&]() -> awaitable<void> {
        tcp::resolver resolver(io);
        auto [ec, eps] = co_await resolver.async_resolve(host, port, kTuple);
        if (ec) {
          result = std::unexpected(ec.message());
          co_return;
        }
        auto [ec2, ep] = co_await stream.async_connect(eps, kTuple);
        if (ec2) {
          result = std::unexpected(ec2.message());
          co_return;
        }
        std::string hostHeader = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        bh::request<bh::empty_body> req{bh::verb::get, path, 11};
        req.set(bh::field::host, hostHeader + ":" + port);
        req.set(bh::field::connection, "close");
        auto [ec3, n3] = co_await bh::async_write(stream, req, kTuple);
        if (ec3) {
          result = std::unexpected(ec3.message());
          co_return;
        }
        beast::flat_buffer buf;
        bh::response_parser<bh::empty_body> parser;
        parser.skip(true);
        auto [ec4, n4] = co_await bh::async_read_header(stream, buf, parser, kTuple);
        if (ec4) {
          result = std::unexpected(ec4.message());
          co_return;
        }
        result = parser.get().result_int();
      },
      asio::detached);
  io.run_for(timeout);
  return result;
}

}  // namespace tvn::http
