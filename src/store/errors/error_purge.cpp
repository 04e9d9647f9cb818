// The retention sweep of error data (and of the task results and "Affects me
// too" entries that expire with it), and the example id sets the file sweeps
// compare directories with.
#include <charconv>

#include "store/errors/error_ops.h"
#include "store/reports/reports.h"

namespace tvn {

namespace {

struct Retention {
  std::int64_t projectID = 0;
  std::int64_t days = 0;
};

}  // namespace

// Loads the projects with a retention period first, then sweeps them one after another. Ids are
// appended to the caller's vector when one is given, so it still holds them if a later statement
// fails and the function returns early.
Result<std::vector<std::int64_t>> ErrorOps::PurgeErrors(std::vector<std::int64_t>* deletedSoFar) {
  std::vector<std::int64_t> scratch;
  std::vector<std::int64_t>& out = deletedSoFar ? *deletedSoFar : scratch;
  std::vector<Retention> projects = TRY(withConn([&](Conn& c) -> Result<std::vector<Retention>> {
    std::vector<Retention> list;
    store::Stmt rows =
        TRY(c.query("SELECT id, retention_days FROM projects WHERE retention_days > 0"));
    while (TRY(rows.next())) list.push_back({rows.get<std::int64_t>(0), rows.get<std::int64_t>(1)});
    return list;
  }));
  for (const Retention& p : projects) {
    // Retention is counted in whole days of 86400 seconds back from now: 30 days put the cutoff
    // 2592000 seconds ago.
    const std::int64_t cutoff = now() - p.days * 86400;
    // Day counts are keyed by date text, so they need the cutoff as a local date. Zero-padded
    // year-month-day text sorts in date order, which lets the delete compare it with a plain "<".
    const std::string cutoffDay = localDate(cutoff);
    // Each statement stands alone: a failure keeps what was deleted before
    // it, and the next pass finishes the rest.
    TRY(withConn([&](Conn& c) -> Result<void> {
      // The ids must be read before the deletes, which remove the rows this query finds. The
      // last_seen condition also picks up the examples of groups that are about to expire as a
      // whole.
      const std::vector<std::string> ids =
          TRY(store::ids(c,
                         "SELECT e.id FROM error_events e JOIN error_groups g ON g.id = e.group_id "
                         "WHERE g.project_id = ? AND (e.created_at < ? OR g.last_seen < ?)",
                         p.projectID, cutoff, cutoff));
      for (const std::string& id : ids) {
        std::int64_t v = 0;
        std::from_chars(id.data(), id.data() + id.size(), v);
        out.push_back(v);
      }
      TRY(
          c.exec("DELETE FROM error_events WHERE created_at < ? AND group_id IN "
                 "(SELECT id FROM error_groups WHERE project_id = ?)",
                 cutoff, p.projectID));
      TRY(
          c.exec("DELETE FROM error_group_days WHERE day < ? AND group_id IN "
                 "(SELECT id FROM error_groups WHERE project_id = ?)",
                 cutoffDay, p.projectID));
      // Runs after the deletes of examples and day counts, because those find their rows through
      // the project's entries in error_groups.
      TRY(c.exec("DELETE FROM error_groups WHERE project_id = ? AND last_seen < ?", p.projectID,
                 cutoff));
      TRY(c.exec("DELETE FROM error_release_users WHERE project_id = ? AND seen_at < ?",
                 p.projectID, cutoff));
      TRY(
          c.exec("DELETE FROM test_results WHERE updated_at < ? AND task_id IN "
                 "(SELECT id FROM test_tasks WHERE project_id = ?)",
                 cutoff, p.projectID));
      TRY(c.exec("DELETE FROM ticket_affected WHERE project_id = ? AND created_at < ?", p.projectID,
                 cutoff));
      return {};
    }));
  }
  // On success the ids are moved into the result even when they were gathered in the caller's
  // vector, so that vector should be read only after a failure.
  return std::move(out);
}

Result<std::set<std::int64_t>> ErrorOps::AllErrorEventIDs() {
  return withReader([&](Conn& c) -> Result<std::set<std::int64_t>> {
    std::set<std::int64_t> out;
    store::Stmt rows = TRY(c.query("SELECT id FROM error_events"));
    while (TRY(rows.next())) out.insert(rows.get<std::int64_t>(0));
    return out;
  });
}

}  // namespace tvn
