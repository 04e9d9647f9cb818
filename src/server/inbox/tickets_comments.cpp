// A ticket's history list and the comments signed-in users write, change and
// delete under the owner rule.
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/inbox/tickets_api.h"

namespace tvn {
using namespace server;

void TicketsApi::listTicketEvents(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  // Fetched only to report a missing ticket as an error, where the event list alone could come
  // back empty.
  if (auto t = store_.GetTicket(*id); !t) return storeErr(w, t.error());
  auto events = store_.ListTicketEvents(*id);
  if (!events) return storeErr(w, events.error());
  writeJSON(w, 200, *events);
}

void TicketsApi::addTicketComment(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  // The inbox's note check is used as it is, so comments have the same length limits as notes and
  // its 400 has been written on nullopt.
  auto text = inbox_.noteText(w, r);
  if (!text) return;
  // No lookup comes first: whatever error the store returns for the ticket id is answered through
  // storeErr.
  auto e = store_.AddTicketComment(*id, *text, actorOf(r));
  if (!e) return storeErr(w, e.error());
  writeJSON(w, 201, *e);
}

void TicketsApi::updateTicketComment(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "cid");
  if (!id) return;
  auto text = inbox_.noteText(w, r);
  if (!text) return;
  // The id here is the comment's, not the ticket's. The user id goes with it because only the
  // owner rule decides who may change the text.
  auto e = store_.UpdateTicketComment(*id, userIDFrom(r), *text);
  if (!e) return storeErr(w, e.error());
  writeJSON(w, 200, *e);
}

void TicketsApi::deleteTicketComment(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "cid");
  if (!id) return;
  if (auto ok = store_.DeleteTicketComment(*id, userIDFrom(r)); !ok) return storeErr(w, ok.error());
  w.writeHeader(204);
}

}  // namespace tvn
