/*
 * Lends a fixed set of read-only SQLite connections to one borrower at a time each, and opens them
 * for a database file in WAL mode. all_ owns the connections while free_ holds pointers to those
 * not lent out; mu_ guards free_ and closed_. A Lease returns its connection through giveBack(),
 * which wakes waiting borrowers or close().
 */
#include "store/reader_pool.h"

#include <sqlite3.h>

#include "store/core.h"

namespace tvn::store {

// size_ is declared before all_, so it is set before conns is moved from.
ReaderPool::ReaderPool(std::vector<std::unique_ptr<Conn>> conns)
    : size_(conns.size()), all_(std::move(conns)) {
  for (const auto& c : all_) free_.push_back(c.get());
}

// With no readers this would wait until close(), so check enabled() first.
Result<ReaderPool::Lease> ReaderPool::lease() {
  std::unique_lock lock(mu_);
  returned_.wait(lock, [&] { return closed_ || !free_.empty(); });
  if (closed_) return Fail(apierr::Internal("database is closed"));
  Conn* conn = free_.back();
  free_.pop_back();
  return Lease(this, conn);
}

void ReaderPool::giveBack(Conn* conn) {
  bool closing = false;
  {
    std::lock_guard lock(mu_);
    free_.push_back(conn);
    closing = closed_;
  }
  // One reader came back, so one waiter can have it; close() waits for all.
  if (closing)
    returned_.notify_all();
  else
    returned_.notify_one();
}

// Waits for outstanding leases, so a thread that still holds one must not call it. A failed close
// does not stop the others; the first error is returned.
Result<void> ReaderPool::close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  returned_.notify_all();
  returned_.wait(lock, [&] { return free_.size() == all_.size(); });
  Result<void> out;
  for (auto& c : all_)
    if (auto closed = c->close(); !closed && out) out = Fail(closed.error());
  return out;
}

Result<std::string> walFile(Conn& conn) {
  const char* name = sqlite3_db_filename(conn.raw(), "main");
  if (name == nullptr || *name == '\0') return std::string();
  Stmt mode = TRY(conn.queryRow("PRAGMA journal_mode"));
  if (mode.text(0) != "wal") return std::string();
  return std::string(name);
}

Result<std::unique_ptr<Conn>> openReader(const std::string& file) {
  std::unique_ptr<Conn> conn = TRY(Conn::open(fileURI(file)));
  if (int rc = sqlite3_busy_timeout(conn->raw(), 5000); rc != SQLITE_OK)
    return Fail(apierr::Internal(sqlite3_errstr(rc)));
  TRY(conn->execScript(connectionSettings()));
  TRY(conn->exec("PRAGMA query_only = ON"));
  TRY(registerUlower(*conn));
  return conn;
}

Result<std::vector<std::unique_ptr<Conn>>> openReaders(Conn& conn) {
  const std::string file = TRY(walFile(conn));
  std::vector<std::unique_ptr<Conn>> readers;
  if (file.empty()) return readers;
  for (std::size_t i = 0; i < kReaderConnections; ++i) readers.push_back(TRY(openReader(file)));
  return readers;
}

}  // namespace tvn::store
