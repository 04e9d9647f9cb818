// reportLimiter allow() while many keys are live, against the same call with
// few live keys. Above the sweep threshold every admitted hit walks the map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ratio_main.h"
#include "server/core/limiter.h"

namespace {

using namespace std::chrono_literals;

void allowWithLiveKeys(benchmark::State& state) {
  const auto liveKeys = static_cast<std::size_t>(state.range(0));
  tvn::ReportLimiter limiter;
  const tvn::TimePoint t0 = std::chrono::system_clock::now();
  for (std::size_t i = 0; i < liveKeys; ++i) limiter.allow("ip-" + std::to_string(i), t0, 1000);
  std::size_t i = 0;
  for (auto _ : state) {
    // Spread over the live keys so each call is an admitted hit of a known key.
    benchmark::DoNotOptimize(limiter.allow("ip-" + std::to_string(i % liveKeys), t0 + 1s, 1 << 30));
    ++i;
  }
}
BENCHMARK(allowWithLiveKeys)->Arg(1000)->Arg(25000);

}  // namespace

int main(int argc, char** argv) {
  return tvn::bench::runWithRatios(argc, argv,
                                   {{"allow() with 25000 live keys / with 1000 live keys",
                                     "allowWithLiveKeys/25000", "allowWithLiveKeys/1000"}});
}
