#include "http/server.h"

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>

#include "base/cores.h"
#include "http/host_port.h"
#include "http/server_impl.h"

namespace tvn::http {

// The default cap on open connections, below the descriptor limit: an idle or
// slow connection costs a few dozen KiB, so this bounds them to a few hundred MiB.
constexpr std::size_t kMaxConnections = 10000;
// Read-ahead bodies held beyond each one's first bytes: 64 bodies of the
// largest size the API takes at once, a few hundred small ones.
constexpr std::size_t kBodyBudget = 64u << 20;
// Descriptors kept free of connections for the store, uploads and mail.
constexpr std::size_t kSpareDescriptors = 128;

namespace {

thread_local bool tIOThread = false;

}  // namespace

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
  rlimit files{};
  const std::size_t limit =
      ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
          ? static_cast<std::size_t>(files.rlim_cur)
          : 65536;
  if (impl_->opt.maxConnections == 0) {
    const std::size_t fds = limit > 2 * kSpareDescriptors ? limit - kSpareDescriptors : limit / 2;
    impl_->opt.maxConnections = std::clamp<std::size_t>(fds, 1, kMaxConnections);
  }
  // A connection told 503 holds its descriptor a moment longer; those come
  // out of the spare ones, of which the store and uploads keep most.
  impl_->turnAwayMax = limit > impl_->opt.maxConnections
                           ? std::min<std::size_t>(32, (limit - impl_->opt.maxConnections) / 4)
                           : 0;
  // A client's share leaves room for a few hundred browsers behind one
  // office address, and for the other clients while one holds all of it.
  std::size_t& share = impl_->opt.perClientConnections;
  if (share == 0) share = std::max<std::size_t>(impl_->opt.maxConnections / 8, 32);
  share = std::min(share, impl_->opt.maxConnections);
  if (impl_->opt.bodyBudget == 0) impl_->opt.bodyBudget = kBodyBudget;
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

bool Server::Impl::takeBodyBytes(std::size_t n) {
  std::size_t held = bodyHeld.load();
  do {
    if (held + n > opt.bodyBudget) return false;
  } while (!bodyHeld.compare_exchange_weak(held, held + n));
  return true;
}

bool onIOThread() { return tIOThread; }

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

}  // namespace tvn::http
