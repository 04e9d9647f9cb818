#pragma once
// Codes the inbox operations return.
#include "apierr/error.h"

namespace tvn::errs {

extern const apierr::Error statusInvalid;  // 400, report.statusInvalid
extern const apierr::Error noteNotOwn;     // 403
// A note's or comment's text (input_checks.h).
extern const apierr::Error noteTextRequired;  // 400
extern const apierr::Error noteTooLong;       // 400, max kNoteTextMax

// Tickets; limits named in messages travel in params as "max".
extern const apierr::Error ticketTitleRequired;       // 400
extern const apierr::Error ticketDescriptionTooLong;  // 400
extern const apierr::Error ticketColumnInvalid;       // 400
extern const apierr::Error ticketPriorityInvalid;     // 400
extern const apierr::Error ticketDeadlineInvalid;     // 400
extern const apierr::Error ticketAssigneeUnknown;     // 400
extern const apierr::Error ticketProjectMismatch;     // 400
extern const apierr::Error ticketTooManyReports;      // 400 report.bulkInvalid, max 500
extern const apierr::Error commentNotOwn;             // 403
// The fields that show a ticket to testers as a known issue.
extern const apierr::Error ticketPublicTitleRequired;       // 400
extern const apierr::Error ticketPublicDescriptionTooLong;  // 400
extern const apierr::Error ticketPublicPathsInvalid;        // 400

}  // namespace tvn::errs
