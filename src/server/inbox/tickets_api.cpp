/*
 * Registers the ticket routes and writes the answer that carries a single ticket. The constructor
 * keeps references to the core, its store and the inbox handlers, whose note text check the
 * comment routes reuse, and then binds each route to a method of this object. Handlers that answer
 * with one ticket finish in writeTicket, which adds the rendered description.
 */
#include "server/inbox/tickets_api.h"

#include "base/utf8.h"
#include "markdown/markdown.h"
#include "server/core/respond.h"

namespace tvn {

TicketsApi::TicketsApi(Core& core, InboxApi& inbox)
    : core_(core), store_(core.store()), inbox_(inbox) {
  routes();
}

void TicketsApi::routes() {
  auto on = [this](auto method) { return bindHandler(this, method); };
  core_.route("GET /api/v1/tickets", Access::read, on(&TicketsApi::listTickets));
  core_.route("GET /api/v1/tickets/counts", Access::read, on(&TicketsApi::ticketCounts));
  core_.route("GET /api/v1/tickets/{id}", Access::read, on(&TicketsApi::getTicket));
  core_.route("POST /api/v1/tickets", Access::write, on(&TicketsApi::createTicket));
  core_.route("PATCH /api/v1/tickets/{id}", Access::write, on(&TicketsApi::patchTicket));
  core_.route("DELETE /api/v1/tickets/{id}", Access::write, on(&TicketsApi::deleteTicket));
  core_.route("POST /api/v1/tickets/{id}/move", Access::write, on(&TicketsApi::moveTicket));
  core_.route("POST /api/v1/tickets/{id}/reports", Access::write,
              on(&TicketsApi::linkTicketReports));
  core_.route("DELETE /api/v1/tickets/{id}/reports/{rid}", Access::write,
              on(&TicketsApi::unlinkTicketReport));
  core_.route("GET /api/v1/tickets/{id}/events", Access::read, on(&TicketsApi::listTicketEvents));
  core_.route("POST /api/v1/tickets/{id}/comments", Access::session,
              on(&TicketsApi::addTicketComment));
  core_.route("PUT /api/v1/ticket-comments/{cid}", Access::session,
              on(&TicketsApi::updateTicketComment));
  core_.route("DELETE /api/v1/ticket-comments/{cid}", Access::session,
              on(&TicketsApi::deleteTicketComment));
}

// Takes the ticket by value, so the HTML is added to the answer's own copy and is made anew for
// each answer.
void TicketsApi::writeTicket(http::Response& w, int status, Ticket t) {
  // Only the rendering is cut: a description of 25000 code points is sent whole, with HTML for its
  // first 20000.
  auto html = markdown::User(utf8::prefix(t.description, kTicketRenderMax));
  // A failed rendering leaves the HTML empty, and the ticket is still answered with the given
  // status.
  t.description_html = html ? std::move(*html) : std::string();
  server::writeJSON(w, status, t);
}

}  // namespace tvn
