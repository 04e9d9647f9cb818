#pragma once
// The HTTP/1.1 server: one coroutine per connection on a few I/O threads,
// handlers on a worker pool, deadlines on reads only.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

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
  // Open connections at most; past it a new one is accepted and closed at
  // once. 0: chosen from the process's descriptor limit.
  std::size_t maxConnections = 0;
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
