#pragma once
// The HTTP/1.1 server: one coroutine per connection on a few I/O threads,
// handlers on a worker pool, deadlines on reads only.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/ip.h"
#include "http/handler.h"

namespace tvn::http {

struct ServerOptions {
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration requestTimeout = std::chrono::seconds(120);
  std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(120);
  std::size_t headerLimit = 65536;
  std::size_t ioThreads = 0;  // 0: chosen from the machine
  std::size_t workers = 0;    // 0: chosen from the machine
  // Workers kept awake for the queue; more wake only for jobs that block.
  // 0: chosen from the cores this process may run on.
  std::size_t activeWorkers = 0;
  // Open connections at most. At the cap the connection idle longest since
  // its last answer is closed to make room; with none idle a new connection
  // gets a short 503 and is closed. 0: chosen from the process's descriptor limit.
  std::size_t maxConnections = 0;
  // Open connections of one client address (an IPv6 client by its /64) at
  // most, handled as at the whole cap but among its own connections.
  // 0: an eighth of maxConnections, at least 32 (never above it).
  std::size_t perClientConnections = 0;
  // Bytes of JSON bodies read ahead that all connections together may hold
  // beyond the first 16 KiB of each (which the connection cap bounds); a
  // request that would pass it gets a 503. 0: 64 MiB.
  std::size_t bodyBudget = 0;
  // Peers whose connections count only against the whole cap: the client
  // behind a proxy is not known before the headers. Null: no peer is one.
  std::function<bool(const ip::Addr&)> trustedProxy;
};

class Server {
 public:
  // route decides, before a handler runs, whether it may run on the I/O thread.
  using InlineCheck = std::function<bool(const Request&)>;
  // route decides, before a JSON body is read ahead, whether the handler may read it.
  using BodyCheck = std::function<bool(const Request&)>;

  Server(Handler handler, ServerOptions options = {}, InlineCheck inlineSafe = nullptr,
         BodyCheck readsBody = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on "host:port" (an empty host listens on every address,
  // IPv4 and IPv6). Returns the bound address as "[::]:8087" / "127.0.0.1:8087".
  std::expected<std::string, std::string> listen(std::string_view addr);
  // Serves until shutdown() completes; an error other than the shutdown is returned.
  std::expected<void, std::string> serve();
  // Stops accepting, closes idle connections and waits up to grace for busy
  // ones. Returns false when busy connections were still running at the deadline.
  bool shutdown(std::chrono::steady_clock::duration grace);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Whether the calling thread is one of a server's I/O threads, where nothing may block.
bool onIOThread();

}  // namespace tvn::http
