#pragma once
// The codes of the assistant endpoint and its tools.
#include <cstdint>
#include <string_view>

#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error mcpOriginNotAllowed;       // 403
extern const apierr::Error mcpTooMany;                // 429
extern const apierr::Error unknownReportID;           // tool error, before the store is asked
extern const apierr::Error reportNoScreenshot;        // tool error
extern const apierr::Error screenshotBusy;            // tool error, renderings all taken
extern const apierr::Error readOnlyToken;             // tool error of a write tool
extern const apierr::Error reportFilterStatus;        // search_reports with an unknown status
extern const apierr::Error assistantTextTooLong;      // comment or note text over kNoteTextMax
extern const apierr::Error projectNameMissing;        // create_project without a name
extern const apierr::Error assistantTooManyReports;   // create_ticket with over 500 report ids
extern const apierr::Error assistantGroupMismatch;    // create_ticket: group of another project
extern const apierr::Error assistantProjectRequired;  // create_ticket without any project
// ticket.assigneeUnknown naming the user name as given.
apierr::Error assigneeUnknown(std::string_view name);
// report.hasTicket naming the ticket that a report follows.
apierr::Error reportHasTicket(std::int64_t ticket);

}  // namespace tvn::errs
