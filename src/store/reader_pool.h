#pragma once
// The read-only connections beside the one writer. Under WAL a reader sees the
// state of the last commit made before its read transaction began and never
// waits for the writer, so plain reads need not queue behind writes for the
// store's lock. Opened once with the writer; empty for a database in memory or
// in another journal mode, where every read stays on the writer.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace tvn::store {

class ReaderPool {
 public:
  // A borrowed connection, given back when the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(std::exchange(other.pool_, nullptr)), conn_(other.conn_) {}
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease() {
      if (pool_) pool_->giveBack(conn_);
    }
    Conn& conn() { return *conn_; }

   private:
    friend class ReaderPool;
    Lease(ReaderPool* pool, Conn* conn) : pool_(pool), conn_(conn) {}
    ReaderPool* pool_;
    Conn* conn_;
  };

  ReaderPool() = default;
  explicit ReaderPool(std::vector<std::unique_ptr<Conn>> conns);
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Whether there are readers at all; fixed when the pool is made.
  bool enabled() const { return size_ > 0; }
  // A free reader, waiting for one when all are lent; fails once closed.
  [[nodiscard]] Result<Lease> lease();
  // Waits until every reader is given back, then closes them all.
  [[nodiscard]] Result<void> close();

 private:
  void giveBack(Conn* conn);

  std::size_t size_ = 0;
  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<Conn>> all_;
  std::vector<Conn*> free_;
  bool closed_ = false;
};

// How many readers a store on a WAL file opens: enough for the server's
// workers to read at once, few enough that their page caches stay small.
inline constexpr std::size_t kReaderConnections = 6;

// The file behind conn when it is in WAL mode, else "" (a database in memory,
// or another journal mode).
[[nodiscard]] Result<std::string> walFile(Conn& conn);

// A connection on the file for reading only, with the writer's settings and
// ulower.
[[nodiscard]] Result<std::unique_ptr<Conn>> openReader(const std::string& file);

// The readers for a store whose writer is conn: none unless conn is on a WAL file.
[[nodiscard]] Result<std::vector<std::unique_ptr<Conn>>> openReaders(Conn& conn);

}  // namespace tvn::store
