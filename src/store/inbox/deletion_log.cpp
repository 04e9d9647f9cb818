// Reading the deletion log.
#include "store/inbox/inbox_ops.h"

namespace tvn {

Result<std::vector<Deletion>> InboxOps::ListDeletions(std::int64_t projectID, std::int64_t limit) {
  // Out-of-range values are not clamped to the nearest bound: 0 and 1001 both become 200.
  if (limit < 1 || limit > 1000) limit = 200;
  return withReader([&](Conn& c) -> Result<std::vector<Deletion>> {
    std::vector<SQLArg> args;
    std::string sql =
        "SELECT id, project_id, project_name, count, reason, deleted_by, deleted_at "
        "FROM deletion_log";
    if (projectID > 0) {
      // Placeholders and args have to grow in step, since queryWith binds by position: the project
      // first when there is one, the limit last.
      sql += " WHERE project_id = ?";
      args.emplace_back(projectID);
    }
    // The id settles the order of entries logged at the same time.
    sql += " ORDER BY deleted_at DESC, id DESC LIMIT ?";
    args.emplace_back(limit);
    store::Stmt rows = TRY(store::queryWith(c, sql, args));
    std::vector<Deletion> out;
    while (TRY(rows.next())) {
      Deletion d;
      rows.scan(d.id, d.project_id, d.project_name, d.count, d.reason, d.deleted_by, d.deleted_at);
      out.push_back(std::move(d));
    }
    return out;
  });
}

}  // namespace tvn
