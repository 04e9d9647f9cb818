#include "app/data_dir.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/log.h"

namespace tvn::app {

std::expected<void, std::string> prepareDataDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("mkdir {}: {}", dir, ec.message()));
  const bool tightened = ::chmod(dir.c_str(), 0700) == 0;
  const int chmodErr = errno;
  // Checked with the effective ids, as the store will open its files; a
  // directory of another user or on a read-only mount fails here rather than
  // as "unable to open database file".
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return std::unexpected(fmt::format("data directory {} is not writable", dir));
  if (!tightened) log::printf("data directory: chmod {}: {}", dir, std::strerror(chmodErr));
  return {};
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<DataDirLock, std::string> lockDataDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return DataDirLock(fd);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (err == EWOULDBLOCK)
    return std::unexpected(
        fmt::format("data directory {} is in use by another Talvenor server", dir));
  // A file system without such locks must not keep a working server from
  // starting; it only loses the guard.
  log::printf("data directory {} cannot be locked ({}); a second server on it would not be refused",
              dir, std::strerror(err));
  return DataDirLock(-1);
}

}  // namespace tvn::app
