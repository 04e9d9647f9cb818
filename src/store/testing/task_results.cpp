// Results of testers on test tasks and the testers a project knows.
#include <boost/json/value.hpp>
#include <optional>

#include "base/utf8.h"
#include "json/read.h"
#include "store/testing/codes.h"
#include "store/testing/task_ops.h"

namespace tvn {

namespace {

// Compared with utf8::length rather than the byte size: a comment of exactly 2000 passes, 2001
// fails with taskTooLong.
constexpr std::size_t kResultCommentMax = 2000;

// Results hold only a task id, so the join is what ties them to a project. The text ends inside
// its WHERE clause: callers append " AND ..." or " ORDER BY ..." and bind the project id first.
// COALESCE turns a NULL report into "", the form TaskResult uses for no report.
constexpr std::string_view kResultColumns =
    "SELECT x.id, x.task_id, x.tester_ref, x.identify_id, x.tester_name, x.tester_email, "
    "x.result, x.comment, COALESCE(x.report_id, ''), x.created_at, x.updated_at "
    "FROM test_results x JOIN test_tasks k ON k.id = x.task_id WHERE k.project_id = ?";

// Reads by position, so the order here must match kResultColumns; a column added in one place has
// to be added at the same place in the other.
TaskResult scanResult(const store::Stmt& row) {
  TaskResult r;
  row.scan(r.id, r.task_id, r.tester_ref, r.identify_id, r.name, r.email, r.result, r.comment,
           r.report_id, r.created_at, r.updated_at);
  r.tester = shortTester(r.tester_ref);
  return r;
}

// "open" is missing on purpose: it is never a row, SetTaskResult expresses it by deleting the row.
bool storedResult(std::string_view r) { return r == "done" || r == "problem" || r == "skipped"; }

// The member "id" of a report's identify JSON, "" when missing.
std::string identifyID(std::string_view stored) {
  auto v = json::parseWhole(stored);
  if (!v || !v->is_object()) return "";
  const auto* id = v->as_object().if_contains("id");
  // Only a string counts: {"id":"7"} gives "7", while {"id":7} gives "" like a missing member.
  return id && id->is_string() ? std::string(id->as_string()) : "";
}

}  // namespace

Result<void> TaskOps::SetTaskResult(std::int64_t taskID, const TesterInfo& tester,
                                    std::string_view result, std::string_view comment,
                                    std::string_view reportID) {
  // Handled before the checks below, so comment and report are ignored for "open". Removing a
  // result that was never recorded succeeds as well.
  if (result == kResultOpen) {
    return withConn([&](Conn& c) -> Result<void> {
      TRY(c.exec("DELETE FROM test_results WHERE task_id = ? AND tester_ref = ?", taskID,
                 tester.ref));
      return {};
    });
  }
  if (!storedResult(result)) return Fail(errs::taskResultInvalid);
  if (utf8::length(comment) > kResultCommentMax) return Fail(errs::taskTooLong);

  // Left unset for an empty id so that the upsert sees NULL; an empty string would pass its IS NOT
  // NULL test and replace the earlier report.
  std::optional<std::string> report;
  if (!reportID.empty()) report = std::string(reportID);
  // One reading serves both times of a new row. On a conflict created_at is not in the update
  // list, so a changed result keeps the time of its first recording and moves only updated_at.
  const std::int64_t at = now();
  return withConn([&](Conn& c) -> Result<void> {
    // A "problem" without a report keeps the report of an earlier one; any
    // other result without a report drops it.
    TRY(c.exec(
        "INSERT INTO test_results (task_id, tester_ref, identify_id, tester_name, tester_email, "
        "result, comment, report_id, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (task_id, tester_ref) DO UPDATE SET identify_id = excluded.identify_id, "
        "tester_name = excluded.tester_name, tester_email = excluded.tester_email, "
        "result = excluded.result, comment = excluded.comment, "
        "report_id = CASE WHEN excluded.report_id IS NOT NULL THEN excluded.report_id "
        "WHEN excluded.result = 'problem' THEN test_results.report_id ELSE NULL END, "
        "updated_at = excluded.updated_at",
        taskID, tester.ref, tester.identify_id, tester.name, tester.email, result, comment, report,
        at, at));
    return {};
  });
}

Result<std::vector<TaskResult>> TaskOps::ProjectResults(std::int64_t projectID) {
  return withConn([&](Conn& c) -> Result<std::vector<TaskResult>> {
    // TaskProgressFor expects the oldest change first; the id settles changes made at the same
    // time, so the order is stable.
    store::Stmt rows =
        TRY(c.query(std::string(kResultColumns) + " ORDER BY x.updated_at, x.id", projectID));
    std::vector<TaskResult> out;
    while (TRY(rows.next())) out.push_back(scanResult(rows));
    return out;
  });
}

Result<std::map<std::int64_t, TaskResult>> TaskOps::TesterResults(std::int64_t projectID,
                                                                  std::string_view ref) {
  return withConn([&](Conn& c) -> Result<std::map<std::int64_t, TaskResult>> {
    store::Stmt rows = TRY(
        c.query(std::string(kResultColumns) + " AND x.tester_ref = ? ORDER BY x.updated_at, x.id",
                projectID, ref));
    std::map<std::int64_t, TaskResult> out;
    while (TRY(rows.next())) {
      TaskResult r = scanResult(rows);
      // The upsert keeps one row per task and tester, so each task id is met once here.
      out[r.task_id] = std::move(r);
    }
    return out;
  });
}

// Reports without a tester reference are left out, as they would otherwise fold into one nameless
// tester. The entries borrow TaskResult: updated_at carries the creation time of the newest
// report, and id, task_id and result keep their defaults.
Result<std::vector<TaskResult>> TaskOps::KnownTesters(std::int64_t projectID) {
  return withConn([&](Conn& c) -> Result<std::vector<TaskResult>> {
    // SQLite takes the bare columns from the row that holds the maximum.
    store::Stmt rows =
        TRY(c.query("SELECT tester_ref, identify, name, email, MAX(created_at) FROM reports "
                    "WHERE project_id = ? AND tester_ref != '' GROUP BY tester_ref",
                    projectID));
    std::vector<TaskResult> out;
    while (TRY(rows.next())) {
      TaskResult k;
      std::string identify;
      rows.scan(k.tester_ref, identify, k.name, k.email, k.updated_at);
      k.tester = shortTester(k.tester_ref);
      // A damaged identify column costs the entry only its identify_id; the tester is still
      // listed.
      k.identify_id = identifyID(identify);
      out.push_back(std::move(k));
    }
    return out;
  });
}

}  // namespace tvn
