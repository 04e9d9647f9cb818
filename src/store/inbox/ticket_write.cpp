// Creating tickets and changing their fields, each change with its history
// entry, in one transaction.
#include "base/date.h"
#include "base/utf8.h"
#include "store/actor.h"
#include "store/codes.h"
#include "store/inbox/codes.h"
#include "store/inbox/ticket_ops.h"

namespace tvn {

namespace {

// The account's user name on c; "" for none, ticket.assigneeUnknown for an
// id that names no account.
Result<std::string> userName(store::Conn& c, std::optional<std::int64_t> id) {
  // No id means no query: the empty name also serves as the history value for an unassigned
  // ticket.
  if (!id) return std::string();
  auto row = c.queryRow("SELECT username FROM users WHERE id = ?", *id);
  if (!row) {
    // Only a missing row turns into the assignee error; other database errors pass through, so a
    // failed read is not reported as bad input.
    if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::ticketAssigneeUnknown);
    return Fail(row.error());
  }
  return row->text(0);
}

// Links the error group to the new ticket on c, with the group's "ticket"
// history entry; the group has to belong to the ticket's project.
Result<void> linkErrorGroup(store::Conn& c, std::int64_t groupID, std::int64_t ticketID,
                            std::int64_t projectID, const Actor& by, std::int64_t at) {
  auto row = c.queryRow("SELECT project_id, ticket_id FROM error_groups WHERE id = ?", groupID);
  if (!row) {
    if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
    return Fail(row.error());
  }
  if (row->int64(0) != projectID) return Fail(errs::ticketProjectMismatch);
  // Read before the UPDATE overwrites it, so the history keeps the previous link: a group going
  // from ticket 7 to 12 records "7" and "12", an unlinked one records "" and "12".
  const std::string from = row->isNull(1) ? std::string() : std::to_string(row->int64(1));
  TRY(c.exec("UPDATE error_groups SET ticket_id = ?, updated_at = ? WHERE id = ?", ticketID, at,
             groupID));
  TRY(
      c.exec("INSERT INTO error_group_history (group_id, kind, user_id, author, from_value, "
             "to_value, created_at) VALUES (?, 'ticket', ?, ?, ?, ?, ?)",
             groupID, userColumn(by), by.name, from, std::to_string(ticketID), at));
  return {};
}

// The limit is inclusive and measured by utf8::length, not by size(): 20000 passes, 20001 fails.
// An empty description passes.
Result<void> checkDescription(std::string_view d) {
  if (utf8::length(d) > kTicketDescriptionMax) return Fail(errs::ticketDescriptionTooLong);
  return {};
}

}  // namespace

// Hands back the trimmed copy, which callers store instead of the raw text. A title of blanks only
// trims to empty and fails with the same error as one longer than 200; blanks at the ends do not
// count towards that limit.
Result<std::string> checkTitle(std::string_view title) {
  const std::string_view t = utf8::trimSpace(title);
  if (t.empty() || utf8::length(t) > kTicketTitleMax) return Fail(errs::ticketTitleRequired);
  return std::string(t);
}

