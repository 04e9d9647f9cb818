#pragma once
// The "known_done" mails of a ticket that reaches "done": one per address of
// the testers who marked it "Affects me too" and may get one.
#include <cstdint>

#include "base/result.h"
#include "store/db.h"

namespace tvn {

// Queues them on the caller's transaction (the move into "done"). The
// project's tester-mail switch is read with the project's own decoding, so a
// damaged value reads as off and never fails the move.
[[nodiscard]] Result<void> enqueueAffectedMails(store::Conn& c, std::int64_t ticketID,
                                                std::int64_t now);

}  // namespace tvn
