// The hourly retention pass and the removal of report directories.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "server/core/report_files.h"
#include "server/intake/intake_api.h"
#include "store/reports/reports.h"

namespace tvn {
namespace {

using std::chrono::system_clock;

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

// Removes the report-id-named directories under root that no row names and
// that are old enough; other names are never touched, failures are ignored.
void sweepStrayReportDirs(const std::filesystem::path& root,
                          const std::unordered_set<std::string>& known,
                          system_clock::time_point now) {
  std::vector<std::filesystem::path> stray;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!validReportID(name) || known.contains(name)) continue;
    const auto mtime = modified(it->path());
    if (mtime && now - *mtime > kStrayAge) stray.push_back(it->path());
  }
  for (const auto& path : stray) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

}  // namespace

Result<std::int64_t> IntakeApi::PurgeExpired() {
  const std::vector<std::string> deleted = TRY(store_.PurgeExpiredReports());
  core_.removeReportFiles(deleted);
  // Source-map pruning and the error-data purge with its files join here.
  if (auto known = store_.AllReportIDs(); known)
    sweepStrayReportDirs(std::filesystem::path(cfg_.dataDir) / "files" / "reports", *known, now_());
  // The sweep of error directories without an occurrence row joins here.
  return static_cast<std::int64_t>(deleted.size());
}

}  // namespace tvn
