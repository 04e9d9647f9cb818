#pragma once
// Reading one part of an upload under its limit without holding it whole:
// a small part stays in memory, a larger one goes to a private temporary file
// in the upload's own directory as it arrives. Report intake and the error
// intake read their parts through this.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"
#include "http/multipart.h"
#include "recording/scan.h"

namespace tvn {

// Parts up to this size stay in memory.
inline constexpr std::size_t kSpoolThreshold = 256 * 1024;
// Names of the temporary files; the start-up sweep removes left-over ones.
inline constexpr std::string_view kSpoolPrefix = ".part-";

// The directory an upload's files go to (mode 0700), made on first use and
// removed with everything in it when the guard ends, unless kept. A shared
// directory (owned false) is never removed: the upload's temporary files
// there go with their own objects.
class UploadDir {
 public:
  explicit UploadDir(std::filesystem::path dir, bool owned = true)
      : dir_(std::move(dir)), owned_(owned) {}
  UploadDir(const UploadDir&) = delete;
  UploadDir& operator=(const UploadDir&) = delete;
  ~UploadDir();

  const std::filesystem::path& path() const { return dir_; }
  // Makes the directory with its missing parents.
  [[nodiscard]] Result<void> make();
  // A new temporary file in the directory.
  [[nodiscard]] Result<TempFile> temp();
  // The upload was stored: the directory stays.
  void keep() { owned_ = false; }

 private:
  std::filesystem::path dir_;
  bool owned_;
  bool made_ = false;
};

// One part as read: its bytes in memory, or a temporary file.
class SpooledPart {
 public:
  SpooledPart() = default;

  std::uint64_t size() const { return file_ ? file_->size() : bytes_.size(); }
  bool empty() const { return size() == 0; }
  // The first bytes (up to 16), for recognising a file type.
  std::string_view head() const { return file_ ? std::string_view(head_) : bytes_; }
  // Reads up to n bytes at offset; 0 at the end, -1 on an error.
  std::ptrdiff_t readAt(char* buf, std::size_t n, std::uint64_t offset) const;
  // Starts writing a spooled part to disk ahead of storeAs.
  void startWriteback() const {
    if (file_) file_->startWriteback();
  }
  // Stores the part as dest (mode 0600): its file is renamed, its bytes written.
  [[nodiscard]] Result<void> storeAs(const std::filesystem::path& dest);

 private:
  friend class PartSpooler;
  std::string bytes_;
  std::string head_;
  std::optional<TempFile> file_;
};

// A spooled part read from its start, for the recording scan.
class PartInput final : public ReplayInput {
 public:
  explicit PartInput(const SpooledPart& part) : part_(part) {}
  std::ptrdiff_t read(char* buf, std::size_t n) override;

 private:
  const SpooledPart& part_;
  std::uint64_t offset_ = 0;
};

// The compression of a plain recording, into a temporary file of the upload.
class TempOutput final : public ReplayOutput {
 public:
  explicit TempOutput(UploadDir& dir) : dir_(dir) {}
  bool write(std::string_view bytes) override;
  std::optional<TempFile>& file() { return file_; }
  void startWriteback() const {
    if (file_) file_->startWriteback();
  }
  const std::optional<apierr::Error>& error() const { return error_; }

 private:
  UploadDir& dir_;
  std::optional<TempFile> file_;
  std::optional<apierr::Error> error_;
};

// Why a part could not be read.
struct PartFailure {
  enum Kind {
    read,      // the body failed (framing, size limit, slow sender): answer through uploadErr
    tooLarge,  // more than the part's limit
    file,      // the temporary file failed: an internal error
  } kind;
  apierr::Error error;  // for file
};

// Reads the current part of a multipart body into a SpooledPart.
class PartSpooler {
 public:
  PartSpooler(http::MultipartReader& parts, UploadDir& dir) : parts_(parts), dir_(dir) {}

  // Reads the whole part, at most max + 1 bytes; more than max is tooLarge
  // (the rest of the part stays unread).
  std::expected<SpooledPart, PartFailure> read(std::uint64_t max);

 private:
  http::MultipartReader& parts_;
  UploadDir& dir_;
};

// Removes temporary part files left over by a crash under root, the parent
// of the upload directories.
void sweepSpooledParts(const std::filesystem::path& root);

}  // namespace tvn
