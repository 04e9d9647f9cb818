// A ticket's history entries and comments, with the owner rule for comments.
#include <optional>

#include "store/actor.h"
#include "store/codes.h"
#include "store/inbox/codes.h"
#include "store/inbox/ticket_ops.h"

namespace tvn {

namespace {

// scanEvent reads these columns by position, so a column added or moved here needs the same change
// there.
constexpr std::string_view kEventColumns =
    "SELECT id, ticket_id, kind, user_id, author, text, from_value, to_value, created_at, "
    "updated_at FROM ticket_events";

TicketEvent scanEvent(const store::Stmt& row) {
  TicketEvent e;
  row.scan(e.id, e.ticket_id, e.kind, e.user_id, e.author, e.text, e.from, e.to, e.created_at,
           e.updated_at);
  return e;
}

// Reads on the connection the caller already holds, which lets the write methods return the stored
// row from within their own withConn call. A missing row becomes errs::notFound.
Result<TicketEvent> eventOn(store::Conn& c, std::int64_t id) {
  auto row = c.queryRow(std::string(kEventColumns) + " WHERE id = ?", id);
  if (!row) {
    if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
    return Fail(row.error());
  }
  return scanEvent(*row);
}

}  // namespace

// Opens no transaction of its own: the entry goes through the caller's connection, so inside a
// transaction it is kept or rolled back together with the change it records.
Result<void> TicketOps::event(Conn& c, std::int64_t ticketID, std::string_view kind,
                              const Actor& by, std::string_view from, std::string_view to,
                              std::string_view text) {
  TRY(c.exec(
      "INSERT INTO ticket_events (ticket_id, kind, user_id, author, text, from_value, to_value, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      ticketID, kind, userColumn(by), by.name, std::string(text), std::string(from),
      std::string(to), now()));  // a default string_view would bind as NULL
  return {};
}

Result<std::vector<TicketEvent>> TicketOps::ListTicketEvents(std::int64_t ticketID) {
  return withReader([&](Conn& c) -> Result<std::vector<TicketEvent>> {
    // The id gives entries with an equal created_at a fixed order.
    store::Stmt rows = TRY(c.query(
        std::string(kEventColumns) + " WHERE ticket_id = ? ORDER BY created_at, id", ticketID));
    std::vector<TicketEvent> out;
    while (TRY(rows.next())) out.push_back(scanEvent(rows));
    return out;
  });
}

Result<TicketEvent> TicketOps::getEvent(std::int64_t id) {
  return withConn([&](Conn& c) { return eventOn(c, id); });
}

Result<TicketEvent> TicketOps::AddTicketComment(std::int64_t ticketID, std::string_view text,
                                                const Actor& by) {
  // Answers notFound for a missing ticket before anything is written; the ticket itself is not
  // used.
  TRY(GetTicket(ticketID));
  return withConn([&](Conn& c) -> Result<TicketEvent> {
    // The ticket may have gone since the check; the insert only writes while it exists.
    auto res = c.exec(
        "INSERT INTO ticket_events (ticket_id, kind, user_id, author, text, created_at) "
        "SELECT id, 'comment', ?, ?, ?, ? FROM tickets WHERE id = ?",
        userColumn(by), by.name, text, now(), ticketID);
    if (!res) {
      if (store::isForeignKeyViolation(res.error())) return Fail(errs::notFound);
      return Fail(res.error());
    }
    // Selecting from a missing ticket inserts nothing and raises no error, so the row count is the
    // only sign. It must be tested before lastInsertId is used, which would not belong to a new
    // comment.
    if (res->rowsAffected == 0) return Fail(errs::notFound);
    return eventOn(c, res->lastInsertId);
  });
}

// Only comments can be owned: a history entry such as "link" is answered as notFound whoever asks.
// A comment stored with user_id 7 is refused to userID 9, while one without a user_id is open to
// any userID.
Result<TicketEvent> TicketOps::ownComment(std::int64_t id, std::int64_t userID) {
  TicketEvent e = TRY(getEvent(id));
  if (e.kind != "comment") return Fail(errs::notFound);
  if (e.user_id && *e.user_id != userID) return Fail(errs::commentNotOwn);
  return e;
}

Result<TicketEvent> TicketOps::UpdateTicketComment(std::int64_t id, std::int64_t userID,
                                                   std::string_view text) {
  TRY(ownComment(id, userID));
  return withConn([&](Conn& c) -> Result<TicketEvent> {
    // The ownership check ran in an earlier call, so the row may be gone by now. The kind
    // condition repeats that check's rule in the statement itself, keeping history entries out of
    // reach.
    const store::ExecResult res =
        TRY(c.exec("UPDATE ticket_events SET text = ?, updated_at = ? WHERE id = ? AND kind = "
                   "'comment'",
                   text, now(), id));
    if (res.rowsAffected == 0) return Fail(errs::notFound);
    return eventOn(c, id);
  });
}

Result<void> TicketOps::DeleteTicketComment(std::int64_t id, std::int64_t userID) {
  TRY(ownComment(id, userID));
  return withConn([&](Conn& c) -> Result<void> {
    const store::ExecResult res =
        TRY(c.exec("DELETE FROM ticket_events WHERE id = ? AND kind = 'comment'", id));
    // A comment deleted by someone else since the check is reported as notFound, not as success.
    if (res.rowsAffected == 0) return Fail(errs::notFound);
    return {};
  });
}

}  // namespace tvn
