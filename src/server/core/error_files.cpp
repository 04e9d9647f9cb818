/*
 * Builds the paths below the data directory from numeric ids and deletes what belongs to given
 * ids. Map files are removed through symbols_, error directories directly here.
 */
#include "server/core/error_files.h"

#include <sys/stat.h>

#include <string>

#include "base/log.h"
#include "server/core/core.h"

namespace tvn {

std::filesystem::path errorDir(const std::filesystem::path& dataDir, std::int64_t id) {
  return dataDir / "files" / "errors" / std::to_string(id);
}

std::filesystem::path mapDir(const std::filesystem::path& dataDir) {
  return dataDir / "files" / "sourcemaps";
}

std::filesystem::path mapFile(const std::filesystem::path& dataDir, std::int64_t id) {
  return mapDir(dataDir) / (std::to_string(id) + ".map.gz");
}

std::optional<sourcemap::IndexKey> mapFileKey(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds are folded into one number: 2 s and 5 ns give 2000000005, so rewrites
  // within one second can still be told apart.
  return sourcemap::IndexKey{std::uint64_t(st.st_size),
                             std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::filesystem::path mapIndexFile(const std::filesystem::path& dataDir, std::int64_t id) {
  return mapDir(dataDir) / (std::to_string(id) + ".map.idx");
}

void Core::removeErrorFiles(std::span<const std::int64_t> ids) {
  for (std::int64_t id : ids) {
    if (id <= 0) continue;
    std::error_code ec;
    // The error_code form does not throw on a file system error, so the remaining ids still get
    // their turn.
    std::filesystem::remove_all(errorDir(cfg_.dataDir, id), ec);  // failures are ignored
  }
}

void Core::removeMapFiles(std::span<const std::int64_t> ids) { symbols_.removeMapFiles(ids); }

}  // namespace tvn
