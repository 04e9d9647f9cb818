#pragma once
// The data directory at start-up: made ready for the store, and held by one
// server at a time.
#include <expected>
#include <string>

namespace tvn::app {

// Creates the directory with its missing parents and sets its mode to 0700. A
// mode that cannot be set is logged and start-up goes on, unless the directory
// is not writable either: that fails with one line saying so.
[[nodiscard]] std::expected<void, std::string> prepareDataDir(const std::string& dir);

// An exclusive advisory lock on the directory, held while the object lives.
// The kernel drops it when the process ends, also after a crash or a kill, so
// no stale lock ever has to be removed by hand.
class DataDirLock {
 public:
  DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&&) = delete;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  friend std::expected<DataDirLock, std::string> lockDataDir(const std::string& dir);
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

// Fails with one line when another server holds the directory: two servers on
// one database would both run the hourly jobs and the mail worker, and each
// would keep its own cached project settings.
[[nodiscard]] std::expected<DataDirLock, std::string> lockDataDir(const std::string& dir);

}  // namespace tvn::app
