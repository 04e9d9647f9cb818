/*
 * Maps report ids to directories, recognises images by their leading bytes and deletes the
 * directories of given reports.
 */
#include "server/core/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "server/core/core.h"
#include "store/reports/reports.h"

namespace tvn {

std::filesystem::path reportDir(const std::filesystem::path& dataDir, std::string_view id) {
  const std::filesystem::path base = dataDir / "files" / "reports";
  return (validReportID(id) ? base / id : base / "_invalid").lexically_normal();
}

std::string imageExt(std::string_view b) {
  if (b.size() >= 8 && b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return "jpg";
  // Bytes 4 to 7 hold the RIFF size, which varies, so they are not compared.
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "webp";
  return "";
}

void Core::removeReportFiles(std::span<const std::string> ids) {
  for (const std::string& id : ids) {
    // Without this check reportDir would turn a malformed id into the shared _invalid directory
    // and remove_all would delete that.
    if (!validReportID(id)) continue;
    std::error_code ec;
    std::filesystem::remove_all(reportDir(cfg_.dataDir, id), ec);  // a missing one is no error
    if (ec) log::printf("report files {}: {}", id, ec.message());
  }
}

}  // namespace tvn
