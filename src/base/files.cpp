#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tvn {
namespace {

apierr::Error sysError(std::string_view what, const std::filesystem::path& path, int err) {
  return apierr::Internal(std::string(what) + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> makePrivateDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return Fail(sysError("mkdir", partial, errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(sysError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(sysError("mkdir", dir, ENOTDIR));
  return {};
}

Result<void> writePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail(sysError("create", path, errno));
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  const int writeErr = errno;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    const int err = written ? errno : writeErr;
    ::unlink(tmp.c_str());
    return Fail(sysError("write", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return Fail(sysError("rename", path, err));
  }
  return {};
}

}  // namespace tvn
