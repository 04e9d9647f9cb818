#pragma once
// Files under the data directory: private directories (0700) and files (0600)
// written so that a crash never leaves half a file under the name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tvn {

enum class FileRead { ok, missing, failed };

// Reads the whole file into out in one read of its size: stored recordings are
// megabytes, and copying them character by character held up their answers.
FileRead readWholeFile(const std::filesystem::path& path, std::string& out);

// Writes all bytes to fd, retrying after interrupts; false on an error (errno set).
bool writeAll(int fd, std::string_view bytes);

// Creates dir and its missing parents with mode 0700.
[[nodiscard]] Result<void> makePrivateDirs(const std::filesystem::path& dir);

// Writes the file with mode 0600 through a temporary name in the same
// directory and a rename, so a crash never leaves half a file under the name.
[[nodiscard]] Result<void> writePrivateFile(const std::filesystem::path& path,
                                            std::string_view bytes);

// A file of mode 0600 under a temporary name, written as data arrives and
// removed when destroyed unless it was moved into place with commit.
class TempFile {
 public:
  // Creates dir/<prefix>XXXXXX.
  [[nodiscard]] static Result<TempFile> create(const std::filesystem::path& dir,
                                               std::string_view prefix);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

  [[nodiscard]] Result<void> append(std::string_view bytes);
  // Reads up to n bytes at offset; 0 at the end, -1 on an error.
  std::ptrdiff_t readAt(char* buf, std::size_t n, std::uint64_t offset) const;
  // Starts writing the data to disk without waiting, so that a later commit
  // waits less and several files are written at the same time.
  void startWriteback() const;
  // Flushes the data to disk, closes the file and renames it to dest, so a
  // crash never leaves half a file under that name.
  [[nodiscard]] Result<void> commit(const std::filesystem::path& dest);

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void discard();

  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Removes the files directly in dir whose names begin with prefix, in dir and
// in each of its subdirectories: temporary files left over by a crash. The
// folders keep their modification times.
void removeLeftoverTemps(const std::filesystem::path& dir, std::string_view prefix);

}  // namespace tvn
