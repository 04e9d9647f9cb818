#pragma once
// The check of a session recording before it is stored: one streaming pass
// over gzip or plain JSON that never builds the recording in memory.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace tvn {

// Uncompressed content limits of the two callers.
constexpr std::int64_t kReportReplayLimit = 52428800;  // report intake, 50 MiB
constexpr std::int64_t kErrorReplayLimit = 15728640;   // error intake, 15 MiB

struct ReplayData {
  std::string gz;          // what to store as "replay.json.gz"
  std::int64_t start = 0;  // smallest event timestamp, milliseconds
  std::int64_t end = 0;    // largest event timestamp
};

// The pass: checks the upload (gzip, also several members, or plain JSON)
// against the recording format and at most `limit` bytes of content. A gzip
// upload is kept as sent; a plain one is compressed during the pass. Errors:
// "report.replayTooLarge", "report.replayInvalid".
[[nodiscard]] Result<ReplayData> checkReplay(std::string upload, std::int64_t limit);

// Where the pass reads the upload from: read gives a count, 0 at the end of
// the upload, -1 on a failure.
class ReplayInput {
 public:
  virtual ~ReplayInput() = default;
  virtual std::ptrdiff_t read(char* buf, std::size_t n) = 0;
};

// Where the pass writes the compression of a plain upload; false on a failure.
class ReplayOutput {
 public:
  virtual ~ReplayOutput() = default;
  virtual bool write(std::string_view bytes) = 0;
};

// True when the upload's first bytes mark it as gzip.
bool isGzipReplay(std::string_view head);

struct ReplaySpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool gzip = false;  // stored as sent; else what went to the output is stored
};

// The pass over a streamed upload of `size` bytes whose first bytes are
// `head` (at least two unless the upload is shorter). A plain upload is
// compressed into `plain` as it is read; a gzip one writes nothing. Memory
// stays bounded whatever the size. Same rules and errors as checkReplay.
[[nodiscard]] Result<ReplaySpan> scanReplay(ReplayInput& in, std::uint64_t size,
                                            std::string_view head, ReplayOutput& plain,
                                            std::int64_t limit);

// The pool of recording-check slots: a check that finds every slot taken is
// refused at once instead of waiting, so large recordings cannot tie up the
// server.
class ScanSlots {
 public:
  static constexpr int kDefaultCapacity = 3;

  explicit ScanSlots(int capacity = kDefaultCapacity) : free_(capacity) {}
  ScanSlots(const ScanSlots&) = delete;
  ScanSlots& operator=(const ScanSlots&) = delete;

  // Holds one slot; gives it back when destroyed.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (owner_) owner_->free_.fetch_add(1, std::memory_order_release);
    }

   private:
    friend class ScanSlots;
    explicit Slot(ScanSlots* owner) : owner_(owner) {}
    ScanSlots* owner_;
  };

  // A slot, or nothing when all are taken.
  std::optional<Slot> tryAcquire();

 private:
  std::atomic<int> free_;
};

// The pass under a slot of the pool; "report.busy" when none is free.
[[nodiscard]] Result<ReplayData> checkReplay(ScanSlots& slots, std::string upload,
                                             std::int64_t limit);
[[nodiscard]] Result<ReplaySpan> scanReplay(ScanSlots& slots, ReplayInput& in, std::uint64_t size,
                                            std::string_view head, ReplayOutput& plain,
                                            std::int64_t limit);

}  // namespace tvn
