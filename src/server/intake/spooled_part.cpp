/*
 * Reads an upload part in chunks, in memory up to a threshold and in a temporary file beyond it.
 * PartSpooler fills a SpooledPart, which PartInput reads back in order and storeAs puts in its
 * final place. UploadDir makes the directory when the first temporary file is needed.
 */
#include "server/intake/spooled_part.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tvn {

UploadDir::~UploadDir() {
  // A directory that make() did not complete is left alone, as is one that is shared or kept.
  if (!made_ || !owned_) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Result<void> UploadDir::make() {
  if (made_) return {};
  TRY(makePrivateDirs(dir_));
  made_ = true;
  return {};
}

Result<TempFile> UploadDir::temp() {
  TRY(make());
  return TempFile::create(dir_, kSpoolPrefix);
}

std::ptrdiff_t SpooledPart::readAt(char* buf, std::size_t n, std::uint64_t offset) const {
  if (file_) return file_->readAt(buf, n, offset);
  // Also keeps the subtraction below from wrapping.
  if (offset >= bytes_.size()) return 0;
  n = std::min<std::size_t>(n, bytes_.size() - offset);
  std::memcpy(buf, bytes_.data() + offset, n);
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t PartInput::read(char* buf, std::size_t n) {
  const std::ptrdiff_t got = part_.readAt(buf, n, offset_);
  if (got > 0) offset_ += static_cast<std::uint64_t>(got);
  return got;
}

bool TempOutput::write(std::string_view bytes) {
  if (!file_) {
    auto made = dir_.temp();
    if (!made) {
      // write() can only return false, so the cause is kept for error().
      error_ = std::move(made.error());
      return false;
    }
    file_ = std::move(*made);
  }
  if (auto wrote = file_->append(bytes); !wrote) {
    error_ = std::move(wrote.error());
    return false;
  }
  return true;
}

Result<void> SpooledPart::storeAs(const std::filesystem::path& dest) {
  if (file_) {
    TRY(file_->commit(dest));
    // From here on the part reads as empty, because its bytes left memory when it was spooled.
    file_.reset();
    return {};
  }
  return writePrivateFile(dest, bytes_);
}

std::expected<SpooledPart, PartFailure> PartSpooler::read(std::uint64_t max) {
  SpooledPart part;
  std::uint64_t got = 0;
  for (;;) {
    // One byte past the limit tells an oversized part without reading it all.
    const std::uint64_t want = max + 1 - got;
    if (want == 0) break;
    auto chunk = parts_.readChunk(static_cast<std::size_t>(std::min<std::uint64_t>(want, 1 << 20)));
    if (!chunk) return std::unexpected(PartFailure{PartFailure::read, {}});
    if (chunk->empty()) break;
    got += chunk->size();
    if (!part.file_ && part.bytes_.size() + chunk->size() > kSpoolThreshold) {
      auto file = dir_.temp();
      if (!file) return std::unexpected(PartFailure{PartFailure::file, file.error()});
      part.file_ = std::move(*file);
      // Taken before the bytes are released. It may be short or empty when the first chunk is
      // large, so the code below fills it up from the chunk.
      part.head_ = part.bytes_.substr(0, 16);
      if (auto wrote = part.file_->append(part.bytes_); !wrote)
        return std::unexpected(PartFailure{PartFailure::file, wrote.error()});
      // Swapping frees the memory, which clear() need not do.
      std::string().swap(part.bytes_);
    }
    if (part.file_) {
      if (part.head_.size() < 16) part.head_.append(chunk->substr(0, 16 - part.head_.size()));
      if (auto wrote = part.file_->append(*chunk); !wrote)
        return std::unexpected(PartFailure{PartFailure::file, wrote.error()});
    } else {
      part.bytes_.append(*chunk);
    }
  }
  if (got > max) return std::unexpected(PartFailure{PartFailure::tooLarge, {}});
  return part;
}

void sweepSpooledParts(const std::filesystem::path& root) {
  removeLeftoverTemps(root, kSpoolPrefix);
}

}  // namespace tvn
