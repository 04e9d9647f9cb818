#include "store/core.h"

#include <fmt/format.h>

#include <ctime>

namespace tvn {
namespace {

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
    // The board's per-ticket reads of linked reports: the release filter
    // from the index alone, the preview screenshot as its first entry.
    // Unlinked reports (every new one) stay out of both.
    {"reports", "ticket_id",
     "CREATE INDEX IF NOT EXISTS reports_ticket_release ON reports(ticket_id, release) "
     "WHERE ticket_id IS NOT NULL"},
    {"reports", "ticket_id",
     "CREATE INDEX IF NOT EXISTS reports_ticket_preview ON reports(ticket_id, created_at) "
     "WHERE ticket_id IS NOT NULL AND screenshot != ''"},
    {"tickets", "assignee_id",
     "CREATE INDEX IF NOT EXISTS tickets_assignee ON tickets(assignee_id)"},
    {"deletion_log", "project_id",
     "CREATE INDEX IF NOT EXISTS deletion_log_project ON deletion_log(project_id, deleted_at)"},
    // The inbox filters: each walks its matches newest first and counts them
    // from the index alone, whatever the share of reports it selects.
    {"reports", "kind",
     "CREATE INDEX IF NOT EXISTS reports_kind_created ON reports(kind, created_at)"},
    {"reports", "project_id",
     "CREATE INDEX IF NOT EXISTS reports_project_kind ON reports(project_id, kind, created_at)"},
    {"reports", "ticket_id",
     "CREATE INDEX IF NOT EXISTS reports_triage ON reports(status, ticket_id, created_at)"},
    {"reports", "ticket_id",
     "CREATE INDEX IF NOT EXISTS reports_project_triage "
     "ON reports(project_id, status, ticket_id, created_at)"},
    {"reports", "ticket_id",
     "CREATE INDEX IF NOT EXISTS reports_linked ON reports(created_at) "
     "WHERE ticket_id IS NOT NULL"},
    {"reports", "task_id",
     "CREATE INDEX IF NOT EXISTS reports_task_created ON reports(task_id, created_at)"},
    {"reports", "release",
     "CREATE INDEX IF NOT EXISTS reports_release_created "
     "ON reports(project_id, release, created_at)"},
    // The release summaries count each release's reports and testers, and a
    // release's reports per test task, from the index alone instead of
    // reading every report row.
    {"reports", "task_id",
     "CREATE INDEX IF NOT EXISTS reports_release_testers "
     "ON reports(project_id, release, created_at, tester_ref, email, name, identify, task_id)"},
    // The errors filter's own condition, so the index holds exactly the reports
    // it selects (built once from the stored contexts).
    {"reports", "context",
     "CREATE INDEX IF NOT EXISTS reports_with_errors ON reports(created_at) "
     "WHERE COALESCE(json_array_length(context, '$.errors'), 0) > 0"},
    {"reports", "context",
     "CREATE INDEX IF NOT EXISTS reports_project_with_errors ON reports(project_id, created_at) "
     "WHERE COALESCE(json_array_length(context, '$.errors'), 0) > 0"},
};

// report_search keeps, per report, the texts a search tests: comment, name,
// e-mail, page address and title, the network entries' request and trace ids
// and the steps' request ids, lower-cased as the search compares them (trace
// ids as stored) and joined by the unit separator, char(31). A query without
// that character matches the joined text exactly when it matches one of the
// texts, so a search reads one short row per report instead of the context.
// The text is NULL where it could not stand for the fields (a context that is
// not JSON, an entry that is not an object, a NUL character): the search then
// tests those reports' fields directly. Triggers keep the table in step with
// every write to reports.
constexpr const char* kSearchText =
    "(SELECT CASE WHEN instr(x, char(0)) = 0 THEN x END FROM (SELECT CASE WHEN "
    "json_valid({r}context) "
    "AND NOT EXISTS (SELECT 1 FROM json_each({r}context, '$.network') WHERE type <> 'object') "
    "AND NOT EXISTS (SELECT 1 FROM json_each({r}context, '$.steps') WHERE type <> 'object') "
    "THEN ulower({r}comment) || char(31) || ulower({r}name) || char(31) || ulower({r}email) "
    "|| char(31) || ulower({r}page_url) || char(31) || ulower({r}page_title) || char(31) "
    "|| COALESCE((SELECT group_concat(COALESCE(ulower(json_extract(value, '$.rid')), '') "
    "|| char(31) || COALESCE(json_extract(value, '$.trace_id'), ''), char(31)) "
    "FROM json_each({r}context, '$.network')), '') || char(31) "
    "|| COALESCE((SELECT group_concat(COALESCE(ulower(json_extract(value, '$.rid')), ''), "
    "char(31)) FROM json_each({r}context, '$.steps')), '') END AS x))";

std::string searchText(std::string_view row) {
  return fmt::format(fmt::runtime(kSearchText), fmt::arg("r", row));
}

// Made with its triggers and filled from the existing reports in one
// transaction, so a table that exists is always complete.
Result<void> ensureSearchTable(store::Conn& conn) {
  auto reports = conn.queryRow("SELECT 1 FROM pragma_table_info('reports') WHERE name = 'context'");
  if (!reports) {
    if (apierr::Is(reports.error(), store::errNotFound())) return {};
    return Fail(reports.error());
  }
  auto exists = conn.queryRow("SELECT 1 FROM sqlite_master WHERE name = 'report_search'");
  if (exists) return {};
  if (!apierr::Is(exists.error(), store::errNotFound())) return Fail(exists.error());
  const std::string script =
      "BEGIN IMMEDIATE;"
      "CREATE TABLE IF NOT EXISTS report_search (created_at INTEGER NOT NULL, "
      "report_id TEXT NOT NULL, text TEXT, PRIMARY KEY (created_at, report_id)) WITHOUT ROWID;"
      "INSERT INTO report_search (created_at, report_id, text) SELECT created_at, id, " +
      searchText("reports.") +
      " FROM reports;"
      "CREATE TRIGGER IF NOT EXISTS report_search_insert AFTER INSERT ON reports BEGIN "
      "INSERT OR REPLACE INTO report_search (created_at, report_id, text) VALUES "
      "(NEW.created_at, NEW.id, " +
      searchText("NEW.") +
      "); END;"
      "CREATE TRIGGER IF NOT EXISTS report_search_update AFTER UPDATE OF id, comment, name, "
      "email, page_url, page_title, context, created_at ON reports BEGIN "
      "DELETE FROM report_search WHERE created_at = OLD.created_at AND report_id = OLD.id; "
      "INSERT OR REPLACE INTO report_search (created_at, report_id, text) VALUES "
      "(NEW.created_at, NEW.id, " +
      searchText("NEW.") +
      "); END;"
      "CREATE TRIGGER IF NOT EXISTS report_search_delete AFTER DELETE ON reports BEGIN "
      "DELETE FROM report_search WHERE created_at = OLD.created_at AND report_id = OLD.id; END;"
      "COMMIT;";
  if (auto made = conn.execScript(script); !made) {
    (void)conn.exec("ROLLBACK");
    return Fail(made.error());
  }
  return {};
}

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

StoreCore::StoreCore(std::unique_ptr<Conn> conn, std::vector<std::unique_ptr<Conn>> readers)
    : conn_(std::move(conn)), readers_(std::move(readers)) {}

StoreCore::~StoreCore() { (void)Close(); }

}  // namespace tvn

