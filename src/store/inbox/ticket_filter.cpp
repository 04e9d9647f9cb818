// The board filter's SQL condition over the alias t (tickets).
#include <string>

#include "base/utf8.h"
#include "store/inbox/ticket_records.h"

namespace tvn {

// Each set field adds one condition and its arguments in the same step, because the placeholders
// are bound by position. ListTickets appends its own arguments after these.
Condition TicketFilter::where(std::string_view today) const {
  Condition c;
  std::vector<std::string> conds;
  if (ProjectID > 0) {
    conds.emplace_back("t.project_id = ?");
    c.args.emplace_back(ProjectID);
  }
  // -1 asks for tickets without an assignee; 0 and other negative values add no condition.
  if (Assignee == -1) {
    conds.emplace_back("t.assignee_id IS NULL");
  } else if (Assignee > 0) {
    conds.emplace_back("t.assignee_id = ?");
    c.args.emplace_back(Assignee);
  }
  if (!Priority.empty()) {
    conds.emplace_back("t.priority = ?");
    c.args.emplace_back(Priority);
  }
  if (!Column.empty()) {
    conds.emplace_back("t.col = ?");
    c.args.emplace_back(Column);
  }
  if (Public) conds.emplace_back("t.public = 1");
  if (Overdue) {
    // Year-month-day text sorts in date order, so a plain comparison works. A deadline equal to
    // today is not overdue, the same rule as in scanTicket.
    conds.emplace_back("t.deadline != '' AND t.deadline < ? AND t.col != 'done'");
    c.args.emplace_back(std::string(today));
  }
  if (Release == "~") {
    conds.emplace_back(
        "EXISTS (SELECT 1 FROM reports rr WHERE rr.ticket_id = t.id AND rr.release = '')");
  } else if (!Release.empty()) {
    // A release ties a ticket through its reports or through the error groups
    // linked to it that were seen in that release.
    conds.emplace_back(
        "(EXISTS (SELECT 1 FROM reports rr WHERE rr.ticket_id = t.id AND rr.release = ?) OR "
        "EXISTS (SELECT 1 FROM error_groups g JOIN error_group_releases gr ON gr.group_id = g.id "
        "WHERE g.ticket_id = t.id AND gr.release = ?))");
    // Bound twice, once for each EXISTS.
    c.args.emplace_back(Release);
    c.args.emplace_back(Release);
  }
  if (const std::string_view q = utf8::trimSpace(Query); !q.empty()) {
    std::string_view number = q;
    // "#42" finds ticket 42 by its id, while the text pattern below is still built from "#42".
    if (number.starts_with('#')) number.remove_prefix(1);
    // The outer parentheses keep these ORs together when other conditions are joined with AND.
    conds.emplace_back(
        "(ulower(t.title) LIKE ? ESCAPE '\\' OR ulower(t.description) LIKE ? ESCAPE '\\' OR "
        "CAST(t.id AS TEXT) = ?)");
    const std::string pattern = store::containsPattern(q);
    c.args.emplace_back(pattern);
    c.args.emplace_back(pattern);
    c.args.emplace_back(std::string(number));
  }
  // With no conditions sql stays empty, which ListTickets tests for before adding its own WHERE.
  for (std::size_t i = 0; i < conds.size(); ++i) c.sql += (i == 0 ? " WHERE " : " AND ") + conds[i];
  return c;
}

}  // namespace tvn
