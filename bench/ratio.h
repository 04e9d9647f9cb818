#pragma once
// Benchmarks are read as ratios against a reference measured in the same run.
#include <string>

namespace tvn::bench {

// After the run, prints the mean real time of `name` divided by that of `reference`.
void reportRatio(std::string name, std::string reference);

}  // namespace tvn::bench