// Input checks that need no database run before the transaction opens. The ticket row, its
// "created" entry, the report links and the optional error group link then share one commit, so a
// failing link returns before anything is committed. An errorGroupID of 0 or below means no group.
Result<Ticket> TicketOps::CreateTicket(const TicketInput& in,
                                       std::span<const std::string> reportIDs, const Actor& by,
                                       std::int64_t errorGroupID) {
  const std::string title = TRY(checkTitle(in.Title));
  TRY(checkDescription(in.Description));
  // The default is filled in before the check, so an empty value passes while an unknown one is
  // refused.
  const std::string priority = in.Priority.empty() ? "normal" : in.Priority;
  if (!oneOf(kTicketPriorities, priority)) return Fail(errs::ticketPriorityInvalid);
  const std::string column = in.Column.empty() ? "open" : in.Column;
  if (!oneOf(kTicketColumns, column)) return Fail(errs::ticketColumnInvalid);
  const std::string deadline(utf8::trimSpace(in.Deadline));
  if (!deadline.empty() && !isCalendarDate(deadline)) return Fail(errs::ticketDeadlineInvalid);

  std::int64_t id = 0;
  {
    Tx tx = TRY(begin());
    Conn& c = tx.conn();
    if (auto project = c.queryRow("SELECT 1 FROM projects WHERE id = ?", in.ProjectID); !project) {
      if (apierr::Is(project.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(project.error());
    }
    // Called only for its check that the account exists; the name is dropped because the row
    // stores the id.
    TRY(userName(c, in.AssigneeID));
    std::int64_t position = 0;
    {
      // Places the ticket last in its column: a highest position of 4 gives 5, and an empty
      // column, where MAX is NULL, gives 0. The condition names no project, so positions run
      // across all projects in the column.
      store::Stmt row = TRY(
          c.queryRow("SELECT COALESCE(MAX(position) + 1, 0) FROM tickets WHERE col = ?", column));
      position = row.int64(0);
    }
    // One clock reading, so created_at equals updated_at and the error group's entry carries the
    // same time.
    const std::int64_t at = now();
    const store::ExecResult res =
        TRY(c.exec("INSERT INTO tickets (project_id, title, description, col, position, priority, "
                   "assignee_id, deadline, created_by, created_by_name, created_at, updated_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   in.ProjectID, title, in.Description, column, position, priority, in.AssigneeID,
                   deadline, userColumn(by), by.name, at, at));
    id = res.lastInsertId;
    TRY(event(c, id, "created", by, "", ""));
    TRY(link(c, id, in.ProjectID, reportIDs, by));
    if (errorGroupID > 0) TRY(linkErrorGroup(c, errorGroupID, id, in.ProjectID, by, at));
    TRY(tx.commit());
  }
  // Read back once the block has closed the transaction, so the answer reflects the committed row
  // and its links.
  return GetTicket(id);
}

// Each present field is checked and written in turn, and the single commit at the end covers them
// all: a valid title followed by an invalid priority leaves the title uncommitted too. Title and
// description are written whenever present and add no history entry here; priority, deadline,
// assignee and column are skipped when unchanged.
Result<Ticket> TicketOps::UpdateTicket(std::int64_t id, const TicketPatch& p, const Actor& by) {
  {
    Tx tx = TRY(begin());
    Conn& c = tx.conn();
    // The old state is read inside the transaction, so the comparisons and
    // the history's from values cannot be stale.
    const Ticket old = TRY(ticketRow(c, id));
    const std::int64_t at = now();
    if (p.Title) {
      const std::string title = TRY(checkTitle(*p.Title));
      TRY(c.exec("UPDATE tickets SET title = ?, updated_at = ? WHERE id = ?", title, at, id));
    }
    if (p.Description) {
      TRY(checkDescription(*p.Description));
      TRY(c.exec("UPDATE tickets SET description = ?, updated_at = ? WHERE id = ?", *p.Description,
                 at, id));
    }
    if (p.Priority && *p.Priority != old.priority) {
      if (!oneOf(kTicketPriorities, *p.Priority)) return Fail(errs::ticketPriorityInvalid);
      TRY(c.exec("UPDATE tickets SET priority = ?, updated_at = ? WHERE id = ?", *p.Priority, at,
                 id));
      TRY(event(c, id, "priority", by, old.priority, *p.Priority));
    }
    // An absent deadline also becomes "" here, so the p.Deadline test is what keeps it from being
    // taken as a removal. Trimming comes before the comparison, so extra blanks alone cause no
    // write.
    if (const std::string deadline(utf8::trimSpace(p.Deadline.value_or("")));
        p.Deadline && deadline != old.deadline) {
      if (!deadline.empty() && !isCalendarDate(deadline)) return Fail(errs::ticketDeadlineInvalid);
      TRY(c.exec("UPDATE tickets SET deadline = ?, updated_at = ? WHERE id = ?", deadline, at, id));
      TRY(event(c, id, "deadline", by, old.deadline, deadline));
    }
    // Two empty optionals compare equal, so unassigning an unassigned ticket writes nothing.
    if (p.SetAssignee && p.AssigneeID != old.assignee_id) {
      // Looked up before the UPDATE: it refuses an unknown account and supplies the history's new
      // name.
      const std::string name = TRY(userName(c, p.AssigneeID));
      TRY(c.exec("UPDATE tickets SET assignee_id = ?, updated_at = ? WHERE id = ?", p.AssigneeID,
                 at, id));
      TRY(event(c, id, "assign", by, old.assignee_name, name));
    }
    if (p.touchesPublic()) TRY(patchPublic(c, old, by, p));
    if (p.Column && *p.Column != old.column) {
      if (!oneOf(kTicketColumns, *p.Column)) return Fail(errs::ticketColumnInvalid);
      // Runs on the same connection and transaction as the field updates, with old still holding
      // the column from before the patch.
      TRY(moveTx(c, old, *p.Column, -1, by));
    }
    TRY(tx.commit());
  }
  return GetTicket(id);
}

}  // namespace tvn
