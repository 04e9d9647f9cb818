// Runs every benchmark, then prints the ratios the benchmarks asked for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ratio.h"

namespace tvn::bench {
namespace {

// The list is a function-local static, built on first use, so reportRatio can be called from a
// static initializer in another source file whatever the initialization order.
std::vector<std::pair<std::string, std::string>>& ratios() {
  static std::vector<std::pair<std::string, std::string>> r;
  return r;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // Aggregate rows such as mean or stddev are left out. A later run under the same name
      // replaces the earlier time.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        realTime_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    for (const auto& [name, reference] : ratios()) {
      auto a = realTime_.find(name);
      auto b = realTime_.find(reference);
      // A pair is dropped without a message when either name has no recorded time, for example
      // because a filter excluded it. The last test keeps the division from a zero reference.
      if (a == realTime_.end() || b == realTime_.end() || b->second <= 0) continue;
      // Each time is in its benchmark's own unit, so both sides must be registered with the same
      // one: 6 ms over 2 ms prints 3.00.
      std::printf("ratio %s / %s = %.2f\n", name.c_str(), reference.c_str(), a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> realTime_;
};

}  // namespace

void reportRatio(std::string name, std::string reference) {
  ratios().emplace_back(std::move(name), std::move(reference));
}

}  // namespace tvn::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tvn::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
