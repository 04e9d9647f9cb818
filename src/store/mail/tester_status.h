#pragma once
// The status a tester sees of their report, derived from the report's own
// status and its ticket's column, kept in reports.tester_status. Every change
// of a report's status, its ticket link or its ticket's column calls
// syncTester inside the same transaction.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/db.h"

namespace tvn {

// "done" or "in_progress" by the linked ticket's column when there is a ticket
// (nullopt: none); else "done" or "discarded" after the report, otherwise "new".
std::string_view testerStatus(std::optional<std::string_view> ticketColumn,
                              std::string_view reportStatus);

// Recomputes the tester-facing status of each listed report on c (the caller's
// open transaction). A real change stores it with tester_updated_at = now and,
// on "done", queues the "done" mail (enqueueMail). Absent reports are skipped;
// any failure is returned, and the caller must roll back.
[[nodiscard]] Result<void> syncTester(store::Conn& c, std::span<const std::string> reportIDs,
                                      std::int64_t now);

// The ids of every report linked to the ticket, in no particular order.
[[nodiscard]] Result<std::vector<std::string>> ticketReportIDs(store::Conn& c,
                                                               std::int64_t ticketID);

}  // namespace tvn
