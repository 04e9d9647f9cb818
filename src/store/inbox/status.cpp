// Report status changes with their history entries.
#include <optional>

#include "store/actor.h"
#include "store/codes.h"
#include "store/inbox/codes.h"
#include "store/inbox/inbox_ops.h"
#include "store/mail/tester_status.h"

namespace tvn {

namespace {

// Moves one report to status `to`; nothing is written when it is there already.
Result<ChangeStep> moveStatus(store::Conn& c, const std::string& id, const std::string& to,
                              std::int64_t at) {
  auto row = c.queryRow("SELECT status FROM reports WHERE id = ?", id);
  if (!row) {
    if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
    return Fail(row.error());
  }
  ChangeStep s{row->text(0), to, false};
  if (s.from == to) return s;
  TRY(c.exec("UPDATE reports SET status = ?, updated_at = ? WHERE id = ?", to, at, id));
  // The tester's view (and the "done" mail) changes with the status or not at all.
  TRY(syncTester(c, std::span(&id, 1), at));
  s.changed = true;
  return s;
}

}  // namespace

Result<std::int64_t> InboxOps::change(std::span<const std::string> ids, const Actor& by,
                                      std::string_view kind, const StepFn& step) {
  Tx tx = TRY(begin());
  const std::int64_t at = now();
  std::int64_t changed = 0;
  for (const std::string& id : ids) {
    const ChangeStep s = TRY(step(tx.conn(), id));
    if (!s.changed) continue;
    TRY(tx.conn().exec(
        "INSERT INTO report_notes (report_id, kind, user_id, author, from_value, to_value, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
        id, kind, userColumn(by), by.name, s.from, s.to, at));
    ++changed;
  }
  TRY(tx.commit());
  return changed;
}

Result<std::int64_t> InboxOps::SetReportStatus(std::span<const std::string> ids,
                                               std::string_view status, const Actor& by) {
  if (!oneOf(kReportStatuses, status)) return Fail(errs::statusInvalid);
  const std::string to(status);
  const std::int64_t at = now();
  return change(ids, by, "status",
                [&](Conn& c, const std::string& id) { return moveStatus(c, id, to, at); });
}

}  // namespace tvn
