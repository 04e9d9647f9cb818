#pragma once
// The whole application for API tests: a Store on a temporary data directory,
// the Server over it, and the HTTP server on 127.0.0.1 with a free port.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "http/server.h"
#include "server/all/server.h"
#include "store/all/store.h"
#include "support/raw_client.h"

namespace tvn::test {

class LiveApp {
 public:
  // adjust may change the Config before the Server is built.
  explicit LiveApp(std::function<void(Config&)> adjust = nullptr);
  ~LiveApp();
  LiveApp(const LiveApp&) = delete;
  LiveApp& operator=(const LiveApp&) = delete;

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  Store& store() { return *store_; }
  Server& server() { return *server_; }

  // One request on a fresh connection; headers are "Name: value" lines.
  RawResponse call(std::string_view method, std::string_view target,
                   const std::vector<std::string>& headers = {}, std::string_view body = {});

 private:
  std::filesystem::path dataDir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<http::Server> http_;
  std::thread serving_;
  std::uint16_t port_ = 0;
};

}  // namespace tvn::test
