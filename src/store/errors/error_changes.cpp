// Changes to existing error groups: status, singly or many at once, and the
// link to a ticket, each with its history entries in one transaction.
#include "store/actor.h"
#include "store/codes.h"
#include "store/errors/codes.h"
#include "store/errors/error_ops.h"
#include "store/inbox/codes.h"

namespace tvn {

namespace {

// Writes on the caller's connection, so the entry commits or rolls back together with the change
// it describes. Call it with that change's transaction still open.
Result<void> addHistory(store::Conn& c, std::int64_t groupID, std::string_view kind,
                        const Actor& by, std::string_view from, std::string_view to,
                        std::int64_t at) {
  TRY(
      c.exec("INSERT INTO error_group_history (group_id, kind, user_id, author, from_value, "
             "to_value, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
             groupID, kind, userColumn(by), by.name, from, to, at));
  return {};
}

// No ticket becomes the empty string, so linking an unlinked group to ticket 7 is recorded as a
// change from "" to "7".
std::string ticketText(std::optional<std::int64_t> id) {
  return id ? std::to_string(*id) : std::string();
}

}  // namespace

Result<std::int64_t> ErrorOps::SetErrorStatus(std::span<const std::int64_t> ids,
                                              std::string_view status, const Actor& by) {
  // Checked before the transaction opens, so a bad status fails even for an empty list of ids.
  if (!oneOf(kErrorStatuses, status)) return Fail(errs::errorStatusInvalid);
  Tx tx = TRY(begin());
  Conn& c = tx.conn();
  std::int64_t changed = 0;
  for (std::int64_t id : ids) {
    // The old status is copied out of the row, because the row and its statement end with the
    // inner block, before the update runs on the same connection.
    std::string from;
    {
      auto row = c.queryRow("SELECT status FROM error_groups WHERE id = ?", id);
      if (!row) {
        // Returning here leaves the transaction uncommitted, which undoes the groups already
        // changed earlier in the loop.
        if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
        return Fail(row.error());
      }
      from = row->text(0);
    }
    // A group already in the requested status gets no update, no history entry and no count. This
    // also covers repeated ids: for 4, 4 and "resolved", the second pass reads the status just
    // written, so the result is 1.
    if (from == status) continue;
    const std::int64_t at = now();
    // Any status other than "resolved" sets resolved_at to 0, so reopening a group clears its
    // earlier resolution time.
    TRY(c.exec("UPDATE error_groups SET status = ?, resolved_at = ?, updated_at = ? WHERE id = ?",
               status, status == "resolved" ? at : 0, at, id));
    TRY(addHistory(c, id, "status", by, from, status, at));
    ++changed;
  }
  TRY(tx.commit());
  return changed;
}

Result<void> ErrorOps::SetErrorTicket(std::int64_t groupID, std::optional<std::int64_t> ticketID,
                                      const Actor& by) {
  // Supplies the project that the ticket must match, and fails early when the group does not
  // exist.
  const ErrorGroup group = TRY(GetErrorGroup(groupID));
  if (ticketID) {
    auto project = withConn([&](Conn& c) -> Result<std::int64_t> {
      auto row = c.queryRow("SELECT project_id FROM tickets WHERE id = ?", *ticketID);
      if (!row) {
        if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
        return Fail(row.error());
      }
      return row->get<std::int64_t>(0);
    });
    if (!project) return Fail(project.error());
    if (*project != group.project_id) return Fail(errs::ticketProjectMismatch);
  }
  Tx tx = TRY(begin());
  Conn& c = tx.conn();
  // The old link is read inside the transaction, so the entry names what it replaced.
  std::optional<std::int64_t> old;
  {
    // The group was found above, but outside this transaction, so it may have been deleted since
    // and a missing row is handled again.
    auto row = c.queryRow("SELECT ticket_id FROM error_groups WHERE id = ?", groupID);
    if (!row) {
      if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(row.error());
    }
    old = row->get<std::optional<std::int64_t>>(0);
  }
  const std::int64_t at = now();
  TRY(c.exec("UPDATE error_groups SET ticket_id = ?, updated_at = ? WHERE id = ?", ticketID, at,
             groupID));
  TRY(addHistory(c, groupID, "ticket", by, ticketText(old), ticketText(ticketID), at));
  TRY(tx.commit());
  return {};
}

// A ticket without linked groups gives an empty list, and so does an unknown ticket id, since the
// tickets table is not consulted.
Result<std::vector<TicketErrorGroup>> ErrorOps::TicketErrorGroups(std::int64_t ticketID) {
  return withConn([&](Conn& c) -> Result<std::vector<TicketErrorGroup>> {
    std::vector<TicketErrorGroup> out;
    store::Stmt rows =
        TRY(c.query("SELECT id, title, status, count FROM error_groups WHERE ticket_id = ? "
                    "ORDER BY last_seen DESC",
                    ticketID));
    while (TRY(rows.next())) {
      TicketErrorGroup g;
      rows.scan(g.id, g.title, g.status, g.count);
      out.push_back(std::move(g));
    }
    return out;
  });
}

}  // namespace tvn
