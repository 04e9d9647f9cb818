#pragma once
// A thin RAII layer over the one SQLite connection: typed binding, cached
// prepared statements, row cursors and transactions. Every failure is an
// uncoded apierr::Error carrying SQLite's message (answered 500), with the
// extended result code kept in params so constraint violations stay recognisable.
#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/result.h"

namespace tvn::store {

// The shared "no such row" value; recognise it with apierr::Is(err, errNotFound()).
const apierr::Error& errNotFound();

// The SQLite extended result code behind a database error, 0 for other errors.
int sqliteCode(const apierr::Error& err);
bool isUniqueViolation(const apierr::Error& err);  // UNIQUE or PRIMARY KEY
bool isForeignKeyViolation(const apierr::Error& err);

// Marks bytes to be bound as a BLOB (plain strings bind as TEXT).
struct Blob {
  std::string_view bytes;
};

struct ExecResult {
  std::int64_t rowsAffected = 0;
  std::int64_t lastInsertId = 0;
};

class Conn;

// A prepared statement borrowed from the connection's cache (or owned, when the
// cached one is busy). Also the row cursor of query/queryRow: next() steps, the
// getters read the current row. Must not outlive the connection or its lock.
class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& other) noexcept;
  Stmt& operator=(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Steps once: true when a row is ready, false when the statement is done.
  [[nodiscard]] Result<bool> next();

  int columns() const;
  bool isNull(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;  // "" for NULL
  std::string blob(int col) const;  // raw bytes, "" for NULL

  // Typed getter: integral types, double, std::string, or std::optional of
  // those (nullopt for NULL).
  template <typename T>
  T get(int col) const;

  // Reads the row's first columns into out... in order.
  template <typename... T>
  void scan(T&... out) const {
    int col = 0;
    ((out = get<std::remove_cvref_t<T>>(col++)), ...);
  }

  template <typename... Args>
  [[nodiscard]] Result<void> bindAll(const Args&... args) {
    Result<void> ok;
    int index = 1;
    auto one = [&](const auto& arg) {
      if (ok) ok = bind(index++, arg);
    };
    (one(args), ...);
    (void)one;
    return ok;
  }

  [[nodiscard]] Result<void> bind(int index, std::int64_t v);
  [[nodiscard]] Result<void> bind(int index, double v);
  [[nodiscard]] Result<void> bind(int index, std::string_view v);
  [[nodiscard]] Result<void> bind(int index, Blob v);
  [[nodiscard]] Result<void> bind(int index, std::nullptr_t);
  [[nodiscard]] Result<void> bind(int index, std::nullopt_t) { return bind(index, nullptr); }
  [[nodiscard]] Result<void> bind(int index, const std::string& v) {
    return bind(index, std::string_view(v));
  }
  [[nodiscard]] Result<void> bind(int index, const char* v) {
    return bind(index, std::string_view(v));
  }
  template <std::integral T>
  [[nodiscard]] Result<void> bind(int index, T v) {
    return bind(index, static_cast<std::int64_t>(v));
  }
  [[nodiscard]] Result<void> bind(int index, float v) { return bind(index, double(v)); }
  template <typename T>
  [[nodiscard]] Result<void> bind(int index, const std::optional<T>& v) {
    if (!v) return bind(index, nullptr);
    return bind(index, *v);
  }

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Conn;
  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
    std::uint64_t lastUse = 0;  // the connection's use counter at the last borrow
  };
  Stmt(sqlite3* db, sqlite3_stmt* stmt, Cached* cached) : db_(db), stmt_(stmt), cached_(cached) {}
  void release();

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  Cached* cached_ = nullptr;  // null: owned, finalized on release
};

// The one open SQLite connection. Not thread-safe: Store hands it out under its lock.
class Conn {
 public:
  // Opens path as given to sqlite3_open_v2 (flags include SQLITE_OPEN_URI).
  [[nodiscard]] static Result<std::unique_ptr<Conn>> open(const std::string& uri);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  // Finalizes the cached statements and closes the handle.
  [[nodiscard]] Result<void> close();