namespace tvn::store {

const char* connectionSettings() { return kConnectionSettings; }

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
  TRY(ensureSearchTable(*conn));
  return conn;
}

std::unique_lock<std::mutex> FairMutex::lock() {
  std::unique_lock queue(queue_);
  const std::uint64_t mine = drawn_++;
  if (served_ != mine) {
    // Callers that sleep join the line in the order of their numbers, so the
    // first in line is always the one whose number comes up next.
    Waiter me;
    if (last_)
      last_->next = &me;
    else
      first_ = &me;
    last_ = &me;
    me.turn.wait(queue, [&] { return me.called; });
  }
  queue.unlock();
  // Only one caller at a time gets here, so it waits for the holder alone.
  std::unique_lock held(held_);
  queue.lock();
  ++served_;
  if (Waiter* next = first_) {
    first_ = next->next;
    if (!first_) last_ = nullptr;
    next->called = true;
    // Under the queue's lock: the waiter's node is gone once it sees its call.
    next->turn.notify_one();
  }
  queue.unlock();
  return held;
}

std::uint64_t FairMutex::waiting() {
  std::lock_guard queue(queue_);
  return drawn_ - served_;
}

}  // namespace tvn::store

namespace tvn {

Result<void> StoreCore::Close() {
  Result<void> readers = readers_.close();
  std::unique_lock lock = mu_.lock();
  if (!conn_) return readers;
  std::unique_ptr<Conn> conn = std::move(conn_);
  TRY(conn->close());
  return readers;
}

apierr::Error StoreCore::errClosed() { return apierr::Internal("database is closed"); }

Result<StoreCore::Tx> StoreCore::begin() {
  std::unique_lock lock = mu_.lock();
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
