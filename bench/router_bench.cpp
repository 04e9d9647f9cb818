// Route matching with today's route count and with the final one, against one
// hash-map lookup of the path (the least any router does) in the same run.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "http/router.h"
#include "ratio_main.h"

namespace {

// A table shaped like the service's: method routes under /api/v1/<area>/...,
// with wildcards, plus the catch-alls.
tvn::http::Router table(int routes) {
  tvn::http::Router r;
  auto noop = [](tvn::http::Response&, const tvn::http::Request&) {};
  const char* methods[] = {"GET", "POST", "PATCH", "DELETE"};
  int made = 0;
  // Three places are kept for the routes added after the loop. An area gives 4 paths times 4
  // methods, 16 routes, so a table of 32 holds area0 in full and 13 routes of area1, and a table
  // of 272 reaches into area16.
  for (int area = 0; made < routes - 3; ++area) {
    const std::string base = "/api/v1/area" + std::to_string(area);
    const std::string paths[] = {base, base + "/{id}", base + "/{id}/items",
                                 base + "/{id}/items/{item}"};
    for (const std::string& p : paths)
      for (const char* m : methods)
        if (made < routes - 3) {
          r.handle(std::string(m) + " " + p, noop);
          ++made;
        }
  }
  r.handle("GET /healthz", noop, true);
  r.handle("/api/", noop, true);
  r.handle("/", noop, true);
  return r;
}

void match(benchmark::State& state) {
  // The table is built before the loop, so only matching is timed.
  tvn::http::Router r = table(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto m = r.match("PATCH", "/api/v1/area5/12345/items/77", "");
    benchmark::DoNotOptimize(m.handler);
  }
}
// Each argument becomes part of the name, match/32 and match/272, which is how main refers to
// them.
BENCHMARK(match)->Arg(32)->Arg(272);

void inlineCheck(benchmark::State& state) {
  tvn::http::Router r = table(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(r.inlineSafe("GET", "/api/v1/area5/12345"));
}
BENCHMARK(inlineCheck)->Arg(272);

// The keys have the same shape as the matched path, and the one looked up is present, so this
// times a successful find. The path string is made beforehand to keep its construction out of the
// loop.
void hashLookup(benchmark::State& state) {
  std::unordered_map<std::string, int> paths;
  for (int i = 0; i < 272; ++i) paths["/api/v1/area" + std::to_string(i) + "/12345/items/77"] = i;
  const std::string path = "/api/v1/area5/12345/items/77";
  for (auto _ : state) benchmark::DoNotOptimize(paths.find(path));
}
BENCHMARK(hashLookup);

}  // namespace

// The third ratio compares the router with itself and shows how matching grows with the number of
// routes.
int main(int argc, char** argv) {
  return tvn::bench::runWithRatios(
      argc, argv,
      {{"match with 32 routes / hash lookup", "match/32", "hashLookup"},
       {"match with 272 routes / hash lookup", "match/272", "hashLookup"},
       {"match with 272 routes / with 32 routes", "match/272", "match/32"},
       {"inline check with 272 routes / hash lookup", "inlineCheck/272", "hashLookup"}});
}
