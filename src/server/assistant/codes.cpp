/*
 * Builds the errors of the /mcp endpoint and its tools: constants where the text is fixed,
 * functions where it names a user or a ticket. toolText joins code and message into one string for
 * the assistant, so both parts are read by the caller and the message should tell it what to do
 * next.
 */
#include "server/assistant/codes.h"

#include <fmt/format.h>

#include <string>

#include "base/quote.h"
#include "store/inbox/input_checks.h"

namespace tvn::errs {

using apierr::New;

const apierr::Error mcpOriginNotAllowed =
    New("mcp.originNotAllowed", "browser origins are not allowed for MCP");
const apierr::Error mcpTooMany = New("mcp.tooMany", "too many requests, try again later");
// screenshotImage also fails with common.notFound, so the message is what tells the two apart.
const apierr::Error unknownReportID = New("common.notFound", "unknown report ID");
const apierr::Error reportNoScreenshot =
    New("report.noScreenshot", "this report has no screenshot");
const apierr::Error screenshotBusy =
    New("report.busy", "too many screenshots being drawn at the same time, try again shortly");
const apierr::Error readOnlyToken = New("auth.readOnlyToken", "this token can only read");
const apierr::Error reportFilterStatus =
    New("report.filterInvalid", "status must be new, done, discarded, ticket or ticket_done");
const apierr::Error assistantTextTooLong =
    New("note.tooLong", fmt::format("at most {} characters", kNoteTextMax));
const apierr::Error projectNameMissing = New("project.nameRequired", "name required");
// The 500 is written out in the text, so a changed limit has to be changed here as well.
const apierr::Error assistantTooManyReports = New("report.bulkInvalid", "at most 500 reports");
const apierr::Error assistantGroupMismatch =
    New("ticket.projectMismatch", "the error group belongs to another project");
const apierr::Error assistantProjectRequired =
    New("ticket.projectRequired", "give project_id, report_ids or error_group_id");

// The quotes make blanks at the ends of a mistyped name visible.
apierr::Error assigneeUnknown(std::string_view name) {
  return New("ticket.assigneeUnknown", "unknown username " + quoteGo(name));
}

// For ticket 12 the text starts "the report follows ticket #12" and then names the tool to call
// instead.
apierr::Error reportHasTicket(std::int64_t ticket) {
  return New("report.hasTicket", "the report follows ticket #" + std::to_string(ticket) +
                                     " – move the ticket with update_ticket instead");
}

}  // namespace tvn::errs
