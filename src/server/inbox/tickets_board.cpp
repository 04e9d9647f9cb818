// The board: the filtered ticket list, the badge counts and one ticket.
#include <boost/describe.hpp>
#include <vector>

#include "base/utf8.h"
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/inbox/filter_query.h"
#include "server/inbox/ticket_codes.h"
#include "server/inbox/tickets_api.h"

namespace tvn {
using namespace server;

namespace {

// Counted in code points, not bytes, so 200 accented letters are still accepted.
constexpr std::size_t kQueryMax = 200;

// Members in sorted order, as written from a map.
struct Board {
  // Sent along with the tickets, so a client learns the column names and their order even when the
  // board is empty.
  std::vector<std::string> columns;
  std::vector<Ticket> tickets;
};
BOOST_DESCRIBE_STRUCT(Board, (), (columns, tickets))

struct Counts {
  std::int64_t mine = 0;
  std::int64_t overdue = 0;
};
BOOST_DESCRIBE_STRUCT(Counts, (), (mine, overdue))

}  // namespace

// An empty parameter counts as absent. The checks stop at the first bad value and name it in the
// 400, so one answer never reports two parameters.
std::optional<TicketFilter> TicketsApi::ticketFilter(http::Response& w, const http::Request& r) {
  // Returns nullopt as the filter, so a check can write the answer and leave in one statement.
  auto bad = [&](std::string_view param) -> std::optional<TicketFilter> {
    writeError(w, 400, errs::ticketFilterInvalid(param));
    return std::nullopt;
  };
  TicketFilter f;
  if (std::string v = r.query("project"); !v.empty()) {
    auto id = parseInt(v);
    // Zero is let through here, unlike for the assignee, where ids start at 1.
    if (!id || *id < 0) return bad("project");
    f.ProjectID = *id;
  }
  if (std::string v = r.query("assignee"); !v.empty()) {
    if (v == "me") {
      const Principal* p = principalFrom(r);
      // "me" needs a user behind the request; a principal without one, such as a token, gets the
      // 400 and not an unfiltered list.
      if (!p || !p->user) return bad("assignee");
      f.Assignee = p->user->id;
    } else if (v == "none") {
      // -1 stands for tickets without an assignee. Numbers below 1 are refused further down, so a
      // query of "-1" can't be taken for "none".
      f.Assignee = -1;
    } else {
      auto id = parseInt(v);
      if (!id || *id < 1) return bad("assignee");
      f.Assignee = *id;
    }
  }
  if (std::string v = r.query("priority"); !v.empty()) {
    if (!oneOf(kTicketPriorities, v)) return bad("priority");
    f.Priority = v;
  }
  if (std::string v = r.query("column"); !v.empty()) {
    if (!oneOf(kTicketColumns, v)) return bad("column");
    f.Column = v;
  }
  // Only the exact text "1" switches this on; other values, "true" among them, mean off and are no
  // error. The public flag works the same way.
  f.Overdue = r.query("overdue") == "1";
  if (std::string v = r.query("q"); !v.empty()) {
    if (utf8::length(v) > kQueryMax) return bad("q");
    f.Query = v;
  }
  f.Release = r.query("release");
  f.Public = r.query("public") == "1";
  return f;
}

void TicketsApi::listTickets(http::Response& w, const http::Request& r) {
  auto f = ticketFilter(w, r);
  if (!f) return;
  auto tickets = store_.ListTickets(*f);
  if (!tickets) return storeErr(w, tickets.error());
  // The members are filled by position, so this has to follow the order of the fields in Board.
  Board board{{kTicketColumns.begin(), kTicketColumns.end()}, std::move(*tickets)};
  writeJSON(w, 200, board);
}

void TicketsApi::ticketCounts(http::Response& w, const http::Request& r) {
  Counts out;
  // Only a signed-in user has tickets of their own; a token counts none.
  if (const Principal* p = principalFrom(r); p && p->user) {
    auto counts = store_.TicketCounts(p->user->id);
    if (!counts) return storeErr(w, counts.error());
    // Stays at zero for both counts when there is no user, and the answer is still a 200.
    out = {counts->mine, counts->overdue};
  }
  writeJSON(w, 200, out);
}

void TicketsApi::getTicket(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  auto t = store_.GetTicket(*id);
  if (!t) return storeErr(w, t.error());
  writeTicket(w, 200, std::move(*t));
}

}  // namespace tvn
