#pragma once
// Timing of the background job loop; tests pass short ones.
#include <chrono>

namespace tvn {

struct JobTimes {
  std::chrono::steady_clock::duration firstPass = std::chrono::seconds(60);
  // Counted from the end of one pass to the start of the next.
  std::chrono::steady_clock::duration between = std::chrono::seconds(3600);
};

}  // namespace tvn
