/*
 * Owns a Server and the thread that runs it, for the object's lifetime. Listening comes before the
 * thread starts, so port() is usable once the constructor returns.
 */
#pragma once
// A live HTTP server on 127.0.0.1 for the http tests, served on its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "http/server.h"

namespace tvn::http {

class LiveServer {
 public:
  explicit LiveServer(Handler h, ServerOptions opt = {}, Server::InlineCheck inlineSafe = nullptr,
                      Server::BodyCheck readsBody = nullptr)
      : server_(std::move(h), opt, std::move(inlineSafe), std::move(readsBody)) {
    // Port 0 lets the system pick a free port; the number after the last colon is the one chosen.
    auto addr = server_.listen("127.0.0.1:0");
    EXPECT_TRUE(addr.has_value());
    port_ = static_cast<std::uint16_t>(std::stoi(addr->substr(addr->rfind(':') + 1)));
    thread_ = std::thread([this] { (void)server_.serve(); });
  }
  ~LiveServer() {
    // Shutdown must precede the join, which waits for serve() to return.
    server_.shutdown(std::chrono::seconds(2));
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  Server& server() { return server_; }

 private:
  Server server_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace tvn::http
