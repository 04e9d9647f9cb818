#pragma once
// What the server's own files share: the server's state, one connection, and
// the Asio names they use. Included by src/http/*.cpp only.
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "http/answer.h"
#include "http/server.h"
#include "http/worker_pool.h"

namespace tvn::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;
inline constexpr auto kTuple = asio::as_tuple(use_awaitable);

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
  // The connections that hold a place under the cap (every open one but
  // those closed to make room), and how many of them each client address
  // holds; trusted proxies are not in the map. Under mu.
  std::size_t counted = 0;
  std::unordered_map<std::string, std::size_t> perClient;
  std::size_t peakConns = 0;  // since memory was last given back; under mu
  // Bytes of read-ahead bodies held under opt.bodyBudget.
  std::atomic<std::size_t> bodyHeld{0};
  // Connections being told 503 before they close, and how many may be at
  // once; past it a refused connection is closed bare.
  std::atomic<std::size_t> turningAway{0};
  std::size_t turnAwayMax = 0;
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
  // Takes n bytes of the body budget; false, taking nothing, when they are not there.
  bool takeBodyBytes(std::size_t n);
  void giveBodyBytes(std::size_t n) { bodyHeld -= n; }
  // Sets up and starts a connection the listener accepted; it may be turned away.
  void take(tcp::socket sock, asio::io_context& home);
  // Gives c a place under the cap and its client's share, closing idle
  // connections to make room where needed; false when there is none (under mu).
  bool admit(const std::shared_ptr<Conn>& c, std::vector<std::shared_ptr<Conn>>& evicted);
  // The connection idle longest since its last answer, of one client or of
  // all (key null); null when none is idle (under mu).
  std::shared_ptr<Conn> oldestIdle(const std::string* key) const;
  // Takes c's place back (under mu, once per connection).
  void release(Conn& c);
  void remove(const std::shared_ptr<Conn>& c);
  // A short 503 on a connection that gets no place, then the close.
  void turnAway(tcp::socket sock);
  awaitable<void> answerBusy(tcp::socket sock);
  // Logs at most once per kRefusedLogEvery; client is empty for the whole cap.
  void noteRefused(const std::string& client);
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
  // The share of the cap it counts in: its client's address (an IPv6 client
  // by its /64), empty for a trusted proxy. Set before it runs.
  std::string clientKey;
  // When it went idle after its last answer (steady clock ticks), 0 while a
  // request is on it and before its first: the listener reads it to pick
  // the connection to close at the cap.
  std::atomic<Clock::rep> idleSince{0};
  // Its place was taken back to make room (set under the server's mu): it
  // ends at once when idle, else after the answer it is working on.
  std::atomic<bool> evicted{false};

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

}  // namespace tvn::http
