// add_report_note and set_report_status: the team's side of a report, written
// as the calling token. Nothing here reaches the tester directly.
#include "server/assistant/args.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/codes.h"
#include "server/assistant/conventions.h"
#include "store/inbox/codes.h"
#include "store/inbox/input_checks.h"
#include "store/reports/reports.h"

namespace tvn {

namespace bj = boost::json;
using assistant::property;
using assistant::sortedObject;

namespace assistant {

// Success returns what checkNoteText hands back, so mcpAddNote must store this result and not the
// raw argument. A failure keeps its meaning but is reworded by toolText for the assistant.
Result<std::string> checkText(std::string_view text) {
  auto t = checkNoteText(text);
  if (t) return t;
  // The tool names the limit in its text, where the dashboard has a param.
  if (apierr::Is(t.error(), errs::noteTooLong)) return Fail(toolText(errs::assistantTextTooLong));
  return Fail(toolText(t.error()));
}

// destructiveHint is written out because an MCP client assumes true when it is missing.
// idempotentHint may be left out, as its default is false.
bj::object writeAnnotations(bool idempotent) {
  bj::object a{{"destructiveHint", false}};
  if (idempotent) a["idempotentHint"] = true;
  return a;
}

}  // namespace assistant

mcp::Tool AssistantApi::addNoteTool() {
  // The handler captures this, so the AssistantApi object has to outlive the tool it returns. The
  // same holds for the other tool factories here.
  return {"add_report_note",
          "",
          "Add an internal note to a report (team only, never sent to the tester). Requires a "
          "write token.",
          assistant::objectSchema(bj::object{
              {"report_id", property("string", "report ID")},
              {"text", property("string", "text (plain, Markdown allowed in ticket comments)")}}),
          assistant::writeAnnotations(false),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpAddNote(ctx, args);
          }};
}

mcp::Tool AssistantApi::reportStatusTool() {
  return {
      "set_report_status",
      "",
      "Set the status of a report without a ticket: new, done or discarded. Reports linked "
      "to a ticket follow the ticket's column instead. Requires a write token.",
      assistant::objectSchema(bj::object{{"report_id", property("string", "report ID")},
                                         {"status", property("string", "new, done or discarded")}}),
      assistant::writeAnnotations(true),
      [this](const mcp::CallContext& ctx, const bj::object& args) {
        return mcpSetReportStatus(ctx, args);
      }};
}

// The order is token, ID, text, store: a call without write access fails before its arguments are
// looked at, and a bad note text is turned down before the store is touched. Repeating a call adds
// a further note, hence writeAnnotations(false) in addNoteTool.
AssistantApi::ToolOut AssistantApi::mcpAddNote(const mcp::CallContext& ctx, const Args& args) {
  Actor by = TRY(assistant::writeAccess(ctx));
  const std::string id = assistant::textArg(args, "report_id");
  if (!validReportID(id)) return Fail(assistant::toolText(errs::unknownReportID));
  std::string text = TRY(assistant::checkText(assistant::textArg(args, "text")));
  auto note = store_.AddNote(id, text, by);
  if (!note) return Fail(assistant::toolError(note.error()));
  return assistant::jsonResult(
      sortedObject({{"author", note->author}, {"note_id", note->id}, {"report_id", id}}));
}

AssistantApi::ToolOut AssistantApi::mcpSetReportStatus(const mcp::CallContext& ctx,
                                                       const Args& args) {
  Actor by = TRY(assistant::writeAccess(ctx));
  const std::string id = assistant::textArg(args, "report_id");
  if (!validReportID(id)) return Fail(assistant::toolText(errs::unknownReportID));
  // The report is read first because the ticket link decides whether a status may be set at all.
  auto report = store_.GetReport(id);
  if (!report) return Fail(assistant::toolError(report.error()));
  // A linked report's status follows its ticket, whatever status was asked for.
  if (report->ticket_id)
    return Fail(assistant::toolText(errs::reportHasTicket(*report->ticket_id)));
  // The status goes on as given, without a comparison with new, done or discarded here; a refusal
  // by the store comes back as a tool error.
  const std::string status = assistant::textArg(args, "status");
  // SetReportStatus takes a list of IDs. The span views the local id as a list of one, so id must
  // stay alive and unchanged during the call.
  auto changed = store_.SetReportStatus(std::span<const std::string>(&id, 1), status, by);
  if (!changed) return Fail(assistant::toolError(changed.error()));
  // The reply repeats the requested status; the report is not read again after the change.
  return assistant::jsonResult(sortedObject({{"report_id", id}, {"status", status}}));
}

}  // namespace tvn
