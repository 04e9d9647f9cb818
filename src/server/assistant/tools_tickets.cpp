// Tickets for an assistant: the board in board order, one ticket with its
// reports and history, and changes and comments written as the calling token.
// Descriptions and comments pass through scrubPII; the settings that show a
// ticket to testers are never changed here.
#include <re2/re2.h>

#include "base/quote.h"
#include "base/utf8.h"
#include "context/clean.h"
#include "server/assistant/args.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/codes.h"
#include "server/assistant/conventions.h"
#include "server/core/errors.h"
#include "store/inbox/ticket_records.h"

namespace tvn {

namespace bj = boost::json;
using assistant::present;
using assistant::property;
using assistant::sortedObject;
using assistant::textArg;

namespace assistant {

// Runs two passes over a copy of the text. The first deletes a bracketed address without a trace;
// the second puts a visible marker where a bare one stood. Both patterns are static, so they are
// compiled once, on the first call.
std::string scrubPII(std::string_view text) {
  // An address in angle brackets with the reference older ticket templates
  // wrote after it, then any bare address.
  static const RE2 bracketed(R"(<[^<>\s@]+@[^<>\s]+>(\s*\(#[^)\s]{1,200}\))?)");
  // Asks for a dot and at least two letters after it, stricter than the bracketed pattern, because
  // without brackets other text around an @ could be taken for an address.
  static const RE2 bare(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})");
  std::string out(text);
  // The order matters: if the bare pattern ran first, it would leave "<[email removed]>" and the
  // reference behind, which the bracketed pattern no longer matches for want of an @.
  RE2::GlobalReplace(&out, bracketed, "");
  RE2::GlobalReplace(&out, bare, "[email removed]");
  return out;
}

}  // namespace assistant

// Finds a user by name without regard to case, so "QA" and "qa" give the same ID, and the first
// match in the list wins. A failed read of the list is reported as an internal error, apart from
// the one for an unknown name. Spaces are not trimmed here.
Result<std::int64_t> AssistantApi::userID(std::string_view name) {
  auto users = store_.ListUsers();
  if (!users) return Fail(assistant::toolText(errs::internalError));
  const std::string want = utf8::lower(name);
  for (const User& u : *users)
    if (utf8::lower(u.username) == want) return u.id;
  return Fail(assistant::toolText(errs::assigneeUnknown(name)));
}

// Every property is named in the second argument of objectSchema, so no filter has to be sent.
mcp::Tool AssistantApi::searchTicketsTool() {
  return {
      "search_tickets",
      "",
      "Search tickets on the kanban board (columns open, in_progress, test, done) in board "
      "order.",
      assistant::objectSchema(
          bj::object{{"project_id", property("integer", "only this project")},
                     {"column", property("string", "open, in_progress, test or done")},
                     {"priority", property("string", "low, normal, high or critical")},
                     {"assignee", property("string", "username, or none for unassigned")},
                     {"overdue", property("boolean", "only overdue tickets")},
                     {"release", property("string", "release of linked reports or error groups")},
                     {"query",
                      property("string", "search in title and description, or #12 for ticket 12")},
                     {"limit", property("integer", "max results, default 50, max 200")}},
          {"project_id", "column", "priority", "assignee", "overdue", "release", "query", "limit"}),
      assistant::readAnnotations(),
      [this](const mcp::CallContext& ctx, const bj::object& args) {
        return mcpSearchTickets(ctx, args);
      }};
}

mcp::Tool AssistantApi::getTicketTool() {
  return {
      "get_ticket",
      "",
      "Get one ticket with description (Markdown), linked reports, linked error groups, "
      "comments and history.",
      assistant::objectSchema(
          bj::object{{"ticket_id", property("integer", "ticket number")},
                     {"history",
                      property("boolean", "include comments and history (default true)", true)}},
          {"history"}),
      assistant::readAnnotations(),
      [this](const mcp::CallContext& ctx, const bj::object& args) {
        return mcpGetTicket(ctx, args);
      }};
}

