// Reading tickets: the board list, one ticket with its reports and entries,
// and the badge counts.
#include <string>

#include "base/utf8.h"
#include "store/codes.h"
#include "store/inbox/ticket_lists.h"
#include "store/inbox/ticket_ops.h"
#include "store/reports/reports.h"
#include "store/text_list.h"

namespace tvn {

namespace {

// The fixed column list over t (the ticket), p (its project) and u (its assignee).
constexpr std::string_view kTicketSelect =
    "SELECT t.id, t.project_id, p.name, t.title, t.description, t.col, t.position, t.priority, "
    "t.assignee_id, COALESCE(u.username, ''), t.deadline, t.created_by, t.created_by_name, "
    "t.created_at, t.updated_at, "
    "(SELECT COUNT(*) FROM reports r WHERE r.ticket_id = t.id), "
    "COALESCE((SELECT r.id FROM reports r WHERE r.ticket_id = t.id AND r.screenshot != '' "
    "ORDER BY r.created_at, r.rowid LIMIT 1), ''), "
    "t.public, t.public_title, t.public_description, t.public_paths, "
    "(SELECT COUNT(*) FROM ticket_affected a WHERE a.ticket_id = t.id) "
    "FROM tickets t JOIN projects p ON p.id = t.project_id "
    "LEFT JOIN users u ON u.id = t.assignee_id";

// The board shows "open", "in_progress" and "test" in that order, then every
// other column. Each of the three is read by position straight from the board
// index (col, position, id), so the per-ticket counts are computed only for
// the rows shown; the rest, mostly "done", is sorted by position and id.
constexpr std::string_view kBoardColumns[] = {"open", "in_progress", "test"};
constexpr std::string_view kBoardRest = "t.col NOT IN ('open', 'in_progress', 'test')";

// A search tests every ticket whatever its column and matches few: one pass
// over the table, the matches sorted into board order.
constexpr std::string_view kBoardOrder =
    " ORDER BY CASE t.col WHEN 'open' THEN 0 WHEN 'in_progress' THEN 1 WHEN 'test' THEN 2 "
    "ELSE 3 END, t.position, t.id";

Ticket scanTicket(const store::Stmt& row, std::string_view today) {
  Ticket t;
  row.scan(t.id, t.project_id, t.project_name, t.title, t.description, t.column, t.position,
           t.priority, t.assignee_id, t.assignee_name, t.deadline, t.created_by, t.created_by_name,
           t.created_at, t.updated_at, t.report_count, t.preview_report_id, t.public_,
           t.public_title, t.public_description);
  t.public_paths = store::readTextList(row.text(20));
  t.affected_count = row.int64(21);
  t.overdue = !t.deadline.empty() && t.column != kDoneColumn && t.deadline < today;
  return t;
}

}  // namespace

Result<Ticket> TicketOps::ticketRow(Conn& c, std::int64_t id) {
  auto row = c.queryRow(std::string(kTicketSelect) + " WHERE t.id = ?", id);
  if (!row) {
    if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
    return Fail(row.error());
  }
  return scanTicket(*row, today());
}

Result<std::vector<Ticket>> TicketOps::ListTickets(const TicketFilter& f) {
  const std::string day = today();
  const Condition cond = f.where(day);
  if (!utf8::trimSpace(f.Query).empty()) {
    const std::string sql = std::string(kTicketSelect) + cond.sql + std::string(kBoardOrder) +
                            " LIMIT " + std::to_string(kTicketListMax);
    return withReader([&](Conn& c) -> Result<std::vector<Ticket>> {
      store::Stmt rows = TRY(store::queryWith(c, sql, cond.args));
      std::vector<Ticket> out;
      while (TRY(rows.next())) out.push_back(scanTicket(rows, day));
      return out;
    });
  }
  const std::string where = cond.sql.empty() ? " WHERE " : cond.sql + " AND ";
  const std::string inColumn =
      std::string(kTicketSelect) + where + "t.col = ? ORDER BY t.position, t.id LIMIT ?";
  // The rest is chosen by ids first, so that only the rows kept are computed.
  const std::string rest =
      std::string(kTicketSelect) + " WHERE t.id IN (SELECT t.id FROM tickets t" + where +
      std::string(kBoardRest) + " ORDER BY t.position, t.id LIMIT ?) ORDER BY t.position, t.id";
  return withReader([&](Conn& c) -> Result<std::vector<Ticket>> {
    std::vector<Ticket> out;
    std::vector<SQLArg> args;
    const auto read = [&](const std::string& sql) -> Result<void> {
      args.emplace_back(static_cast<std::int64_t>(kTicketListMax - out.size()));
      store::Stmt rows = TRY(store::queryWith(c, sql, args));
      while (TRY(rows.next())) out.push_back(scanTicket(rows, day));
      return {};
    };
    for (std::string_view column : kBoardColumns) {
      if (out.size() >= kTicketListMax) return out;
      args = cond.args;
      args.emplace_back(std::string(column));
      TRY(read(inColumn));
    }
    if (out.size() < kTicketListMax) {
      args = cond.args;
      TRY(read(rest));
    }
    return out;
  });
}

Result<void> readTicketLists(store::Conn& c, Ticket& t) {
  store::Stmt rows = TRY(
      c.query("SELECT " + std::string(store::reportColumns) + " " + std::string(store::reportFrom) +
                  " WHERE r.ticket_id = ? ORDER BY r.created_at DESC, r.rowid DESC",
              t.id));
  std::vector<Report> reports;
  while (TRY(rows.next())) reports.push_back(TRY(store::scanReport(rows, false)));
  t.reports = std::move(reports);
  t.affected = TRY(readAffected(c, t.id));
  return {};
}

Result<std::vector<Affected>> readAffected(store::Conn& c, std::int64_t ticketID) {
  store::Stmt rows =
      TRY(c.query("SELECT id, identify_id, name, email, comment, created_at FROM ticket_affected "
                  "WHERE ticket_id = ? ORDER BY created_at DESC, id DESC",
                  ticketID));
  std::vector<Affected> out;
  while (TRY(rows.next())) {
    Affected a;
    rows.scan(a.id, a.identify_id, a.name, a.email, a.comment, a.created_at);
    out.push_back(std::move(a));
  }
  return out;
}

Result<Ticket> TicketOps::GetTicket(std::int64_t id) {
  // The row and both lists under one hold of the connection.
  return withReader([&](Conn& c) -> Result<Ticket> {
    Ticket t = TRY(ticketRow(c, id));
    TRY(readTicketLists(c, t));
    return t;
  });
}

Result<std::vector<Affected>> TicketOps::TicketAffected(std::int64_t ticketID) {
  return withReader([&](Conn& c) { return readAffected(c, ticketID); });
}

Result<TicketBadges> TicketOps::TicketCounts(std::int64_t userID) {
  const std::string day = today();
  return withReader([&](Conn& c) -> Result<TicketBadges> {
    store::Stmt row = TRY(c.queryRow(
        "SELECT COUNT(*), COALESCE(SUM(deadline != '' AND deadline < ?), 0) FROM tickets "
        "WHERE assignee_id = ? AND col != 'done'",
        day, userID));
    return TicketBadges{row.int64(0), row.int64(1)};
  });
}

}  // namespace tvn
