/*
 * Defines the errors that ticket and comment operations answer with, each a stable code, a message
 * and, where a limit applies, that limit as "max" so it can be read without parsing the text.
 */
#include "store/inbox/codes.h"

namespace tvn::errs {

using apierr::New;

const apierr::Error ticketTitleRequired = New(
    "ticket.titleRequired", "title required (max 200 characters)", {{"max", std::int64_t{200}}});
const apierr::Error ticketDescriptionTooLong =
    New("ticket.descriptionTooLong", "description too long (max 20000 characters)",
        {{"max", std::int64_t{20000}}});
// MoveTicket returns this for a column outside kTicketColumns, so the names listed here must
// follow that list.
const apierr::Error ticketColumnInvalid =
    New("ticket.columnInvalid", "column must be open, in_progress, test or done");
const apierr::Error ticketPriorityInvalid =
    New("ticket.priorityInvalid", "priority must be low, normal, high or critical");
const apierr::Error ticketDeadlineInvalid =
    New("ticket.deadlineInvalid", "deadline must be a date YYYY-MM-DD");
const apierr::Error ticketAssigneeUnknown = New("ticket.assigneeUnknown", "unknown account");
const apierr::Error ticketProjectMismatch =
    New("ticket.projectMismatch", "reports must belong to the project of the ticket");
// The code is in the "report." group, unlike its neighbours.
const apierr::Error ticketTooManyReports =
    New("report.bulkInvalid", "too many reports", {{"max", std::int64_t{500}}});
const apierr::Error commentNotOwn =
    New("comment.notOwn", "only the author can change or delete a comment");

}  // namespace tvn::errs
