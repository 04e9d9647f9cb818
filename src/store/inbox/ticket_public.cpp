// The known-issue side of ticket changes, inside the transactions of
// UpdateTicket and moveTx. The fields shown to testers are not applied yet.
#include "store/inbox/ticket_ops.h"
#include "store/mail/known_done.h"

namespace tvn {

Result<void> TicketOps::patchPublic(Conn&, const Ticket&, const Actor&, const TicketPatch&) {
  return {};
}

Result<void> TicketOps::enqueueAffectedMails(Conn& c, std::int64_t ticketID) {
  return tvn::enqueueAffectedMails(c, ticketID, now());
}

}  // namespace tvn
