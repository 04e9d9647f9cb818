/*
 * Writes files so that a name shows either its old content or the complete new one: bytes go to a
 * temporary file, are flushed to disk, and a rename puts them in place. writePrivateFile does this
 * in one call, while TempFile spreads it over create, append and commit, and removes in its
 * destructor what was not committed. Failed system calls become internal errors with the errno
 * text, so errno is saved wherever a later call could change it.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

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
    // write may take only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> makePrivateDirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // EEXIST also comes when a plain file has that name, which is why the stat after the loop
    // checks for a directory. A directory that already exists keeps its mode.
    if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return Fail(sysError("mkdir", partial, errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(sysError("stat", dir, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(sysError("mkdir", dir, ENOTDIR));
  return {};
}

Result<void> writePrivateFile(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary name lies in the target's own directory because rename cannot cross filesystems.
  std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail(sysError("create", path, errno));
  const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
  // close can overwrite errno, so the reason for a failed write or fsync is kept first.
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

Result<TempFile> TempFile::create(const std::filesystem::path& dir, std::string_view prefix) {
  std::string name = (dir / (std::string(prefix) + "XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail(sysError("create", name, errno));
  return TempFile(std::filesystem::path(std::move(name)), fd);
}

// The source ends with no descriptor and an empty path, so its destructor neither closes nor
// deletes the file that moved.
TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      size_(std::exchange(other.size_, 0)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held until now is closed and deleted before the other one is taken over.
    discard();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

// An empty path means there is nothing to delete: that is the state after a commit, a move or an
// earlier discard.
void TempFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<void> TempFile::append(std::string_view bytes) {
  if (fd_ < 0) return Fail(sysError("write", path_, EBADF));
  if (!writeAll(fd_, bytes)) return Fail(sysError("write", path_, errno));
  // Counts only complete appends; after a failed one the file may hold more bytes than size_ says.
  size_ += bytes.size();
  return {};
}

// pread takes its own offset, so reading back does not move the place where append writes next.
std::ptrdiff_t TempFile::readAt(char* buf, std::size_t n, std::uint64_t offset) const {
  for (;;) {
    const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

void TempFile::startWriteback() const {
  if (fd_ >= 0)
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);  // only a hint: errors show at commit
}

Result<void> TempFile::commit(const std::filesystem::path& dest) {
  if (fd_ < 0) return Fail(sysError("write", path_, EBADF));
  const bool synced = ::fdatasync(fd_) == 0;
  const int syncErr = errno;
  const bool closed = ::close(fd_) == 0;
  // Cleared before any return, so discard cannot close a descriptor number that may since belong
  // to another file. A second commit fails with EBADF.
  fd_ = -1;
  if (!synced || !closed) return Fail(sysError("write", dest, synced ? errno : syncErr));
  // On failure path_ stays set, and the destructor deletes the temporary file.
  if (::rename(path_.c_str(), dest.c_str()) != 0) return Fail(sysError("rename", dest, errno));
  path_.clear();
  return {};
}

void removeLeftoverTemps(const std::filesystem::path& dir, std::string_view prefix) {
  // Removing a file stamps its folder as just written, and an interrupted
  // upload's folder is judged stray by its age: each folder keeps its times.
  auto clean = [&](const std::filesystem::path& in) {
    // Names are collected first, so nothing is deleted while the directory is still being listed.
    std::vector<std::filesystem::path> left;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(in, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(prefix)) left.push_back(it->path());
    if (left.empty()) return;
    struct stat before {};
    const bool known = ::lstat(in.c_str(), &before) == 0;
    for (const auto& path : left) ::unlink(path.c_str());
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (known) ::utimensat(AT_FDCWD, in.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  // Goes one level down only, and does not follow symbolic links to directories.
  std::vector<std::filesystem::path> dirs{dir};
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) dirs.push_back(it->path());
  for (const auto& d : dirs) clean(d);
}

FileRead readWholeFile(const std::filesystem::path& path, std::string& out) {
  std::error_code ec;
  // An error in the check itself does not count as missing; the open below then decides.
  if (!std::filesystem::exists(path, ec) && !ec) return FileRead::missing;
  // Opening at the end lets tellg give the size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return FileRead::failed;
  const std::streamoff size = in.tellg();
  if (size < 0 || !in.seekg(0)) return FileRead::failed;
  out.resize(static_cast<std::size_t>(size));
  in.read(out.data(), size);
  return in.gcount() == size ? FileRead::ok : FileRead::failed;
}

}  // namespace tvn
