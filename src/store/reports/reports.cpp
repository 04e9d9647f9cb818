/*
 * Stores new reports and reads whole ones back through one column list, which supplies the SELECT
 * text, the INSERT and the scan, so a column's position is decided in one place. CreateReport
 * completes the record, hands it to inserts_ and takes its own outcome from the batch that
 * insertBatch writes. GetReport joins the shared column and FROM texts into its query and passes
 * the row to scanReport. Definition order matters: the select text is built from the list, and the
 * public views point into that text.
 */
#include "store/reports/reports.h"

#include <boost/json/parse.hpp>
#include <optional>
#include <utility>

#include "base/codec.h"
#include "base/crypto.h"
#include "base/utf8.h"
#include "json/write.h"
#include "store/columns.h"
#include "store/reports/report_ops.h"

namespace tvn {

namespace bj = boost::json;

Result<std::string> NewReportID() {
  const std::string bytes = TRY(crypto::randomBytes(10));
  // 10 bytes are exactly 16 base32 characters, so there is no padding.
  return "r_" + utf8::lower(codec::base32Encode(bytes));
}

// The length comes first: 2 for the prefix and 16 base32 characters make 18. Capitals and the
// digits 0, 1, 8 and 9 are refused. Only the form is checked, not whether such a report exists.
bool validReportID(std::string_view id) {
  if (id.size() != 18 || !id.starts_with("r_")) return false;
  for (char c : id.substr(2))
    if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
  return true;
}

namespace store {

namespace {

// Stored identities are our own encoding; anything unreadable reads as none.
Identity decodeIdentity(std::string_view text) {
  Identity id;
  boost::system::error_code ec;
  const bj::value v = bj::parse(text, ec);
  if (ec || !v.is_object()) return id;
  for (const auto& m : v.get_object()) {
    if (!m.value().is_string()) continue;
    // Keys match whatever their case, so "Email" fills email; if "id" and "ID" both occur, the
    // later member wins.
    const std::string key = utf8::lower(m.key());
    const std::string value(m.value().get_string());
    if (key == "id")
      id.id = value;
    else if (key == "name")
      id.name = value;
    else if (key == "email")
      id.email = value;
  }
  return id;
}

using RC = Column<Report>;

// The report's columns in the order every SELECT, INSERT and scan uses. The
// reporter's identity and the markings are stored as JSON texts; the last
// columns are read from the project, ticket and task rows and the context.
const ColumnList kReportColumnList(std::array{
    TVN_COLUMN(Report, id),
    TVN_COLUMN(Report, project_id),
    TVN_COLUMN(Report, kind),
    TVN_COLUMN(Report, status),
    TVN_COLUMN(Report, name),
    TVN_COLUMN(Report, email),
    TVN_COLUMN(Report, comment),
    TVN_COLUMN(Report, page_url),
    TVN_COLUMN(Report, page_title),
    TVN_COLUMN(Report, user_agent),
    TVN_COLUMN(Report, viewport_width),
    TVN_COLUMN(Report, viewport_height),
    TVN_COLUMN(Report, screen_width),
    TVN_COLUMN(Report, screen_height),
    TVN_COLUMN(Report, pixel_ratio),
    TVN_COLUMN(Report, language),
    TVN_COLUMN(Report, timezone),
    TVN_COLUMN(Report, release),
    RC{"identify",
       [](const Stmt& row, int col, Report& r) { r.identify = decodeIdentity(row.text(col)); },
       [](Stmt& st, int i, const Report& r) { return st.bind(i, json::write(r.identify)); }},
    TVN_COLUMN(Report, screenshot),
    RC{"annotations",
       [](const Stmt& row, int col, Report& r) { r.annotations.text = row.text(col); },
       [](Stmt& st, int i, const Report& r) { return st.bind(i, r.annotations.text); }},
    TVN_COLUMN(Report, replay),
    TVN_COLUMN(Report, replay_start),
    TVN_COLUMN(Report, replay_end),
    TVN_COLUMN(Report, replay_size),
    TVN_COLUMN(Report, created_at),
    TVN_COLUMN(Report, updated_at),
    TVN_COLUMN(Report, ticket_id),
    TVN_COLUMN(Report, tester_ref),
    TVN_COLUMN(Report, tester_status),
    TVN_COLUMN(Report, tester_updated_at),
    TVN_COLUMN(Report, lang),
    TVN_COLUMN(Report, mail_optout),
    TVN_COLUMN(Report, task_id),
    RC{"context", [](const Stmt&, int, Report&) {},  // read only when asked for, see scanReport
       [](Stmt& st, int i, const Report& r) {
         // An empty context is stored as an empty JSON object, because SQLite's JSON functions in
         // the counting columns below reject an empty text as malformed.
         return st.bind(
             i, r.context.empty() ? std::string_view("{}") : std::string_view(r.context.text));
       }},
    RC{"p.name", [](const Stmt& row, int col, Report& r) { r.project_name = row.text(col); }},
    RC{"COALESCE(t.title, '')",
       [](const Stmt& row, int col, Report& r) { r.ticket_title = row.text(col); }},
    RC{"COALESCE(t.col, '')",
       [](const Stmt& row, int col, Report& r) { r.ticket_column = row.text(col); }},
    RC{"COALESCE(k.title, '')",
       [](const Stmt& row, int col, Report& r) { r.task_title = row.text(col); }},
    RC{"COALESCE(json_array_length(r.context, '$.errors'), 0)",
       [](const Stmt& row, int col, Report& r) { r.error_count = row.int64(col); }},
    RC{"(SELECT count(*) FROM json_each(r.context, '$.network') "
       "WHERE json_extract(value, '$.status') = 0 OR json_extract(value, '$.status') >= 400)",
       [](const Stmt& row, int col, Report& r) { r.failed_requests = row.int64(col); }},
    RC{"(SELECT count(*) FROM json_each(r.context, '$.console') "
       "WHERE json_extract(value, '$.level') = 'error')",
       [](const Stmt& row, int col, Report& r) { r.console_errors = row.int64(col); }},
});

// The context column is a long text most lists never need: it is selected as
// "1" unless asked for, and read then as the report's context.
std::string selectList() {
  std::string list = kReportColumnList.select("r");
  const std::string context = "r.context";
  // find() returns the first match, so the plain context column must stay ahead of the counting
  // expressions, which also contain r.context. Putting "1" in its place, rather than dropping the
  // column, keeps every later column at the position the scan expects.
  list.replace(list.find(context), context.size(), "1");
  return list;
}

const std::string kSelectList = selectList();

}  // namespace

const std::string_view reportColumns = kSelectList;
const std::string_view reportContextColumn = "r.context";

// The inner join drops a report whose project row is gone, while the left joins keep reports
// without a ticket or task; their NULL titles are what the COALESCE columns turn into empty texts.
const std::string_view reportFrom =
    "FROM reports r JOIN projects p ON p.id = r.project_id "
    "LEFT JOIN tickets t ON t.id = r.ticket_id "
    "LEFT JOIN test_tasks k ON k.id = r.task_id";

Result<Report> scanReport(const Stmt& row, bool withContext) {
  // The scan goes by position, so a query with a column too many or too few is refused here before
  // values can land in the wrong fields.
  const int want = kReportColumnList.size() + (withContext ? 1 : 0);
  if (row.columns() != want)
    return Fail(apierr::Internal("scan report: " + std::to_string(row.columns()) +
                                 " columns, want " + std::to_string(want)));
  Report r;
  kReportColumnList.scan(row, r);
  r.tester_linked = !r.tester_ref.empty();
  // The context is appended after the whole list, so its zero-based index equals the list's size.
  if (withContext) r.context.text = row.text(kReportColumnList.size());
  return r;
}

}  // namespace store

// Lives on the stack of the CreateReport call that is waiting. That call reads result as soon as
// inserts_.run returns, so run must not return before a batch has filled it in.
struct ReportOps::PendingInsert {
  Report* report;
  std::optional<Result<void>> result;  // set once its batch is done
};

Result<void> ReportOps::CreateReport(Report& r) {
  if (r.id.empty()) r.id = TRY(NewReportID());
  if (r.status.empty()) r.status = "new";
  // From here on the caller's values are overwritten, not just defaulted: a new report starts
  // without a ticket and unchanged. They stay in r even if the insert fails.
  r.created_at = now();
  r.updated_at = 0;
  r.ticket_id = std::nullopt;
  r.tester_status = "new";
  r.tester_updated_at = r.created_at;
  r.mail_optout = false;
  PendingInsert me{&r, std::nullopt};
  inserts_.run(me, [this](std::span<PendingInsert* const> batch) {
    std::vector<std::optional<apierr::Error>> rowErrors(batch.size());
    const Result<void> done = insertBatch(batch, rowErrors);
    // A row's own error goes before the batch's outcome. If the second of three rows fails, it
    // gets its error and the other two get done, which is itself an error when the commit failed.
    for (std::size_t i = 0; i < batch.size(); ++i)
      batch[i]->result = rowErrors[i] ? Result<void>(Fail(*rowErrors[i])) : done;
  });
  TRY(*me.result);
  r.tester_linked = !r.tester_ref.empty();
  return {};
}

// Each row under its own savepoint: a row that fails is answered with its
// error and leaves the others of the batch to commit.
Result<void> ReportOps::insertBatch(std::span<PendingInsert* const> batch,
                                    std::vector<std::optional<apierr::Error>>& rowErrors) {
  // A lone row needs no transaction or savepoint, since a single statement commits by itself. Its
  // error comes back as the batch's outcome and rowErrors stays empty.
  if (batch.size() == 1)
    return withConn([&](Conn& c) -> Result<void> {
      TRY(store::kReportColumnList.insertRow(c, "reports", *batch[0]->report));
      return {};
    });
  Tx tx = TRY(begin());
  Conn& c = tx.conn();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    TRY(c.exec("SAVEPOINT report_row"));
    if (auto added = store::kReportColumnList.insertRow(c, "reports", *batch[i]->report); !added) {
      // ROLLBACK TO undoes the row but leaves the savepoint open, so the RELEASE below must run on
      // this path too before the next row reuses the name.
      TRY(c.exec("ROLLBACK TO report_row"));
      rowErrors[i] = added.error();
    }
    TRY(c.exec("RELEASE report_row"));
  }
  // A failed commit fails every row still waiting for it.
  return tx.commit();
}

Result<Report> ReportOps::GetReport(std::string_view id) {
  // Adding the context column here and passing true to scanReport belong together; with only one
  // of them the column count is off and the read fails.
  const std::string sql = "SELECT " + std::string(store::reportColumns) + ", " +
                          std::string(store::reportContextColumn) + " " +
                          std::string(store::reportFrom) + " WHERE r.id = ?";
  return withReader([&](Conn& c) -> Result<Report> {
    store::Stmt row = TRY(c.queryRow(sql, id));
    return store::scanReport(row, true);
  });
}

Result<std::vector<std::string>> ReportOps::ReportIDs(std::int64_t projectID) {
  return withReader([&](Conn& c) {
    return store::ids(c, "SELECT id FROM reports WHERE project_id = ?", projectID);
  });
}

Result<std::unordered_set<std::string>> ReportOps::AllReportIDs() {
  auto list = TRY(withReader([&](Conn& c) { return store::ids(c, "SELECT id FROM reports"); }));
  return std::unordered_set<std::string>(std::make_move_iterator(list.begin()),
                                         std::make_move_iterator(list.end()));
}

}  // namespace tvn
