// Parse + 10,000 lookups on each map of a directory made by `node maps.mjs
// bench <dir>` (bench/sourcemap/run passes it as TVN_SOURCEMAP_MAPS, and the one
// map to load as TVN_SOURCEMAP_ONLY). Counters: the heap a parsed map holds and
// its Size() estimate. bench/sourcemap/run sets the times beside the JavaScript
// libraries' on the same maps.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "json/read.h"
#include "sourcemap/map.h"

namespace {

namespace fs = std::filesystem;
using tvn::sourcemap::Map;

struct Input {
  std::string name;
  std::string text;
  std::vector<std::pair<std::int64_t, std::int64_t>> queries;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::size_t heapInUse() {
  const struct mallinfo2 mi = mallinfo2();
  return mi.uordblks + mi.hblkhd;
}

std::size_t lookups(const Map& m, const Input& in) {
  std::size_t found = 0;
  for (auto [line, col] : in.queries) found += m.Lookup(line, col).has_value();
  return found;
}

// How many maps of a size the memory measurement holds at once (copies.mjs
// has the same rule for the JavaScript side).
std::size_t copiesFor(std::size_t bytes) { return bytes < (1u << 20) ? 16 : 1; }

void parseAndLookup(benchmark::State& state, const Input* in) {
  // What a parsed map holds, measured outside the timed loop on a few maps held
  // at once. The first run also tells the cost on memory the process has not
  // used yet.
  const std::size_t copies = copiesFor(in->text.size());
  const std::size_t before = heapInUse();
  std::vector<Map> kept;
  kept.reserve(copies);
  double found = 0, first = 0;
  for (std::size_t i = 0; i < copies; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto m = tvn::sourcemap::Parse(in->text);
    if (!m) {
      state.SkipWithError(m.error().text().c_str());
      return;
    }
    kept.push_back(std::move(*m));
    if (i > 0) continue;
    found = static_cast<double>(lookups(kept[0], *in));
    first =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  const double held = static_cast<double>(heapInUse() - before) / static_cast<double>(copies);
  const double size = static_cast<double>(kept[0].Size());
  kept.clear();
  kept.shrink_to_fit();

  for (auto _ : state) {
    auto m = tvn::sourcemap::Parse(in->text);
    benchmark::DoNotOptimize(lookups(*m, *in));
  }
  state.counters["held_bytes"] = held;
  state.counters["size"] = size;
  state.counters["found"] = found;
  state.counters["first_ns"] = first;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in->text.size()));
}

void lookupOnly(benchmark::State& state, const Input* in) {
  auto m = tvn::sourcemap::Parse(in->text);
  if (!m) {
    state.SkipWithError(m.error().text().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(lookups(*m, *in));
}

// The maps of dir, or only the one named `only` when that is set.
std::vector<Input> load(const fs::path& dir, const char* only) {
  std::vector<Input> inputs;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path& p = entry.path();
    if (p.extension() != ".map" || (only && p.stem() != only)) continue;
    Input in{p.stem().string(), slurp(p), {}};
    fs::path q = p;
    q.replace_extension(".queries.json");
    auto v = tvn::json::parseWhole(slurp(q));
    if (!v) continue;
    for (const auto& pair : v->as_array())
      in.queries.emplace_back(pair.as_array()[0].as_int64(), pair.as_array()[1].as_int64());
    inputs.push_back(std::move(in));
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir = std::getenv("TVN_SOURCEMAP_MAPS");
  if (!dir) {
    std::fprintf(stderr, "TVN_SOURCEMAP_MAPS: the directory of `node maps.mjs bench <dir>`\n");
    return 2;
  }
  static const std::vector<Input> inputs = load(dir, std::getenv("TVN_SOURCEMAP_ONLY"));
  for (const Input& in : inputs) {
    benchmark::RegisterBenchmark(("parse+lookups/" + in.name).c_str(), parseAndLookup, &in)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
    benchmark::RegisterBenchmark(("lookups/" + in.name).c_str(), lookupOnly, &in)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
