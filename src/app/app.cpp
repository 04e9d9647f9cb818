// Start-up, serving and shutdown.
#include "app/app.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/data_dir.h"
#include "app/environment.h"
#include "app/jobs.h"
#include "base/ascii.h"
#include "base/codec.h"
#include "base/crypto.h"
#include "base/embedded.h"
#include "base/flags.h"
#include "base/log.h"
#include "http/health_client.h"
#include "http/host_port.h"
#include "http/server.h"
#include "server/all/server.h"
#include "server/core/client_ip.h"
#include "store/all/store.h"

namespace tvn::app {
namespace {

constexpr const char* kVersion = "v0.1.1";

// A listen address with a port in 1-65535; port 0 would listen on a random
// port nobody can find, and larger numbers must not wrap onto another port.
std::optional<std::string> badAddress(const std::string& addr) {
  std::string host, port;
  if (!http::splitHostPort(addr, host, port))
    return fmt::format("listen tcp {}: address {}: missing port in address", addr, addr);
  auto number = http::parsePort(port);
  if (!number || *number == 0)
    return fmt::format("listen tcp {}: address {}: invalid port (use 1-65535)", addr, port);
  return std::nullopt;
}

int checkHealth(const std::string& addr) {
  if (auto bad = badAddress(addr)) {
    log::line(*bad);
    return 1;
  }
  std::string host, port;
  if (!http::splitHostPort(addr, host, port)) return 1;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  auto status = http::getStatus(host, port, "/healthz", std::chrono::seconds(4));
  return status && *status == 200 ? 0 : 1;
}

// A value that parses but cannot be meant: one line naming the flag, and the
// status of a command line that does not parse.
int badValue(const char* flag, const std::string& value, std::string_view why) {
  fmt::print(stderr, "invalid value \"{}\" for flag -{}: {}\n", value, flag, why);
  return 2;
}

// A blank token name is what "-create-token $NAME" gives with NAME unset; going
// on would start a server where a token was asked for.
std::optional<int> checkFlagValues(const flags::Set& flags, const std::string& data,
                                   const std::string& createToken) {
  if (data.empty()) return badValue("data", data, "the data directory needs a path");
  if (flags.given("create-token") && ascii::trimSpace(createToken).empty())
    return badValue("create-token", createToken, "the token needs a name");
  return std::nullopt;
}

int fatal(std::string_view text) {
  log::line(text);
  return 1;
}

// Closes the store before a failed start-up ends.
int fatal(Store& store, std::string_view text) {
  (void)store.Close();
  return fatal(text);
}

int printToken(Store& store, const std::string& name) {
  auto created = store.CreateAPIToken(name, true, 0);
  if (!created) return fatal(store, created.error().text());
  std::printf("%s\n", created->secret.c_str());
  std::fflush(stdout);
  (void)store.Close();
  return 0;
}

// Without TVN_SETUP_TOKEN and without an account, a code is made and logged so
// that only someone who can read the log creates the first account.
Result<void> ensureSetupCode(Store& store, Config& cfg) {
  if (!cfg.setupToken.empty()) return {};
  auto count = store.UserCount();
  if (count && *count > 0) return {};
  const std::string code = TRY(crypto::randomBytes(10));
  cfg.setupToken = codec::base32Encode(code);
  log::printf(
      "no account yet \u2013 setup code: {} (enter it when creating the first account; set "
      "TVN_SETUP_TOKEN to choose your own)",
      cfg.setupToken);
  return {};
}

int serve(Store& store, Config cfg, const std::string& addr) {
  auto server = Server::New(store, std::move(cfg));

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
  std::jthread jobs([s = server.get()](std::stop_token stop) { RunJobs(*s, stop); });

  http::ServerOptions httpOptions;
  httpOptions.trustedProxy = [s = server.get()](const ip::Addr& peer) {
    return trustedProxy(peer, s->config().trustedProxies);
  };
  auto httpServer = std::make_unique<http::Server>(
      [s = server.get()](http::Response& w, const http::Request& r) { s->ServeHTTP(w, r); },
      std::move(httpOptions),
      [s = server.get()](const http::Request& r) { return s->inlineSafe(r); },
      // A handler that may run inline never blocks, so it never reads a body.
      [s = server.get()](const http::Request& r) { return !s->inlineSafe(r); });
  auto bound = httpServer->listen(addr);
  if (!bound) return fatal(store, bound.error());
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
  (void)store.Close();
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
  if (auto bad = checkFlagValues(flags, data, createToken)) return *bad;
  if (healthcheck) return checkHealth(addr);
  if (auto bad = badAddress(addr)) return fatal(*bad);

  if (auto ready = prepareDataDir(data); !ready) return fatal(ready.error());
  // A token can be made beside a running server; only a serving process holds
  // the directory, and it takes it before the store so a refused second start
  // leaves the database alone.
  std::optional<DataDirLock> lock;
  const bool serving = createToken.empty();
  if (serving) {
    auto locked = lockDataDir(data);
    if (!locked) return fatal(locked.error());
    lock.emplace(std::move(*locked));
  }

  const std::string dbPath = (std::filesystem::path(data) / "talvenor.db").string();
  auto opened = Store::Open(dbPath);
  if (!opened) return fatal(fmt::format("open database {}: {}", dbPath, opened.error().text()));
  std::unique_ptr<Store> store = std::move(*opened);

  if (!serving) return printToken(*store, createToken);

  Config cfg;
  if (auto env = configFromEnvironment(cfg); !env) return fatal(*store, env.error());
  if (auto code = ensureSetupCode(*store, cfg); !code) return fatal(*store, code.error().text());
  cfg.adminFS = embedded::tvn_web_fs;
  if (embedded::tvn_web_fs.empty()) cfg.adminFS.reset();
  cfg.version = kVersion;
  cfg.dataDir = data;
  return serve(*store, std::move(cfg), addr);
}

}  // namespace tvn::app
