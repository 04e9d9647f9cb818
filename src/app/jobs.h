#pragma once
// The background job loop: the program's only timed work.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stop_token>

#include "base/result.h"

namespace tvn {

class Server;
class Store;

struct JobTimes {
  std::chrono::steady_clock::duration firstPass = std::chrono::seconds(60);
  // Counted from the end of one pass to the start of the next.
  std::chrono::steady_clock::duration between = std::chrono::seconds(3600);
};

// Runs the passes (report retention, the mail-log purge) after
// times.firstPass, then again times.between after each pass ended. Returns as
// soon as stop is requested, also while waiting; a pass that has begun runs to
// its end (once the store is closed its calls fail at once).
// The mail worker runs beside it from the start and ends with the same token.
void RunJobs(Server& server, std::stop_token stop, JobTimes times = {});

// One retention pass: expired reports with their files, then the sweep of
// report directories no row names. The number of reports deleted.
[[nodiscard]] Result<std::int64_t> RetentionPass(Server& server);

// Removes the directories under root named as report ids, older than an hour
// at now and without a report row; rows are checked `batch` names at a time.
// Other names are never touched; failures are ignored.
void SweepStrayReportDirs(Store& store, const std::filesystem::path& root,
                          std::chrono::system_clock::time_point now, std::size_t batch = 500);

}  // namespace tvn
