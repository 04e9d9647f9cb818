// The program's entry: flags and environment, start-up, serving, shutdown.
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/codec.h"
#include "base/crypto.h"
#include "base/flags.h"
#include "base/log.h"
#include "http/server.h"
#include "server/core/server.h"
#include "store/accounts/accounts.h"
#include "store/store.h"

namespace {

using namespace tvn;
constexpr const char* kVersion = "v0.1.1";

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Reads a variable and removes it from the process environment.
std::string takeEnv(const char* name) {
  const char* v = std::getenv(name);
  std::string out = v ? v : "";
  unsetenv(name);
  return out;
}

std::string trimSpace(std::string s) {
  auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  while (!s.empty() && isSpace(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  return s.substr(i);
}

int checkHealth(const std::string& addr) {
  std::string host, port;
  if (!http::splitHostPort(addr, host, port)) return 1;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  auto status = http::getStatus(host, port, "/healthz", std::chrono::seconds(4));
  return status && *status == 200 ? 0 : 1;
}

int fatal(std::string_view text) {
  log::line(text);
  return 1;
}

int run(int argc, char** argv) {
  flags::Set flags("talvenor");
  auto& addr = flags.text("addr", envOr("TVN_ADDR", ":8087"), "listen address");
  auto& data = flags.text("data", envOr("TVN_DATA", "./data"), "data directory");
  auto& createToken = flags.text("create-token", "",
                                 "create an API token with write access under this name, print it "
                                 "and exit (e.g. for the test seed)");
  auto& healthcheck = flags.boolean(
      "healthcheck", "check /healthz of the running instance (for the container image) and exit");
  auto& version = flags.boolean("version", "print version and exit");
  if (int code = flags.parse(argc, argv); code >= 0) return code;

  if (version) {
    std::printf("Talvenor %s\n", kVersion);
    return 0;
  }
  if (healthcheck) return checkHealth(addr);

  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) return fatal(fmt::format("mkdir {}: {}", data, ec.message()));
  if (::chmod(data.c_str(), 0700) != 0)
    log::printf("data directory: chmod {}: {}", data, std::strerror(errno));

  auto opened = Store::Open((std::filesystem::path(data) / "talvenor.db").string());
  if (!opened) return fatal(opened.error().text());
  std::unique_ptr<Store> store = std::move(*opened);

  if (!createToken.empty()) {
    auto created = store->CreateAPIToken(createToken, true, 0);
    if (!created) {
      (void)store->Close();
      return fatal(created.error().text());
    }
    std::printf("%s\n", created->secret.c_str());
    std::fflush(stdout);
    (void)store->Close();
    return 0;
  }

  Config cfg;
  cfg.setupToken = takeEnv("TVN_SETUP_TOKEN");
  cfg.encryptionKey = takeEnv("TVN_ENCRYPTION_KEY");
  if (cfg.encryptionKey.empty()) {
    std::string keyFile = envOr("TVN_ENCRYPTION_KEY_FILE", "");
    if (!keyFile.empty()) {
      std::ifstream in(keyFile, std::ios::binary);
      std::stringstream text;
      if (in) text << in.rdbuf();
      if (!in || in.bad()) {
        (void)store->Close();
        return fatal(
            fmt::format("TVN_ENCRYPTION_KEY_FILE: open {}: {}", keyFile, std::strerror(errno)));
      }
      cfg.encryptionKey = trimSpace(text.str());
    }
  }
  if (!cfg.encryptionKey.empty() && cfg.encryptionKey.size() < 32) {
    (void)store->Close();
    return fatal("TVN_ENCRYPTION_KEY must have at least 32 characters");
  }
  std::string publicURL = trimSpace(envOr("TVN_PUBLIC_URL", ""));
  while (!publicURL.empty() && publicURL.back() == '/') publicURL.pop_back();
  if (!publicURL.empty() && !publicURL.starts_with("https://") &&
      !publicURL.starts_with("http://")) {
    (void)store->Close();
    return fatal("TVN_PUBLIC_URL must start with https:// or http://");
  }
  cfg.publicURL = publicURL;
  auto proxies = ip::parseCIDRs(envOr("TVN_TRUSTED_PROXIES", ""));
  if (!proxies) {
    (void)store->Close();
    return fatal("TVN_TRUSTED_PROXIES: " + proxies.error());
  }
  cfg.trustedProxies.ranges = std::move(*proxies);

  if (cfg.setupToken.empty()) {
    auto count = store->UserCount();
    if (!count || *count == 0) {
      auto code = crypto::randomBytes(10);
      if (!code) {
        (void)store->Close();
        return fatal(code.error().text());
      }
      cfg.setupToken = codec::base32Encode(*code);
      log::printf(
          "no account yet \u2013 setup code: {} (enter it when creating the first account; set "
          "TVN_SETUP_TOKEN to choose your own)",
          cfg.setupToken);
    }
  }

  cfg.adminFS = embedded::tvn_admin_fs;
  if (embedded::tvn_admin_fs.empty()) cfg.adminFS.reset();
  cfg.version = kVersion;
  cfg.dataDir = data;
  auto server = Server::New(*store, std::move(cfg));

  // Signals are blocked in every thread; one thread waits for them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The job loop borrows the server and the store. At shutdown it is told to
  // stop, the store is closed, and only then is it joined: a waiting loop ends
  // at once and a pass still running fails fast on the closed store, so the
  // join is short and nothing it uses is freed under it.
  std::jthread jobs([s = server.get()](std::stop_token stop) { s->RunJobs(stop); });

  auto httpServer = std::make_unique<http::Server>(
      [s = server.get()](http::Response& w, const http::Request& r) { s->ServeHTTP(w, r); },
      http::ServerOptions{},
      [s = server.get()](const http::Request& r) { return s->inlineSafe(r); });
  auto bound = httpServer->listen(addr);
  if (!bound) {
    (void)store->Close();
    return fatal(bound.error());
  }
  log::printf("Talvenor {} running on http://{}/", kVersion, *bound);

  bool clean = true;
  std::thread signalTask([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    if (!httpServer->shutdown(std::chrono::seconds(8))) {
      log::line("shutdown: context deadline exceeded");
      clean = false;
    }
  });
  auto served = httpServer->serve();
  if (!served) {
    log::line(served.error());
    std::_Exit(1);
  }
  signalTask.join();
  jobs.request_stop();
  (void)store->Close();
  if (!clean) {
    // Busy requests are still running on the pool; end without waiting for them.
    std::fflush(stderr);
    std::_Exit(0);
  }
  jobs.join();
  httpServer.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
