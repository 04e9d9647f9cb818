// create_ticket: a ticket on the board, optionally from reports or an error
// group, written as the calling token. The reports and the group are linked
// in the transaction that creates the ticket, so a failure leaves no ticket
// behind that an assistant would create a second time.
#include "server/assistant/args.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/codes.h"
#include "server/assistant/conventions.h"
#include "store/inbox/input_checks.h"
#include "store/inbox/ticket_records.h"

namespace tvn {

namespace bj = boost::json;
using assistant::property;
using assistant::textArg;

// title is the one property not named in the second argument. A missing project is left to
// mcpCreateTicket, since the schema alone cannot tell whether reports or a group will supply it.
mcp::Tool AssistantApi::createTicketTool() {
  return {"create_ticket",
          "",
          "Create a ticket on the board, optionally from reports (linked as duplicates) or from "
          "an error group. The project is taken from the reports or the error group if not "
          "given. Requires a write token.",
          assistant::objectSchema(
              bj::object{
                  {"project_id", property("integer",
                                          "project; optional if report_ids or error_group_id is "
                                          "given")},
                  {"title", property("string", "short title, max 200 characters")},
                  {"description",
                   property("string", "Markdown description, e.g. cause and steps to reproduce")},
                  {"priority", property("string", "low, normal (default), high or critical")},
                  {"column", property("string", "open (default), in_progress, test or done")},
                  {"assignee", property("string", "username of the assignee")},
                  {"deadline", property("string", "YYYY-MM-DD")},
                  {"report_ids", assistant::listProperty("reports to link (same project)")},
                  {"error_group_id", property("integer", "error group to link")}},
              {"project_id", "description", "priority", "column", "assignee", "deadline",
               "report_ids", "error_group_id"}),
          assistant::writeAnnotations(false),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpCreateTicket(ctx, args);
          }};
}

// Settles the project first, then the assignee, and calls CreateTicket last, so each earlier
// refusal leaves the board untouched.
AssistantApi::ToolOut AssistantApi::mcpCreateTicket(const mcp::CallContext& ctx, const Args& args) {
  Actor by = TRY(assistant::writeAccess(ctx));
  std::vector<std::string> reportIDs;
  if (assistant::present(args, "report_ids"))
    reportIDs = assistant::textList(args.at("report_ids"));
  // Checked before any store lookup, so a list that is refused costs no queries.
  if (!checkNewTicketReports(reportIDs))
    return Fail(assistant::toolText(errs::assistantTooManyReports));

  TicketInput in;
  in.ProjectID = assistant::intArg(args, "project_id");
  const std::int64_t groupID = assistant::intArg(args, "error_group_id");
  // Zero or less counts as no group. With a group in project 7, a project_id of 0 becomes 7, 7 is
  // accepted and 3 ends in the mismatch error.
  if (groupID > 0) {
    const std::int64_t groupProject = TRY(errorGroupProject(groupID));
    if (in.ProjectID == 0)
      in.ProjectID = groupProject;
    else if (in.ProjectID != groupProject)
      return Fail(assistant::toolText(errs::assistantGroupMismatch));
  }
  // Still 0 here only if neither the argument nor a group named a project. The first report alone
  // decides; the whole list goes to CreateTicket below.
  if (in.ProjectID == 0 && !reportIDs.empty()) {
    auto first = store_.GetReport(reportIDs.front());
    if (!first) return Fail(assistant::toolError(first.error()));
    in.ProjectID = first->project_id;
  }
  // By now all three sources have been tried: the argument, the error group and the first report.
  if (in.ProjectID == 0) return Fail(assistant::toolText(errs::assistantProjectRequired));

  // Taken as given: only update_ticket trims the name.
  if (const std::string name = textArg(args, "assignee"); !name.empty())
    in.AssigneeID = TRY(userID(name));
  // Passed on as read: no default for priority or column is filled in here and no format is
  // checked, so CreateTicket receives an omitted value as textArg returns it.
  in.Title = textArg(args, "title");
  in.Description = textArg(args, "description");
  in.Priority = textArg(args, "priority");
  in.Column = textArg(args, "column");
  in.Deadline = textArg(args, "deadline");

  // The clamp turns a negative group ID into 0, so -5 reaches the store as no group, in line with
  // the groupID > 0 check above.
  auto t = store_.CreateTicket(in, reportIDs, by, std::max<std::int64_t>(groupID, 0));
  if (!t) return Fail(assistant::toolError(t.error()));
  // The column comes from the ticket the store returned, so the reply shows the one in use even
  // when the caller gave none.
  return assistant::jsonResult(assistant::sortedObject({{"column", t->column},
                                                        {"error_group_id", groupID},
                                                        {"id", t->id},
                                                        {"project", t->project_name},
                                                        {"reports", t->report_count},
                                                        {"title", t->title}}));
}

}  // namespace tvn
