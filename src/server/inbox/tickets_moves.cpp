// Moves on the board, report links and unlinks, and deletion of tickets.
#include <boost/describe.hpp>
#include <optional>
#include <string>
#include <vector>

#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/inbox/codes.h"
#include "server/inbox/tickets_api.h"

namespace tvn {
using namespace server;

namespace {

// The column is not checked in the handler; it goes to the store as sent, and an absent one
// arrives as an empty string.
struct MoveBody {
  std::string column;
  std::optional<std::int64_t> index;  // absent or null: the bottom
};
BOOST_DESCRIBE_STRUCT(MoveBody, (), (column, index))

struct LinkBody {
  std::vector<std::string> report_ids;
};
BOOST_DESCRIBE_STRUCT(LinkBody, (), (report_ids))

}  // namespace

void TicketsApi::moveTicket(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  MoveBody body;
  if (!decode(w, r, body)) return;
  // A missing index becomes -1, which stands for the bottom, while an index of 0 is passed on as
  // 0. A client that sends -1 itself gets the same result as one that sends none.
  auto t = store_.MoveTicket(*id, body.column, body.index.value_or(-1), actorOf(r));
  if (!t) return storeErr(w, t.error());
  writeTicket(w, 200, std::move(*t));
}

void TicketsApi::linkTicketReports(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  LinkBody body;
  if (!decode(w, r, body)) return;
  // The list must hold 1 to kBulkMax ids, the same limit and error as for bulk changes of reports.
  if (body.report_ids.empty() || body.report_ids.size() > static_cast<std::size_t>(errs::kBulkMax))
    return writeError(w, 400, errs::bulkCount);
  if (auto ok = store_.LinkReports(*id, body.report_ids, actorOf(r)); !ok)
    return storeErr(w, ok.error());
  // The ticket is read back after the links are stored. If this read fails, the client gets an
  // error although the links were made.
  auto t = store_.GetTicket(*id);
  if (!t) return storeErr(w, t.error());
  writeTicket(w, 200, std::move(*t));
}

void TicketsApi::unlinkTicketReport(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  if (auto ok = store_.UnlinkReport(*id, r.pathValue("rid"), actorOf(r)); !ok)
    return storeErr(w, ok.error());
  w.writeHeader(204);
}

void TicketsApi::deleteTicket(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  // Unlike moves and links, the deletion passes no actor to the store.
  if (auto ok = store_.DeleteTicket(*id); !ok) return storeErr(w, ok.error());
  w.writeHeader(204);
}

}  // namespace tvn
