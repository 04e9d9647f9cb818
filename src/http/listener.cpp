#include <malloc.h>

#include <algorithm>

#include "base/log.h"
#include "http/server_impl.h"

namespace tvn::http {

// A refused connection is logged at most this often.
constexpr auto kRefusedLogEvery = std::chrono::minutes(1);
// How long a refused connection is read and dropped after its 503.
constexpr auto kTurnAwayLinger = std::chrono::milliseconds(200);
// Freed connection memory goes back to the system once the count falls to a
// quarter of a peak of at least this many.
constexpr std::size_t kTrimPeak = 64;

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

std::string canonicalIP(const asio::ip::address& addr) {
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6()).to_string();
  return addr.to_string();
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
    // A failure in one connection's set-up costs that connection only: the
    // listener must never stop without a word.
    try {
      take(std::move(sock), home);
    } catch (const std::exception& e) {
      log::printf("http: accept: {}; connection dropped", e.what());
    }
  }
}

void Server::Impl::take(tcp::socket sock, asio::io_context& home) {
  beast::error_code err;
  auto peer = sock.remote_endpoint(err);
  if (err) return;
  sock.set_option(tcp::no_delay(true), err);
  auto conn = std::make_shared<Conn>(this, std::move(sock));
  conn->remoteIP = canonicalIP(peer.address());
  conn->remotePort = peer.port();
  auto addr = ip::Addr::parse(conn->remoteIP);
  if (!(opt.trustedProxy && addr && opt.trustedProxy(*addr)))
    conn->clientKey = addr && !addr->is4() ? addr->masked(64).str() + "/64" : conn->remoteIP;
  std::vector<std::shared_ptr<Conn>> evicted;
  bool admitted = false;
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    admitted = admit(conn, evicted);
  }
  // An evicted connection that is still idle closes at once; one that got a
  // request meanwhile answers it and closes after.
  for (auto& old : evicted)
    asio::post(old->socket.get_executor(), [old] {
      if (old->idleSince != 0) old->closeAtOnce();
    });
  if (!admitted) {
    noteRefused(conn->clientKey);
    turnAway(std::move(conn->socket));
    return;
  }
  try {
    asio::co_spawn(home, conn->run(), [this, conn](std::exception_ptr e) {
      // A run that failed may have left its socket open and its deadline
      // timer holding the connection: both go now, not at the deadline.
      if (e) {
        log::printf("http: connection from {}: {}", conn->remoteIP, log::what(e));
        conn->closeAtOnce();
      }
      remove(conn);
    });
  } catch (...) {
    remove(conn);
    throw;
  }
}

bool Server::Impl::admit(const std::shared_ptr<Conn>& c,
                         std::vector<std::shared_ptr<Conn>>& evicted) {
  auto makeRoom = [&](const std::string* key) {
    auto old = oldestIdle(key);
    if (!old) return false;
    release(*old);
    evicted.push_back(std::move(old));
    return true;
  };
  if (!c->clientKey.empty()) {
    auto held = perClient.find(c->clientKey);
    if (held != perClient.end() && held->second >= opt.perClientConnections &&
        !makeRoom(&c->clientKey))
      return false;
  }
  if (counted >= opt.maxConnections && !makeRoom(nullptr)) return false;
  conns.insert(c);
  ++counted;
  if (!c->clientKey.empty()) ++perClient[c->clientKey];
  peakConns = std::max(peakConns, conns.size());
  return true;
}

std::shared_ptr<Conn> Server::Impl::oldestIdle(const std::string* key) const {
  std::shared_ptr<Conn> oldest;
  Clock::rep since = 0;
  for (const auto& c : conns) {
    if (c->evicted || (key && c->clientKey != *key)) continue;
    const Clock::rep at = c->idleSince;
    if (at != 0 && (!oldest || at < since)) {
      oldest = c;
      since = at;
    }
  }
  return oldest;
}

void Server::Impl::release(Conn& c) {
  if (c.evicted.exchange(true)) return;
  --counted;
  if (c.clientKey.empty()) return;
  auto held = perClient.find(c.clientKey);
  if (held != perClient.end() && --held->second == 0) perClient.erase(held);
}

void Server::Impl::turnAway(tcp::socket sock) {
  beast::error_code ignored;
  if (turningAway >= turnAwayMax) {
    sock.close(ignored);
    return;
  }
  ++turningAway;
  auto ex = sock.get_executor();
  asio::co_spawn(ex, answerBusy(std::move(sock)), [this](std::exception_ptr) { --turningAway; });
}

awaitable<void> Server::Impl::answerBusy(tcp::socket s) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: 45\r\nConnection: close\r\n\r\n"
      "503 Service Unavailable: too many connections";
  // The answer fits the socket's send buffer; what the client sent is read
  // and dropped for a moment, so the close does not reset the connection
  // under the answer.
  asio::steady_timer limit(s.get_executor(), kTurnAwayLinger);
  limit.async_wait([&s](beast::error_code ec) {
    beast::error_code ignored;
    if (!ec) s.cancel(ignored);
  });
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(kBusy), kTuple);
  s.shutdown(tcp::socket::shutdown_send, ec);
  char sink[4096];
  for (std::size_t drained = 0; !ec && drained < sizeof sink * 16;) {
    auto [e, got] = co_await s.async_read_some(asio::buffer(sink), kTuple);
    ec = e;
    drained += got;
  }
  limit.cancel();
  s.close(ec);
}

void Server::Impl::noteRefused(const std::string& client) {
  ++refused;
  const auto now = Clock::now();
  if (refusedLogged != Clock::time_point{} && now - refusedLogged < kRefusedLogEvery) return;
  if (client.empty() || counted >= opt.maxConnections)
    log::printf("http: {} connections open, the most allowed; {} new connection(s) turned away",
                opt.maxConnections, refused);
  else
    log::printf("http: {} holds {} connections, its share; {} new connection(s) turned away",
                client, opt.perClientConnections, refused);
  refused = 0;
  refusedLogged = now;
}

void Server::Impl::remove(const std::shared_ptr<Conn>& c) {
  bool trim = false;
  {
    std::lock_guard lock(mu);
    conns.erase(c);
    release(*c);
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

}  // namespace tvn::http
