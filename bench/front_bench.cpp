// The front's added cost per request: GET /healthz through Server::ServeHTTP
// (security headers, the cached policy, then the route table) against the same
// health answer through a bare router holding only that route.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "http/router.h"
#include "ratio_main.h"
#include "server/all/server.h"
#include "server/core/respond.h"
#include "store/all/store.h"

namespace {

// Two benchmarks push the same hand-built request through their handler in memory, with no socket
// involved: healthzBare through a local Router, healthzFront through a complete Server on a
// temporary store. Setup and teardown stay outside the timed loops, and both loops build a new
// Response each time, so that cost is on both sides. main then names the pair whose times are
// compared.
const tvn::embedded::File kTree[] = {
    {"index.html", "<html><script>document.documentElement.dataset.theme='dark'</script></html>"},
    {"assets/app.js", "console.log(1)"},
};

tvn::http::Request healthRequest() {
  tvn::http::Request r;
  r.method = "GET";
  r.target = r.rawPath = r.path = "/healthz";
  r.remoteIP = "127.0.0.1";
  r.headers.add("Host", "localhost");
  return r;
}

void healthzBare(benchmark::State& state) {
  tvn::http::Router mux;
  mux.handle("GET /healthz", [](tvn::http::Response& w, const tvn::http::Request&) {
    tvn::server::writeJSON(w, 200, boost::json::object{{"ok", true}});
  });
  tvn::http::Request r = healthRequest();
  for (auto _ : state) {
    tvn::http::Response w;
    mux.serve(w, r);
    benchmark::DoNotOptimize(w.body().data());
  }
}
BENCHMARK(healthzBare);

void healthzFront(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "tvn-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so dir holds the real path from here on.
  if (!mkdtemp(dir.data())) return state.SkipWithError("mkdtemp failed");
  auto store = tvn::Store::Open(dir + "/talvenor.db");
  if (!store) return state.SkipWithError("open store failed");
  tvn::Config cfg;
  cfg.dataDir = dir;
  cfg.adminFS = std::span<const tvn::embedded::File>(kTree);
  auto server = tvn::Server::New(**store, cfg);
  tvn::http::Request r = healthRequest();
  for (auto _ : state) {
    tvn::http::Response w;
    server->ServeHTTP(w, r);
    benchmark::DoNotOptimize(w.body().data());
  }
  // The server was built on this store, so it goes first, then the store is closed, then the files
  // are removed.
  server.reset();
  (void)(*store)->Close();
  std::filesystem::remove_all(dir);
}
BENCHMARK(healthzFront);

}  // namespace

int main(int argc, char** argv) {
  // The last two strings have to match the function names registered with BENCHMARK above.
  return tvn::bench::runWithRatios(
      argc, argv, {{"GET /healthz with the front / bare router", "healthzFront", "healthzBare"}});
}
