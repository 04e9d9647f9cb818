#pragma once
// The two lists of one ticket's full read, on a connection the caller holds,
// so that a change can hand back its ticket from inside its transaction.
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "store/db.h"
#include "store/inbox/ticket_records.h"

namespace tvn {

// Fills t.reports (newest first) and t.affected (newest first) for t.id.
[[nodiscard]] Result<void> readTicketLists(store::Conn& c, Ticket& t);
// The "Affects me too" entries of the ticket, newest first.
[[nodiscard]] Result<std::vector<Affected>> readAffected(store::Conn& c, std::int64_t ticketID);

}  // namespace tvn