// Leaving a property out differs from sending an empty string: the first keeps the stored value,
// the second removes the assignee or the deadline.
mcp::Tool AssistantApi::updateTicketTool() {
  return {"update_ticket",
          "",
          "Change a ticket: column (open, in_progress, test, done), assignee, priority, "
          "deadline, title or description. Only given fields change; changes appear in the "
          "history as this token. Requires a write token.",
          assistant::objectSchema(
              bj::object{
                  {"ticket_id", property("integer", "ticket number")},
                  {"column", property("string", "open, in_progress, test or done", true)},
                  {"priority", property("string", "low, normal, high or critical", true)},
                  {"assignee", property("string", "username, or empty string to unassign", true)},
                  {"deadline", property("string", "YYYY-MM-DD, or empty string to remove", true)},
                  {"title", property("string", "new title", true)},
                  {"description",
                   property("string", "new Markdown description (replaces the old one)", true)}},
              {"column", "priority", "assignee", "deadline", "title", "description"}),
          assistant::writeAnnotations(true),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpUpdateTicket(ctx, args);
          }};
}

mcp::Tool AssistantApi::commentTicketTool() {
  return {"comment_ticket",
          "",
          "Add a comment to a ticket (visible to the team only, never to testers). Requires a "
          "write token.",
          assistant::objectSchema(bj::object{
              {"ticket_id", property("integer", "ticket number")},
              {"text", property("string", "text (plain, Markdown allowed in ticket comments)")}}),
          assistant::writeAnnotations(false),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpCommentTicket(ctx, args);
          }};
}

AssistantApi::ToolOut AssistantApi::mcpSearchTickets(const mcp::CallContext&, const Args& args) {
  TicketFilter f;
  // A negative ID is raised to 0, so it does not reach the filter as a project.
  f.ProjectID = std::max<std::int64_t>(assistant::intArg(args, "project_id"), 0);
  const std::string assignee = textArg(args, "assignee");
  // -1 is the filter value for unassigned tickets. "none" is matched exactly and before the
  // lookup, so it is not taken for a username; any other unknown name fails the call instead of
  // giving an empty list.
  if (assignee == "none")
    f.Assignee = -1;
  else if (!assignee.empty())
    f.Assignee = TRY(userID(assignee));
  f.Priority = textArg(args, "priority");
  f.Column = textArg(args, "column");
  f.Overdue = assistant::boolArg(args, "overdue", false);
  f.Query = assistant::cutText(textArg(args, "query"), 200);
  f.Release = textArg(args, "release");
  auto list = store_.ListTickets(f);
  if (!list) return Fail(assistant::toolError(list.error()));
  // The limit applies to the reply, not to the query: with 320 matches and a limit of 50, total is
  // 320 and 50 tickets follow, so the caller can tell that more exist.
  const auto limit =
      static_cast<std::size_t>(assistant::clampLimit(assistant::intArg(args, "limit"), 50, 200));
  bj::array tickets;
  for (std::size_t i = 0; i < list->size() && i < limit; ++i) {
    const Ticket& t = (*list)[i];
    bj::object o{{"id", t.id},         {"project", t.project_name}, {"title", t.title},
                 {"column", t.column}, {"priority", t.priority},    {"reports", t.report_count}};
    // Optional members are sent only when set, so a missing assignee means unassigned and a
    // missing overdue means not overdue.
    if (t.assignee_id) o["assignee"] = t.assignee_name;
    if (!t.deadline.empty()) o["deadline"] = t.deadline;
    if (!t.deadline.empty() && t.overdue) o["overdue"] = true;
    tickets.emplace_back(sortedObject(std::move(o)));
  }
  return assistant::jsonResult(sortedObject(
      {{"total", static_cast<std::int64_t>(list->size())}, {"tickets", std::move(tickets)}}));
}

