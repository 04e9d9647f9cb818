#pragma once
// StoreCore: the one handle on the database that every area's operations share.
// It owns the single writing connection and the lock that serialises every
// write and transaction on it, the read-only connections beside it (under WAL),
// and the clock from which every stored time is taken. Areas add their
// operations as classes deriving from it (store/<area>/*_ops.h); `Store`
// (store/all/store.h) inherits them all. Operations are written with
// withReader() for plain reads, withConn() for single writes or begin() for a
// transaction; helpers that must run either way take a store::Conn&.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "store/db.h"
#include "store/reader_pool.h"

namespace tvn {

namespace store {

// Brings the schema up to the number of scripts given (script i is migration
// i + 1), each pending one in its own transaction. Left alone at or above it.
[[nodiscard]] Result<void> migrate(Conn& conn, std::span<const std::string_view> migrations);

// The embedded migration scripts in order.
std::vector<std::string_view> migrationScripts();

// Registers the SQL function ulower(x) on the connection.
[[nodiscard]] Result<void> registerUlower(Conn& conn);

// The SQLite URI of a file path; characters with a meaning in a URI ("%", "?",
// "#") are escaped, so a directory name holding them still names the file.
std::string fileURI(const std::string& path);

// The settings every connection gets before anything else runs on it.
const char* connectionSettings();

// Opens the database file with the connection settings, ulower and the given
// migrations applied.
[[nodiscard]] Result<std::unique_ptr<Conn>> openConn(const std::string& path,
                                                     std::span<const std::string_view> migrations);

// A mutex taken in the order of arrival. A plain mutex lets a thread that has
// just unlocked take it again ahead of those asleep on it, so under steady
// load some callers wait for many turns; here each caller draws a number and
// waits for it to come up. Only the caller whose turn it is locks the inner
// mutex, so unlocking the returned lock (as a Tx does) hands over to the next
// in line. Each waiter sleeps on its own condition variable and a turn wakes
// only the caller whose number came up: waking every waiter to let one through
// cost more than the work under the lock. Not recursive: locking it again
// while holding it never returns.
class FairMutex {
 public:
  [[nodiscard]] std::unique_lock<std::mutex> lock();
  // Callers that have drawn a number and do not hold the mutex yet.
  std::uint64_t waiting();

 private:
  // Lives on its caller's stack while it waits; linked in the order drawn.
  struct Waiter {
    std::condition_variable turn;
    bool called = false;
    Waiter* next = nullptr;
  };

  std::mutex queue_;          // guards the counters and the line of waiters
  std::uint64_t drawn_ = 0;   // numbers handed out
  std::uint64_t served_ = 0;  // callers that got the inner mutex
  Waiter* first_ = nullptr;   // the sleeping callers, lowest number first
  Waiter* last_ = nullptr;
  std::mutex held_;
};

}  // namespace store

class StoreCore {
 public:
  using Conn = store::Conn;
  using Tx = store::Tx;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  StoreCore(const StoreCore&) = delete;
  StoreCore& operator=(const StoreCore&) = delete;

  // Closes the connection under the lock; every later call fails with an error.
  // Closing again is a no-op.
  [[nodiscard]] Result<void> Close();

  // Replaced once, before serving starts; read without the lock afterwards.
  void setClock(Clock clock) { clock_ = std::move(clock); }
  // Whole Unix seconds of the clock, the fraction dropped.
  std::int64_t now() const;
  // The clock's date in the host's local time zone, "YYYY-MM-DD".
  std::string today() const;

  // The stored value of key, "" when there is none.
  [[nodiscard]] Result<std::string> Setting(std::string_view key);
  [[nodiscard]] Result<void> SetSetting(std::string_view key, std::string_view value);

  // Locks the connection and begins a transaction; the Tx holds the lock until
  // it commits or is destroyed. Never call withConn or begin while holding one.
  [[nodiscard]] Result<Tx> begin();

  // Runs f(Conn&) under the lock, outside any transaction. f returns a Result;
  // rows read through the Conn must be consumed inside f.
  template <typename F>
  auto withConn(F&& f) -> std::invoke_result_t<F, Conn&> {
    std::unique_lock lock = mu_.lock();
    if (!conn_) return Fail(errClosed());
    return std::forward<F>(f)(*conn_);
  }

  // Runs f(Conn&), which only reads, in a read transaction of its own on one
  // of the read-only connections: it sees everything committed before it began
  // (so a caller reads its own earlier writes) and nothing committed while it
  // runs, and it does not wait for the writer. Without readers (a database in
  // memory, another journal mode) it is withConn. Rows must be consumed in f.
  template <typename F>
  auto withReader(F&& f) -> std::invoke_result_t<F, Conn&> {
    if (!readers_.enabled()) return withConn(std::forward<F>(f));
    store::ReaderPool::Lease lease = TRY(readers_.lease());
    Tx tx = TRY(Tx::begin(lease.conn()));
    auto out = std::forward<F>(f)(lease.conn());
    if (out) TRY(tx.commit());
    return out;
  }

  // withReader for an f that runs one statement: SQLite's own transaction
  // around that statement already gives it one snapshot, so the BEGIN and
  // COMMIT are left out (two statements fewer on every authenticated request).
  template <typename F>
  auto withOneRead(F&& f) -> std::invoke_result_t<F, Conn&> {
    if (!readers_.enabled()) return withConn(std::forward<F>(f));
    store::ReaderPool::Lease lease = TRY(readers_.lease());
    return std::forward<F>(f)(lease.conn());
  }

 protected:
  // Area operation classes derive virtually; only the final Store passes the connection.
  StoreCore() = default;
  StoreCore(std::unique_ptr<Conn> conn, std::vector<std::unique_ptr<Conn>> readers);
  ~StoreCore();
  static apierr::Error errClosed();

 private:
  store::FairMutex mu_;
  std::unique_ptr<Conn> conn_;  // null once closed
  store::ReaderPool readers_;
  Clock clock_ = [] { return std::chrono::system_clock::now(); };
};

}  // namespace tvn
