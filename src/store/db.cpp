#include "store/db.h"

#include <mutex>
#include <utility>

namespace tvn::store {
namespace {

// Dynamically built SQL (search filters, IN lists) would otherwise grow the cache without end.

constexpr const char* kCodeParam = "sqlite";

apierr::Error dbError(int rc, const char* msg) {
  apierr::Error err = apierr::Internal(msg ? msg : sqlite3_errstr(rc));
  err.params[kCodeParam] = std::int64_t{rc};
  return err;
}

apierr::Error dbError(sqlite3* db, int rc) {
  return dbError(rc, db ? sqlite3_errmsg(db) : nullptr);
}

// Statement and savepoint journals stay in memory up to this size instead of
// going to a temporary file past SQLite's 64 KiB: a ticket move rewrites rows
// on every page of the tickets table (about 200 pages at 10,000 tickets), and
// moves that share a transaction each run under a savepoint. The memory is
// held only while such a statement or savepoint is open.
constexpr int kJournalInMemory = 4 << 20;

// Process-wide settings, which SQLite takes only before it starts: when
// something started it earlier, they stay as by default. Nothing reads
// SQLite's memory statistics, and keeping them takes one process-wide mutex on
// every allocation of every connection, so the readers beside the writer
// would queue on it.
void configureOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kJournalInMemory);
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

bool onlySpace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ';') return false;
  return true;
}

}  // namespace

const apierr::Error& errNotFound() {
  static const apierr::Error err = apierr::New("common.notFound", "not found");
  return err;
}

int sqliteCode(const apierr::Error& err) {
  auto it = err.params.find(kCodeParam);
  if (it == err.params.end()) return 0;
  const auto* code = std::get_if<std::int64_t>(&it->second);
  return code ? static_cast<int>(*code) : 0;
}

bool isUniqueViolation(const apierr::Error& err) {
  const int code = sqliteCode(err);
  return code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY;
}

bool isForeignKeyViolation(const apierr::Error& err) {
  return sqliteCode(err) == SQLITE_CONSTRAINT_FOREIGNKEY;
}

// ---- Stmt

Stmt::Stmt(Stmt&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cached_(std::exchange(other.cached_, nullptr)) {}

Stmt& Stmt::operator=(Stmt&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    cached_ = std::exchange(other.cached_, nullptr);
  }
  return *this;
}

Stmt::~Stmt() { release(); }

void Stmt::release() {
  if (!stmt_) return;
  if (cached_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cached_->busy = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  cached_ = nullptr;
}

Result<bool> Stmt::next() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(dbError(db_, rc));
}

int Stmt::columns() const { return sqlite3_column_count(stmt_); }

bool Stmt::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Stmt::real(int col) const { return sqlite3_column_double(stmt_, col); }

std::string Stmt::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string Stmt::blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  if (!p) return {};
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<void> Stmt::bind(int index, std::int64_t v) {
  const int rc = sqlite3_bind_int64(stmt_, index, v);
  if (rc != SQLITE_OK) return Fail(dbError(db_, rc));
  return {};
}

Result<void> Stmt::bind(int index, double v) {
  const int rc = sqlite3_bind_double(stmt_, index, v);
  if (rc != SQLITE_OK) return Fail(dbError(db_, rc));
  return {};
}

// Copied (SQLITE_TRANSIENT): a query's arguments may be temporaries gone before it steps.
Result<void> Stmt::bind(int index, std::string_view v) {
  const int rc =
      sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return Fail(dbError(db_, rc));
  return {};
}