// Builds the reply from several reads. A ticket that cannot be loaded ends the call, while a
// failed read of the events just leaves the history out.
AssistantApi::ToolOut AssistantApi::mcpGetTicket(const mcp::CallContext&, const Args& args) {
  auto ticket = store_.GetTicket(assistant::intArg(args, "ticket_id"));
  if (!ticket) return Fail(assistant::toolError(ticket.error()));
  const Ticket& t = *ticket;
  // In contrast to the search results, an empty assignee or deadline is sent as an empty string
  // and overdue also as false, so these members are always there.
  bj::object o{{"id", t.id},
               {"project", sortedObject({{"id", t.project_id}, {"name", t.project_name}})},
               {"title", t.title},
               {"description", assistant::scrubPII(t.description)},
               {"column", t.column},
               {"priority", t.priority},
               {"assignee", t.assignee_id ? t.assignee_name : std::string()},
               {"deadline", t.deadline},
               {"overdue", t.overdue},
               {"created_by", t.created_by_name},
               {"created_at", assistant::utc(t.created_at)},
               {"updated_at", assistant::utc(t.updated_at)}};
  // Its absence tells the assistant that the ticket is not shown to testers.
  if (t.public_)
    o["visible_to_testers"] =
        sortedObject({{"public_title", t.public_title}, {"affected_testers", t.affected_count}});
  bj::array reports;
  // value_or covers a ticket loaded without reports, which gives an empty list rather than no
  // member. redactPageURL hides the values in the page address: "/cart?id=7" becomes "/cart?id=…".
  for (const Report& r : t.reports.value_or(std::vector<Report>{}))
    reports.emplace_back(sortedObject({{"id", r.id},
                                       {"kind", r.kind},
                                       {"comment", assistant::cutText(r.comment, 200)},
                                       {"page", redactPageURL(r.page_url)},
                                       {"created_at", assistant::utc(r.created_at)},
                                       {"errors", r.error_count}}));
  o["reports"] = std::move(reports);
  if (bj::array groups = linkedErrorGroups(t.id); !groups.empty())
    o["error_groups"] = std::move(groups);
  if (assistant::boolArg(args, "history", true)) {
    if (auto events = store_.ListTicketEvents(t.id)) {
      // Stays null until the first event, so a ticket without events gets "history": null, while a
      // call with history: false has no such member.
      bj::value lines = nullptr;
      for (const TicketEvent& e : *events) {
        std::string line = assistant::utc(e.created_at) + "  " + e.author + ": ";
        // A line takes one of three forms: a comment with its text, an event without values by its
        // kind alone, or a change, where kind column, from open and to test give "column open →
        // test".
        if (e.kind == "comment")
          line += "comment: " + assistant::scrubPII(assistant::cutText(e.text, 2000));
        else if (e.from.empty() && e.to.empty())
          line += e.kind;
        else
          line += e.kind + " " + e.from + " → " + e.to;
        if (lines.is_null()) lines = bj::array{};
        lines.as_array().emplace_back(std::move(line));
      }
      o["history"] = std::move(lines);
    }
  }
  return assistant::jsonResult(sortedObject(std::move(o)));
}

// Collects the members that are present in a patch and hands it over in one UpdateTicket call,
// with the Actor from writeAccess as the author.
AssistantApi::ToolOut AssistantApi::mcpUpdateTicket(const mcp::CallContext& ctx, const Args& args) {
  Actor by = TRY(assistant::writeAccess(ctx));
  TicketPatch p;
  if (present(args, "title")) p.Title = textArg(args, "title");
  if (present(args, "description")) p.Description = textArg(args, "description");
  if (present(args, "priority")) p.Priority = textArg(args, "priority");
  if (present(args, "column")) p.Column = textArg(args, "column");
  if (present(args, "deadline")) p.Deadline = textArg(args, "deadline");
  // SetAssignee tells "leave as is" from "unassign": without the argument it is not touched, with
  // an empty or blank name it is true while AssigneeID keeps its default, and with a name both are
  // set.
  if (present(args, "assignee")) {
    // Copied into a string of its own because the text returned by textArg is a temporary that
    // ends with this statement.
    const std::string name(utf8::trimSpace(textArg(args, "assignee")));
    p.SetAssignee = true;
    // An unknown name returns here, before UpdateTicket, so the other fields are not changed
    // either.
    if (!name.empty()) p.AssigneeID = TRY(userID(name));
  }
  auto t = store_.UpdateTicket(assistant::intArg(args, "ticket_id"), p, by);
  if (!t) return Fail(assistant::toolError(t.error()));
  return assistant::jsonResult(
      sortedObject({{"assignee", t->assignee_id ? t->assignee_name : std::string()},
                    {"column", t->column},
                    {"deadline", t->deadline},
                    {"id", t->id},
                    {"priority", t->priority},
                    {"title", t->title}}));
}

AssistantApi::ToolOut AssistantApi::mcpCommentTicket(const mcp::CallContext& ctx,
                                                     const Args& args) {
  // Comes first, so a call without write access is refused before its text is looked at.
  Actor by = TRY(assistant::writeAccess(ctx));
  // What checkText returns is stored, not the raw argument; a refused text ends the call before
  // the store is touched.
  std::string text = TRY(assistant::checkText(textArg(args, "text")));
  const std::int64_t id = assistant::intArg(args, "ticket_id");
  auto e = store_.AddTicketComment(id, text, by);
  if (!e) return Fail(assistant::toolError(e.error()));
  return assistant::jsonResult(
      sortedObject({{"author", e->author}, {"comment_id", e->id}, {"ticket_id", id}}));
}

}  // namespace tvn
