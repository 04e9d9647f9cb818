// reportLimiter allow() while many keys are live, against the same call with
// few live keys. Above the sweep threshold every admitted hit walks the map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "server/limiter.h"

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

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) nsPerCall_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double reference = nsPerCall_["allowWithLiveKeys/1000"];
    const double live = nsPerCall_["allowWithLiveKeys/25000"];
    if (reference > 0) {
      std::printf("allow() with 25000 live keys / with 1000 live keys: %.1fx\n", live / reference);
    }
  }

 private:
  std::map<std::string, double> nsPerCall_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