Result<void> Stmt::bind(int index, Blob v) {
  const int rc =
      sqlite3_bind_blob64(stmt_, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return Fail(dbError(db_, rc));
  return {};
}

Result<void> Stmt::bind(int index, std::nullptr_t) {
  const int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return Fail(dbError(db_, rc));
  return {};
}

// ---- Conn

Result<std::unique_ptr<Conn>> Conn::open(const std::string& uri) {
  configureOnce();
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    apierr::Error err = dbError(db, rc);
    sqlite3_close_v2(db);
    return Fail(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  // The planner must not read bound values: a LIKE whose pattern is a bound
  // value (every search) otherwise makes SQLite prepare its whole statement
  // again on each use, to try a prefix range that a pattern starting with "%"
  // never has, and the cached statement saves nothing.
  if (int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr); rc != SQLITE_OK) {
    apierr::Error err = dbError(db, rc);
    sqlite3_close_v2(db);
    return Fail(std::move(err));
  }
  // SQLite quietly falls back to read-only when the file cannot be written;
  // every write would then fail much later, so this is refused here.
  if (sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close_v2(db);
    return Fail(apierr::Internal("the database file is read-only"));
  }
  return std::unique_ptr<Conn>(new Conn(db));
}

Conn::~Conn() { (void)close(); }

Result<void> Conn::close() {
  if (!db_) return {};
  for (auto& [sql, cached] : cache_) sqlite3_finalize(cached->stmt);
  cache_.clear();
  const int rc = sqlite3_close_v2(db_);
  sqlite3* db = std::exchange(db_, nullptr);
  if (rc != SQLITE_OK) return Fail(dbError(db, rc));
  return {};
}

Result<Stmt> Conn::prepare(std::string_view sql) {
  if (!db_) return Fail(apierr::Internal("database is closed"));
  if (failAt_ > 0 && --failAt_ == 0) return Fail(dbError(SQLITE_FULL, "injected fault"));
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second->busy) {
    it->second->busy = true;
    it->second->lastUse = ++uses_;
    return Stmt(db_, it->second->stmt, it->second.get());
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (it == cache_.end() && cache_.size() >= kMaxCachedStatements) evictOne();
  const bool keep = it == cache_.end() && cache_.size() < kMaxCachedStatements;
  const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                    keep ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
  if (rc != SQLITE_OK) return Fail(dbError(db_, rc));
  if (!raw) return Fail(apierr::Internal("empty SQL statement"));
  const std::size_t used = static_cast<std::size_t>(tail - sql.data());
  if (!onlySpace(sql.substr(used))) {
    sqlite3_finalize(raw);
    return Fail(apierr::Internal("more than one SQL statement: " + std::string(sql)));
  }
  if (!keep) return Stmt(db_, raw, nullptr);
  auto cached = std::make_unique<Stmt::Cached>(Stmt::Cached{raw, true, ++uses_});
  Stmt::Cached* slot = cached.get();
  cache_.emplace(std::string(sql), std::move(cached));
  return Stmt(db_, raw, slot);
}

void Conn::onRowChange(std::function<void(std::string_view table)> fn) {
  rowChange_ = std::move(fn);
  if (!db_) return;
  if (!rowChange_) {
    sqlite3_update_hook(db_, nullptr, nullptr);
    return;
  }
  sqlite3_update_hook(
      db_,
      [](void* self, int, const char*, const char* table, sqlite3_int64) {
        static_cast<Conn*>(self)->rowChange_(table);
      },
      this);
}

void Conn::evictOne() {
  // A linear pass only on a miss with a full cache, which costs far less than
  // the prepare that follows.
  auto victim = cache_.end();
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->second->busy) continue;
    if (victim == cache_.end() || it->second->lastUse < victim->second->lastUse) victim = it;
  }
  if (victim == cache_.end()) return;
  sqlite3_finalize(victim->second->stmt);
  cache_.erase(victim);
}

Result<ExecResult> Conn::run(Stmt& stmt) {
  while (TRY(stmt.next())) {
  }
  return ExecResult{sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

Result<void> Conn::execScript(const std::string& sql) {
  if (!db_) return Fail(apierr::Internal("database is closed"));
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    apierr::Error err = dbError(rc, msg ? msg : sqlite3_errmsg(db_));
    sqlite3_free(msg);
    return Fail(std::move(err));
  }
  return {};
}

bool Conn::inTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// ---- Tx

Result<Tx> Tx::begin(Conn& conn, std::unique_lock<std::mutex> lock) {
  TRY(conn.exec("BEGIN"));
  return Tx(conn, std::move(lock));
}

Tx::Tx(Tx&& other) noexcept
    : conn_(other.conn_),
      lock_(std::move(other.lock_)),
      active_(std::exchange(other.active_, false)) {}

Tx::~Tx() { rollback(); }

Result<void> Tx::commit() {
  if (!active_) return Fail(apierr::Internal("transaction already finished"));
  TRY(conn_->exec("COMMIT"));
  active_ = false;
  if (lock_.owns_lock()) lock_.unlock();
  return {};
}

void Tx::rollback() {
  if (!active_) return;
  active_ = false;
  // SQLite may have rolled back already after some errors (a full disk, say).
  if (conn_->inTransaction()) (void)conn_->exec("ROLLBACK");
  if (lock_.owns_lock()) lock_.unlock();
}

}  // namespace tvn::store
