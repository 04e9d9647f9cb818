#pragma once
// The ticket routes: the board list and badge counts, one ticket, its history
// and comments, moves, report links, creation, changes and deletion.
#include <optional>

#include "server/core/core.h"
#include "server/inbox/inbox_api.h"
#include "store/inbox/ticket_records.h"

namespace tvn {

// Rendered descriptions stop after this many code points, so no stored text
// can keep the Markdown renderer busy for long (wide tables cost it time
// quadratic in their columns).
inline constexpr std::size_t kTicketRenderMax = 20000;

class TicketsApi {
 public:
  TicketsApi(Core& core, InboxApi& inbox);
  TicketsApi(const TicketsApi&) = delete;
  TicketsApi& operator=(const TicketsApi&) = delete;

  // The board filter of the query; on nullopt the 400 has been written.
  std::optional<TicketFilter> ticketFilter(http::Response& w, const http::Request& r);
  // Answers the ticket with its description rendered to HTML.
  void writeTicket(http::Response& w, int status, Ticket t);

 private:
  void routes();
  void listTickets(http::Response& w, const http::Request& r);
  void ticketCounts(http::Response& w, const http::Request& r);
  void getTicket(http::Response& w, const http::Request& r);
  void listTicketEvents(http::Response& w, const http::Request& r);
  void addTicketComment(http::Response& w, const http::Request& r);
  void updateTicketComment(http::Response& w, const http::Request& r);
  void deleteTicketComment(http::Response& w, const http::Request& r);
  void moveTicket(http::Response& w, const http::Request& r);
  void linkTicketReports(http::Response& w, const http::Request& r);
  void unlinkTicketReport(http::Response& w, const http::Request& r);
  void deleteTicket(http::Response& w, const http::Request& r);
  void createTicket(http::Response& w, const http::Request& r);
  void patchTicket(http::Response& w, const http::Request& r);

  Core& core_;
  Store& store_;
  InboxApi& inbox_;
};

}  // namespace tvn
