#pragma once
// Queueing a tester's "done" or "reply" mail inside the transaction of the
// change that causes it, so the mail exists exactly when the change commits.
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "store/db.h"

namespace tvn {

inline constexpr std::string_view kMailDone = "done";
inline constexpr std::string_view kMailReply = "reply";
inline constexpr std::string_view kMailKnownDone = "known_done";

// Queues one mail of kind kMailDone or kMailReply for the report's tester, on c
// (the caller's open transaction), stamped `now`. Queues nothing and succeeds
// when the report has no address, is opted out, its project has tester mail
// off, the address (Unicode lower-cased) is in the project's opt-outs, or — for
// "done" only — a "done" mail of the report is pending or was sent. noteID > 0
// is recorded with the entry, 0 means none. errs::notFound when the report is
// gone; any other failure is returned and should roll the caller back.
[[nodiscard]] Result<void> enqueueMail(store::Conn& c, std::string_view reportID,
                                       std::string_view kind, std::int64_t noteID,
                                       std::int64_t now);

}  // namespace tvn
