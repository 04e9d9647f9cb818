// Test tasks in the store: listing, reading, creation, changes, archiving,
// deletion and order.
#include "json/write.h"
#include "store/codes.h"
#include "store/testing/codes.h"
#include "store/testing/task_ops.h"
#include "store/text_list.h"

namespace tvn {

namespace {

// Ends before any WHERE so that the list and the single read can share it. The order must match
// scanTask, which reads by position.
constexpr std::string_view kTaskColumns =
    "SELECT id, project_id, title, description, steps, start_url, starts_on, ends_on, audience, "
    "position, active, archived_at, created_at, updated_at FROM test_tasks";

// The writing side of store::readTextList: what this stores in steps and audience, scanTask reads
// back.
std::string listText(const std::vector<std::string>& list) { return json::write(list); }

// The two lists arrive as JSON text and are parsed after the scan; a damaged one becomes an empty
// list and the task is still returned.
Task scanTask(const store::Stmt& row) {
  Task t;
  std::string steps, audience;
  row.scan(t.id, t.project_id, t.title, t.description, steps, t.start_url, t.starts_on, t.ends_on,
           audience, t.position, t.active, t.archived_at, t.created_at, t.updated_at);
  t.steps = store::readTextList(steps);
  t.audience = store::readTextList(audience);
  return t;
}

// SQLite counts a matched row even when the new values equal the old ones, so zero rows means that
// the WHERE clause found nothing, not that nothing changed.
Result<void> changedOne(const Result<store::ExecResult>& done) {
  if (!done) return Fail(done.error());
  if (done->rowsAffected == 0) return Fail(errs::notFound);
  return {};
}

}  // namespace

// The bound flag switches the filter: true makes the OR hold for every row, false leaves only
// archived_at = 0. In the order, archived_at != 0 is 0 or 1, which puts archived tasks last
// whatever their position.
Result<std::vector<Task>> TaskOps::ListTasks(std::int64_t projectID, bool archived) {
  return withReader([&](Conn& c) -> Result<std::vector<Task>> {
    store::Stmt rows =
        TRY(c.query(std::string(kTaskColumns) + " WHERE project_id = ? AND (? OR archived_at = 0) "
                                                "ORDER BY archived_at != 0, position, id",
                    projectID, archived));
    std::vector<Task> out;
    while (TRY(rows.next())) out.push_back(scanTask(rows));
    return out;
  });
}

Result<Task> TaskOps::GetTask(std::int64_t id) {
  return withReader([&](Conn& c) -> Result<Task> {
    auto row = c.queryRow(std::string(kTaskColumns) + " WHERE id = ?", id);
    if (!row) {
      // Only the store's "no row" becomes the API's notFound; other database errors pass through,
      // so a failing read is not mistaken for a missing task.
      if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(row.error());
    }
    return scanTask(*row);
  });
}

// An aggregate without GROUP BY yields one row even for a project without tasks, so the insert
// always has something to insert: MAX is NULL there and the position becomes 0. With positions 0,
// 1 and 4 the new task gets 5. Archived tasks count too. The project id is bound twice, first as a
// value and last for the WHERE clause.
Result<void> TaskOps::CreateTask(Task& t) {
  const std::int64_t at = now();
  return withConn([&](Conn& c) -> Result<void> {
    // The position is taken inside the insert, so two creations never share one.
    auto ins = TRY(c.exec(
        "INSERT INTO test_tasks (project_id, title, description, steps, start_url, starts_on, "
        "ends_on, audience, active, position, created_at, updated_at) "
        "SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?, COALESCE(MAX(position) + 1, 0), ?, ? "
        "FROM test_tasks WHERE project_id = ?",
        t.project_id, t.title, t.description, listText(t.steps), t.start_url, t.starts_on,
        t.ends_on, listText(t.audience), t.active, at, at, t.project_id));
    // The task is filled in only after the insert succeeded, so a failure leaves the caller's
    // object as it was. The position chosen by the statement is not copied back into it.
    t.id = ins.lastInsertId;
    t.created_at = at;
    t.updated_at = at;
    return {};
  });
}

Result<void> TaskOps::UpdateTask(Task& t) {
  const std::int64_t at = now();
  TRY(withConn([&](Conn& c) {
    return changedOne(
        c.exec("UPDATE test_tasks SET title = ?, description = ?, steps = ?, start_url = ?, "
               "starts_on = ?, ends_on = ?, audience = ?, active = ?, updated_at = ? WHERE id = ?",
               t.title, t.description, listText(t.steps), t.start_url, t.starts_on, t.ends_on,
               listText(t.audience), t.active, at, t.id));
  }));
  // Reached only when a row was changed; on notFound or a database error the caller's time stays
  // untouched.
  t.updated_at = at;
  return {};
}

// Restoring writes 0, the value ListTasks takes for "not archived". Archiving a task that is
// already archived moves its archive time to now.
Result<void> TaskOps::ArchiveTask(std::int64_t id, bool archive) {
  const std::int64_t at = now();
  return withConn([&](Conn& c) {
    return changedOne(c.exec("UPDATE test_tasks SET archived_at = ?, updated_at = ? WHERE id = ?",
                             archive ? at : 0, at, id));
  });
}

Result<void> TaskOps::DeleteTask(std::int64_t id) {
  return withConn([&](Conn& c) -> Result<void> {
    // One statement: a result written after a separate check could not be lost.
    auto gone =
        TRY(c.exec("DELETE FROM test_tasks WHERE id = ? "
                   "AND NOT EXISTS (SELECT 1 FROM test_results WHERE task_id = ?)",
                   id, id));
    if (gone.rowsAffected > 0) return {};
    // Zero deleted rows can mean two things, so this asks whether the task exists: if it does, its
    // results held it back, otherwise the id is unknown. It only picks the error and deletes
    // nothing.
    auto row = TRY(c.queryRow("SELECT COUNT(*) FROM test_tasks WHERE id = ?", id));
    return Fail(row.int64(0) > 0 ? errs::taskHasResults : errs::notFound);
  });
}

Result<void> TaskOps::OrderTasks(std::int64_t projectID, std::span<const std::int64_t> ids) {
  // All positions change in one transaction; an id that is unknown or belongs to another project
  // returns notFound before the commit. Ids 7, 3, 9 get positions 0, 1, 2. Tasks missing from the
  // list keep their old positions, which may then equal a new one.
  Tx tx = TRY(begin());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    TRY(changedOne(
        tx.conn().exec("UPDATE test_tasks SET position = ? WHERE id = ? AND project_id = ?",
                       static_cast<std::int64_t>(i), ids[i], projectID)));
  }
  return tx.commit();
}

}  // namespace tvn
