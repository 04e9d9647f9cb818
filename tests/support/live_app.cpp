/*
 * Brings up the application in layers, first the store, then the server over it, then the HTTP
 * listener with its own serving thread, and takes them down starting from the listener. The HTTP
 * callbacks hold a plain pointer to the server, which must therefore outlive the listener.
 */
#include "support/live_app.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "server/core/client_ip.h"

namespace tvn::test {

LiveApp::LiveApp(std::function<void(Config&)> adjust) {
  // The test command gathers every test's files under TVN_TEST_TMP.
  const char* root = std::getenv("TVN_TEST_TMP");
  std::filesystem::path base = root && *root ? root : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  // mkdtemp replaces the X characters in place, so it needs this writable string.
  std::string tmpl = (base / "tvn-api-XXXXXX").string();
  dataDir_ = ::mkdtemp(tmpl.data());
  auto opened = Store::Open((dataDir_ / "talvenor.db").string());
  if (!opened) throw std::runtime_error("open store: " + opened.error().text());
  store_ = std::move(*opened);
  Config cfg;
  cfg.version = "v0.1.1";
  cfg.dataDir = dataDir_.string();
  // Runs after the store is open, so changing dataDir here does not move the database.
  if (adjust) adjust(cfg);
  server_ = Server::New(*store_, std::move(cfg));
  Server* s = server_.get();
  http::ServerOptions options;
  options.trustedProxy = [s](const ip::Addr& peer) {
    return trustedProxy(peer, s->config().trustedProxies);
  };
  http_ = std::make_unique<http::Server>(
      [s](http::Response& w, const http::Request& r) { s->ServeHTTP(w, r); }, std::move(options),
      [s](const http::Request& r) { return s->inlineSafe(r); },
      [s](const http::Request& r) { return !s->inlineSafe(r); });
  auto bound = http_->listen("127.0.0.1:0");
  if (!bound) throw std::runtime_error("listen: " + bound.error());
  port_ = static_cast<std::uint16_t>(std::stoi(bound->substr(bound->rfind(':') + 1)));
  serving_ = std::thread([this] { (void)http_->serve(); });
}

LiveApp::~LiveApp() {
  // The serving thread must have ended before the listener is destroyed, and the listener must be
  // gone before the store closes.
  http_->shutdown(std::chrono::seconds(5));
  serving_.join();
  http_.reset();
  (void)store_->Close();
  std::error_code ec;
  std::filesystem::remove_all(dataDir_, ec);
}

RawResponse LiveApp::call(std::string_view method, std::string_view target,
                          const std::vector<std::string>& headers, std::string_view body) {
  auto res = request(port_, method, target, headers, body);
  if (!res) {
    ADD_FAILURE() << "no answer to " << method << " " << target;
    return {};
  }
  return *res;
}

}  // namespace tvn::test
