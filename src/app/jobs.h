#pragma once
// The background job loop: the program's only timed work.
#include <chrono>
#include <stop_token>

namespace tvn {

class Server;

struct JobTimes {
  std::chrono::steady_clock::duration firstPass = std::chrono::seconds(60);
  // Counted from the end of one pass to the start of the next.
  std::chrono::steady_clock::duration between = std::chrono::seconds(3600);
};

// Runs each area's pass (report retention, the mail-log purge) after
// times.firstPass, then again times.between after each pass ended. Returns as
// soon as stop is requested, also while waiting; a pass that has begun runs to
// its end (once the store is closed its calls fail at once).
void RunJobs(Server& server, std::stop_token stop, JobTimes times = {});

}  // namespace tvn
