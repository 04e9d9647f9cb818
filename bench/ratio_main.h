#pragma once
// The main() of every micro benchmark: runs the registered benchmarks, then
// prints each measurement against its reference from the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace tvn::bench {

struct Ratio {
  std::string label;
  std::string measured;   // benchmark name
  std::string reference;  // benchmark name measured in the same run
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) nsPerCall_[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Ratio& r : ratios_) {
      const double ref = nsPerCall_[r.reference];
      const double got = nsPerCall_[r.measured];
      if (ref > 0 && got > 0) std::printf("%s: %.2fx\n", r.label.c_str(), got / ref);
    }
  }

 private:
  std::vector<Ratio> ratios_;
  std::map<std::string, double> nsPerCall_;
};

inline int runWithRatios(int argc, char** argv, std::vector<Ratio> ratios) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(ratios));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tvn::bench
