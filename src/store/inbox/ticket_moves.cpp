// Moving tickets on the board, linking and unlinking reports, deleting
// tickets. Each runs in one transaction with its history entries and the
// tester-facing status of the reports concerned.
#include <optional>

#include "store/codes.h"
#include "store/inbox/codes.h"
#include "store/inbox/ticket_lists.h"
#include "store/inbox/ticket_ops.h"
#include "store/mail/tester_status.h"

namespace tvn {

Result<void> TicketOps::moveTx(Conn& c, const Ticket& t, std::string_view column,
                               std::int64_t index, const Actor& by) {
  struct Place {
    std::int64_t id;
    std::int64_t position;
  };
  std::vector<Place> list;
  {
    // Positions count over all projects: the column is one list.
    store::Stmt rows = TRY(
        c.query("SELECT id, position FROM tickets WHERE col = ? AND id != ? ORDER BY position, id",
                column, t.id));
    while (TRY(rows.next())) list.push_back({rows.int64(0), rows.int64(1)});
  }
  const auto n = static_cast<std::int64_t>(list.size());
  if (index < 0 || index > n) index = n;

  // The column becomes the others in order with the ticket at index, numbered
  // 0, 1, 2, ...; only the tickets whose number changes are written. A run of
  // neighbours that all shift by the same amount, with no other ticket of the
  // column at a position inside the run, is one range update: a move usually
  // shifts by one everything between its old and new place (below the new
  // place when it comes from another column), so it costs a statement, not
  // one per ticket. Gaps and ties in the column end up renumbered as rows.
  // OR FAIL spares the statement a journal of its own (the old contents of
  // every page it changes, written aside in case it fails halfway): a failure
  // fails the move, and its transaction or savepoint is rolled back whole.
  const auto want = [&](std::size_t i) {
    const auto k = static_cast<std::int64_t>(i);
    return k < index ? k : k + 1;
  };
  for (std::size_t i = 0; i < list.size();) {
    const std::int64_t shift = want(i) - list[i].position;
    std::size_t end = i + 1;
    while (end < list.size() && want(end) - list[end].position == shift) ++end;
    if (shift != 0) {
      const std::int64_t low = list[i].position;
      const std::int64_t high = list[end - 1].position;
      const bool alone = (i == 0 || list[i - 1].position < low) &&
                         (end == list.size() || list[end].position > high);
      if (end - i > 1 && alone) {
        TRY(
            c.exec("UPDATE OR FAIL tickets SET position = position + ? "
                   "WHERE col = ? AND position BETWEEN ? AND ? AND id != ?",
                   shift, column, low, high, t.id));
      } else {
        for (std::size_t j = i; j < end; ++j)
          TRY(c.exec("UPDATE tickets SET position = ? WHERE id = ?", want(j), list[j].id));
      }
    }
    i = end;
  }
  if (column != t.column || t.position != index)
    TRY(c.exec("UPDATE tickets SET position = ? WHERE id = ?", index, t.id));
  if (column == t.column) return {};

  const std::int64_t at = now();
  TRY(c.exec("UPDATE tickets SET col = ?, updated_at = ? WHERE id = ?", column, at, t.id));
  TRY(event(c, t.id, "column", by, t.column, column));
  if (column == kDoneColumn) TRY(enqueueAffectedMails(c, t.id));
  const std::vector<std::string> reports = TRY(ticketReportIDs(c, t.id));
  return syncTester(c, reports, at);
}

struct TicketOps::PendingMove {
  std::int64_t id;
  std::string_view column;
  std::int64_t index;
  const Actor* by;
  std::optional<Result<Ticket>> result;  // set once its batch is done
};

Result<Ticket> TicketOps::MoveTicket(std::int64_t id, std::string_view column, std::int64_t index,
                                     const Actor& by) {
  if (!oneOf(kTicketColumns, column)) return Fail(errs::ticketColumnInvalid);
  PendingMove me{id, column, index, &by, std::nullopt};
  moves_.run(me, [this](std::span<PendingMove* const> batch) { moveBatch(batch); });
  return std::move(*me.result);
}

// One transaction for the batch, each move under its own savepoint when there
// are several: a move that fails is rolled back alone and answered with its
// error, the others commit. Each move reads the board as the ones before it
// left it, so the batch ends where the same moves one by one would.
void TicketOps::moveBatch(std::span<PendingMove* const> batch) {
  const Result<void> written = [&]() -> Result<void> {
    Tx tx = TRY(begin());
    Conn& c = tx.conn();
    if (batch.size() == 1) {
      // Alone, a failed move is undone by rolling back the transaction.
      batch[0]->result = moveOne(c, *batch[0]);
      if (!*batch[0]->result) return {};
      return tx.commit();
    }
    for (PendingMove* m : batch) {
      TRY(c.exec("SAVEPOINT ticket_move"));
      m->result = moveOne(c, *m);
      if (!*m->result) TRY(c.exec("ROLLBACK TO ticket_move"));
      TRY(c.exec("RELEASE ticket_move"));
    }
    return tx.commit();
  }();
  // Without a commit, no move of the batch was kept: those not failed on
  // their own get the batch's error.
  if (!written)
    for (PendingMove* m : batch)
      if (!m->result || *m->result) m->result = Fail(written.error());
}

Result<Ticket> TicketOps::moveOne(Conn& c, const PendingMove& m) {
  const Ticket t = TRY(ticketRow(c, m.id));
  TRY(moveTx(c, t, m.column, m.index, *m.by));
  // Read back inside the transaction: what the commit keeps, without waiting
  // for the connection a second time.
  Ticket moved = TRY(ticketRow(c, m.id));
  TRY(readTicketLists(c, moved));
  return moved;
}

Result<void> TicketOps::link(Conn& c, std::int64_t ticketID, std::int64_t projectID,
                             std::span<const std::string> reportIDs, const Actor& by) {
  const std::int64_t at = now();
  for (const std::string& rid : reportIDs) {
    std::int64_t project = 0;
    std::optional<std::int64_t> old;
    {
      auto row = c.queryRow("SELECT project_id, ticket_id FROM reports WHERE id = ?", rid);
      if (!row) {
        if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
        return Fail(row.error());
      }
      row->scan(project, old);
    }
    if (project != projectID) return Fail(errs::ticketProjectMismatch);
    if (old == ticketID) continue;
    TRY(c.exec("UPDATE reports SET ticket_id = ?, updated_at = ? WHERE id = ?", ticketID, at, rid));
    if (old) TRY(event(c, *old, "unlink", by, rid, ""));
    TRY(event(c, ticketID, "link", by, "", rid));
    const std::string one[] = {rid};
    TRY(syncTester(c, one, at));
  }
  TRY(c.exec("UPDATE tickets SET updated_at = ? WHERE id = ?", at, ticketID));
  return {};
}

Result<void> TicketOps::LinkReports(std::int64_t id, std::span<const std::string> reportIDs,
                                    const Actor& by) {
  Tx tx = TRY(begin());
  const Ticket t = TRY(ticketRow(tx.conn(), id));
  TRY(link(tx.conn(), id, t.project_id, reportIDs, by));
  return tx.commit();
}

Result<void> TicketOps::UnlinkReport(std::int64_t id, std::string_view reportID, const Actor& by) {
  Tx tx = TRY(begin());
  const std::int64_t at = now();
  const store::ExecResult res = TRY(tx.conn().exec(
      "UPDATE reports SET ticket_id = NULL, updated_at = ? WHERE id = ? AND ticket_id = ?", at,
      reportID, id));
  if (res.rowsAffected == 0) return Fail(errs::notFound);
  TRY(event(tx.conn(), id, "unlink", by, reportID, ""));
  const std::string one[] = {std::string(reportID)};
  TRY(syncTester(tx.conn(), one, at));
  return tx.commit();
}

Result<void> TicketOps::DeleteTicket(std::int64_t id) {
  Tx tx = TRY(begin());
  const std::vector<std::string> reports = TRY(ticketReportIDs(tx.conn(), id));
  // The foreign keys unlink the reports and error groups and remove the
  // history, comments and "Affects me too" entries with their mails.
  const store::ExecResult res = TRY(tx.conn().exec("DELETE FROM tickets WHERE id = ?", id));
  if (res.rowsAffected == 0) return Fail(errs::notFound);
  TRY(syncTester(tx.conn(), reports, now()));
  return tx.commit();
}

}  // namespace tvn
