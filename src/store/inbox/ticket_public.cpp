// The known-issue side of ticket changes. The fields shown to testers and the
// mails to testers who marked a ticket are not applied yet: both functions
// are the places where that work plugs into UpdateTicket and moveTx, inside
// their transactions.
#include "store/inbox/ticket_ops.h"

namespace tvn {

Result<void> TicketOps::patchPublic(Conn&, const Ticket&, const Actor&, const TicketPatch&) {
  return {};
}

Result<void> TicketOps::enqueueAffectedMails(Conn&, std::int64_t) { return {}; }

}  // namespace tvn
