#include <malloc.h>

#include <algorithm>

#include "base/log.h"
#include "http/server_impl.h"

namespace tvn::http {

// A refused connection is logged at most this often.
constexpr auto kRefusedLogEvery = std::chrono::minutes(1);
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

}  // namespace tvn::http
