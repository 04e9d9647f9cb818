// The background job loop: the program's only timed work.
#include "app/jobs.h"

#include <sys/stat.h>

#include <boost/json.hpp>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.h"
#include "server/all/server.h"
#include "store/reports/reports.h"

namespace tvn {
namespace {

using std::chrono::system_clock;

constexpr std::int64_t kMailLogAge = 7776000;  // 90 days
// Intake writes a report's files before its row, so a directory without a row
// is only taken for left over once it is this old.
constexpr auto kStrayAge = std::chrono::hours(1);

std::optional<system_clock::time_point> modified(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  const auto since =
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since));
}

// The names of the batch that no report row has.
Result<std::vector<std::string>> withoutRow(Store& store, const std::vector<std::string>& names) {
  boost::json::array list;
  for (const std::string& n : names) list.emplace_back(n);
  const std::string json = boost::json::serialize(list);
  return store.withConn([&](store::Conn& c) -> Result<std::vector<std::string>> {
    auto rows =
        TRY(c.query("SELECT j.value FROM json_each(?) j WHERE NOT EXISTS "
                    "(SELECT 1 FROM reports r WHERE r.id = j.value)",
                    json));
    std::vector<std::string> out;
    while (TRY(rows.next())) out.push_back(rows.text(0));
    return out;
  });
}

}  // namespace

void SweepStrayReportDirs(Store& store, const std::filesystem::path& root,
                          system_clock::time_point now, std::size_t batch) {
  // Only names that could be stray are kept, and rows are asked for a batch
  // at a time, so neither every report id nor every directory is held at once.
  std::vector<std::string> names;
  auto check = [&]() -> bool {
    auto stray = withoutRow(store, names);
    names.clear();
    if (!stray) return false;  // the sweep waits for the next pass
    for (const std::string& name : *stray) {
      std::error_code ignored;
      std::filesystem::remove_all(root / name, ignored);
    }
    return true;
  };
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!validReportID(name)) continue;
    const auto mtime = modified(it->path());
    if (!mtime || now - *mtime <= kStrayAge) continue;
    names.push_back(std::move(name));
    if (names.size() >= batch && !check()) return;
  }
  if (!names.empty()) check();
}

static void PruneSourceMaps(Server& server) {
  Store& store = server.core().store();
  auto projects = store.ListProjects();
  if (!projects) return;  // skipped for this pass, silently
  for (const Project& p : *projects) {
    // The maps deleted before a failure still lose their files.
    std::vector<std::int64_t> deleted;
    if (auto pruned = store.PruneSourcemaps(p.id, p.sourcemap_keep, &deleted); !pruned)
      log::printf("sourcemap retention: {}", pruned.error().text());
    else
      deleted = std::move(*pruned);
    server.core().removeMapFiles(deleted);
  }
}

// Old error data of every project with a retention period; the examples'
// directories go only when the purge went through.
static void PurgeErrorData(Server& server) {
  auto purged = server.core().store().PurgeErrors();
  if (!purged) {
    log::printf("retention errors: {}", purged.error().text());
    return;
  }
  server.core().removeErrorFiles(*purged);
}

// Removes the example directories without a row, older than an hour; their
// names are example ids, anything else under root is left alone.
static void SweepStrayErrorDirs(Server& server, const std::filesystem::path& root) {
  auto known = server.core().store().AllErrorEventIDs();
  if (!known) return;  // skipped for this pass, silently
  const auto now = server.core().now();
  std::vector<std::int64_t> stray;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::int64_t id = 0;
    auto [last, err] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (err != std::errc() || last != name.data() + name.size() || id <= 0) continue;
    if (known->contains(id)) continue;
    const auto mtime = modified(it->path());
    if (!mtime || now - *mtime <= kStrayAge) continue;
    stray.push_back(id);
  }
  server.core().removeErrorFiles(stray);
}

Result<std::int64_t> RetentionPass(Server& server) {
  Store& store = server.core().store();
  const std::vector<std::string> deleted = TRY(store.PurgeExpiredReports());
  server.core().removeReportFiles(deleted);
  PruneSourceMaps(server);
  PurgeErrorData(server);
  const std::filesystem::path files = std::filesystem::path(server.config().dataDir) / "files";
  SweepStrayReportDirs(store, files / "reports", server.core().now());
  SweepStrayErrorDirs(server, files / "errors");
  return static_cast<std::int64_t>(deleted.size());
}

void RunJobs(Server& server, std::stop_token stop, JobTimes times) {
  // The mail worker starts at once and ends with the same stop token; leaving
  // this function waits for it.
  std::jthread mail([&server, stop] { server.mail().RunMail(stop); });
  std::mutex mu;
  std::condition_variable_any wake;  // only the stop request wakes it early
  auto delay = times.firstPass;
  for (;;) {
    {
      std::unique_lock lock(mu);
      wake.wait_for(lock, stop, delay, [] { return false; });
    }
    if (stop.stop_requested()) return;
    // A pass that throws is logged and the loop waits for the next one.
    log::guarded("retention: pass threw", [&] {
      if (auto deleted = RetentionPass(server); !deleted)
        log::printf("retention: {}", deleted.error().text());
      else if (*deleted > 0)
        log::printf("retention: {} report(s) deleted", *deleted);
    });
    log::guarded("mail log: purge threw", [&] {
      if (auto purged = server.core().store().PurgeMailLog(kMailLogAge); !purged)
        log::printf("mail log: {}", purged.error().text());
    });
    delay = times.between;
  }
}

}  // namespace tvn
