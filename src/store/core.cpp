#include "store/core.h"

#include <fmt/format.h>

#include <ctime>

namespace tvn {
namespace {

// The path goes into an SQLite URI; characters with a meaning there are escaped
// so that a directory name holding "?" or "#" still names the file.
std::string fileURI(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#')
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else
      uri += c;
  }
  return uri;
}

// Applied in this order to the one connection, before anything else runs on it.
constexpr const char* kConnectionSettings =
    "PRAGMA foreign_keys = ON;"
    "PRAGMA journal_mode = WAL;"
    "PRAGMA secure_delete = ON;";

// Indexes the reading queries need beyond those of the numbered migrations.
// They sit outside the numbered scripts so that the schema version stays that
// of the original layout and a database of that layout still opens; each is
// made once its table exists.
struct ExtraIndex {
  const char* table;
  const char* column;  // its first column: the index waits until the column exists
  const char* sql;
};
constexpr ExtraIndex kExtraIndexes[] = {
    {"mail_queue", "report_id",
     "CREATE INDEX IF NOT EXISTS mail_queue_report ON mail_queue(report_id)"},
    {"mail_queue", "affected_id",
     "CREATE INDEX IF NOT EXISTS mail_queue_affected ON mail_queue(affected_id)"},
    {"test_results", "report_id",
     "CREATE INDEX IF NOT EXISTS test_results_report ON test_results(report_id)"},
    {"error_groups", "ticket_id",
     "CREATE INDEX IF NOT EXISTS error_groups_ticket ON error_groups(ticket_id)"},
    {"tickets", "project_id", "CREATE INDEX IF NOT EXISTS tickets_project ON tickets(project_id)"},
    {"tickets", "assignee_id",
     "CREATE INDEX IF NOT EXISTS tickets_assignee ON tickets(assignee_id)"},
    {"deletion_log", "project_id",
     "CREATE INDEX IF NOT EXISTS deletion_log_project ON deletion_log(project_id, deleted_at)"},
};

Result<void> ensureIndexes(store::Conn& conn) {
  for (const ExtraIndex& index : kExtraIndexes) {
    auto column = conn.queryRow("SELECT 1 FROM pragma_table_info(?) WHERE name = ?", index.table,
                                index.column);
    if (!column) {
      if (apierr::Is(column.error(), store::errNotFound())) continue;
      return Fail(column.error());
    }
    TRY(conn.exec(index.sql));
  }
  return {};
}

}  // namespace

StoreCore::StoreCore(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}

StoreCore::~StoreCore() { (void)Close(); }

}  // namespace tvn

namespace tvn::store {

Result<std::unique_ptr<Conn>> openConn(const std::string& path,
                                       std::span<const std::string_view> migrations) {
  std::unique_ptr<Conn> conn = TRY(Conn::open(fileURI(path)));
  // conn closes itself on every early return below.
  if (int rc = sqlite3_busy_timeout(conn->raw(), 5000); rc != SQLITE_OK)
    return Fail(apierr::Internal(sqlite3_errstr(rc)));
  TRY(conn->execScript(kConnectionSettings));
  TRY(registerUlower(*conn));
  TRY(migrate(*conn, migrations));
  TRY(ensureIndexes(*conn));
  return conn;
}

}  // namespace tvn::store

namespace tvn {

Result<void> StoreCore::Close() {
  std::lock_guard lock(mu_);
  if (!conn_) return {};
  std::unique_ptr<Conn> conn = std::move(conn_);
  return conn->close();
}

apierr::Error StoreCore::errClosed() { return apierr::Internal("database is closed"); }

Result<StoreCore::Tx> StoreCore::begin() {
  std::unique_lock lock(mu_);
  if (!conn_) return Fail(errClosed());
  return Tx::begin(*conn_, std::move(lock));
}

std::int64_t StoreCore::now() const {
  using namespace std::chrono;
  return duration_cast<seconds>(clock_().time_since_epoch()).count();
}

std::string StoreCore::today() const {
  using namespace std::chrono;
  const std::time_t t = floor<seconds>(clock_().time_since_epoch()).count();
  std::tm local{};
  localtime_r(&t, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace tvn