  // Runs one statement to completion.
  template <typename... Args>
  [[nodiscard]] Result<ExecResult> exec(std::string_view sql, const Args&... args) {
    Stmt stmt = TRY(prepare(sql));
    TRY(stmt.bindAll(args...));
    return run(stmt);
  }

  // Prepares and binds; step through the rows with next().
  template <typename... Args>
  [[nodiscard]] Result<Stmt> query(std::string_view sql, const Args&... args) {
    Stmt stmt = TRY(prepare(sql));
    TRY(stmt.bindAll(args...));
    return stmt;
  }

  // The first row, positioned; errNotFound() when the query found none.
  template <typename... Args>
  [[nodiscard]] Result<Stmt> queryRow(std::string_view sql, const Args&... args) {
    Stmt stmt = TRY(query(sql, args...));
    if (!TRY(stmt.next())) return Fail(errNotFound());
    return stmt;
  }

  // Runs a script of several statements without arguments (migrations, pragmas).
  [[nodiscard]] Result<void> execScript(const std::string& sql);

  // A cached statement, or a fresh owned one when the cached one is in use.
  // One statement per call: trailing SQL is refused rather than silently skipped.
  [[nodiscard]] Result<Stmt> prepare(std::string_view sql);

  bool inTransaction() const;
  sqlite3* raw() const { return db_; }

  // At most this many statements stay prepared; the least recently used goes first.
  static constexpr std::size_t kMaxCachedStatements = 256;
  // Whether sql is among the cached statements (for tests and diagnostics).
  bool cached(std::string_view sql) const { return cache_.find(sql) != cache_.end(); }

  // Runs a prepared and bound statement to completion.
  [[nodiscard]] Result<ExecResult> run(Stmt& stmt);

  // For tests of failure paths: the n-th statement prepared on this connection
  // from now on (1: the next) fails as a full disk would; 0 turns it off. One
  // statement fails, those after it run again.
  void failStatement(std::uint64_t n) { failAt_ = n; }
  // Whether a fault set with failStatement has yet to happen.
  bool faultPending() const { return failAt_ > 0; }

  // Calls fn with the table's name for every row a statement inserts, updates
  // or deletes (on the writing thread, inside its statement); null removes it.
  void onRowChange(std::function<void(std::string_view table)> fn);

 private:
  explicit Conn(sqlite3* db) : db_(db) {}

  // Finalizes the least recently used idle statement to make room.
  void evictOne();

  sqlite3* db_ = nullptr;
  std::map<std::string, std::unique_ptr<Stmt::Cached>, std::less<>> cache_;
  std::uint64_t uses_ = 0;
  std::uint64_t failAt_ = 0;
  std::function<void(std::string_view)> rowChange_;
};

// A transaction: begin() issues BEGIN (holding the store's lock when given one),
// commit() keeps the work, the destructor rolls back whatever was not committed.
class Tx {
 public:
  [[nodiscard]] static Result<Tx> begin(Conn& conn, std::unique_lock<std::mutex> lock = {});
  Tx(Tx&& other) noexcept;
  Tx& operator=(Tx&&) = delete;
  Tx(const Tx&) = delete;
  ~Tx();

  Conn& conn() { return *conn_; }
  [[nodiscard]] Result<void> commit();
  void rollback();

 private:
  Tx(Conn& conn, std::unique_lock<std::mutex> lock) : conn_(&conn), lock_(std::move(lock)) {}

  Conn* conn_;
  std::unique_lock<std::mutex> lock_;
  bool active_ = true;
};

template <typename T>
T Stmt::get(int col) const {
  if constexpr (std::is_same_v<T, std::string>) {
    return text(col);
  } else if constexpr (std::is_same_v<T, bool>) {
    return int64(col) != 0;
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(int64(col));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(real(col));
  } else {
    using V = typename T::value_type;  // std::optional<V>
    if (isNull(col)) return std::nullopt;
    return get<V>(col);
  }
}

}  // namespace tvn::store
