// The background job loop: the program's only timed work.
#include "app/jobs.h"

#include <condition_variable>
#include <mutex>

#include "base/log.h"
#include "server/all/server.h"

namespace tvn {
namespace {

constexpr std::int64_t kMailLogAge = 7776000;  // 90 days

}  // namespace

void RunJobs(Server& server, std::stop_token stop, JobTimes times) {
  // The mail worker starts here, at once, with the same stop token.
  std::mutex mu;
  std::condition_variable_any wake;  // only the stop request wakes it early
  auto delay = times.firstPass;
  for (;;) {
    {
      std::unique_lock lock(mu);
      wake.wait_for(lock, stop, delay, [] { return false; });
    }
    if (stop.stop_requested()) return;
    if (auto deleted = server.intake().PurgeExpired(); !deleted)
      log::printf("retention: {}", deleted.error().text());
    else if (*deleted > 0)
      log::printf("retention: {} report(s) deleted", *deleted);
    if (auto purged = server.core().store().PurgeMailLog(kMailLogAge); !purged)
      log::printf("mail log: {}", purged.error().text());
    delay = times.between;
  }
}

}  // namespace tvn
