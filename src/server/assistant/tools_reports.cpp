// search_reports and get_report: the inbox list, and one report in full with
// its time line, errors, request IDs, markings and the team's notes. Nothing of
// the tester's identity, address or recording is written.
#include "context/clean.h"
#include "image/markings.h"
#include "server/assistant/args.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/codes.h"
#include "server/assistant/conventions.h"
#include "server/assistant/timeline.h"
#include "store/inbox/filter.h"
#include "store/reports/reports.h"

namespace tvn {

namespace bj = boost::json;
using assistant::boolArg;
using assistant::clampLimit;
using assistant::intArg;
using assistant::property;
using assistant::sortedObject;
using assistant::textArg;

namespace {

// "ticket:" and the column for a linked report, else its own status.
std::string shownStatus(const Report& r) {
  // A linked report in the column doing is shown as "ticket:doing". Its own status is left out,
  // because set_report_status refuses linked reports and the ticket's column is what counts.
  return r.ticket_id ? "ticket:" + r.ticket_column : r.status;
}

}  // namespace

mcp::Tool AssistantApi::searchReportsTool() {
  // All nine filters are listed as optional in the second list of objectSchema. A new filter has
  // to be added there too, or each search would have to give it.
  return {
      "search_reports",
      "",
      "Search feedback reports like the dashboard inbox (newest first). Returns a compact "
      "list with total count; use get_report for details.",
      assistant::objectSchema(
          bj::object{{"project_id", property("integer", "only this project")},
                     {"status", property("string",
                                         "new, done, discarded, ticket (linked ticket not done) "
                                         "or ticket_done")},
                     {"kind", property("string", "bug, idea, question or praise")},
                     {"release", property("string", "release name; ~ = reports without release")},
                     {"task_id", property("integer", "only reports for this test task")},
                     {"query", property("string", "full-text search in comment, name, page")},
                     {"with_errors", property("boolean", "only reports with JavaScript errors")},
                     {"limit", property("integer", "page size, default 20, max 100")},
                     {"offset", property("integer", "skip this many results (pagination)")}},
          {"project_id", "status", "kind", "release", "task_id", "query", "with_errors", "limit",
           "offset"}),
      assistant::readAnnotations(),
      [this](const mcp::CallContext& ctx, const bj::object& args) {
        return mcpSearchReports(ctx, args);
      }};
}

mcp::Tool AssistantApi::getReportTool() {
  // report_id is the one member missing from the list of optional ones, and mcpGetReport relies on
  // it being there.
  return {
      "get_report",
      "",
      "Get one feedback report in full: comment, page, environment, JavaScript errors with "
      "stacks resolved via source maps, a UTC timeline of clicks, navigation, requests (with "
      "request IDs and log links) and console output, markings on the screenshot, ticket, "
      "test task and internal notes. Session recordings are never included.",
      assistant::objectSchema(
          bj::object{
              {"report_id", property("string", "report ID, e.g. r_abc123…")},
              {"max_timeline",
               property("integer", "keep only the last N timeline entries, default 80, max 400")},
              {"include_console",
               property("boolean", "include console output in the timeline (default true)", true)},
              {"code_context",
               property("boolean",
                        "include source code lines around resolved stack frames (default "
                        "false)")}},
          {"max_timeline", "include_console", "code_context"}),
      assistant::readAnnotations(),
      [this](const mcp::CallContext& ctx, const bj::object& args) {
        return mcpGetReport(ctx, args);
      }};
}

AssistantApi::ToolOut AssistantApi::mcpSearchReports(const mcp::CallContext&, const Args& args) {
  ReportFilter f;
  f.Status = textArg(args, "status");
  // An empty status means no status filter and passes. Another value must be in kFilterStatuses,
  // so a typing error gives a message instead of an empty list that looks like a real result.
  if (!f.Status.empty() && !oneOf(kFilterStatuses, f.Status))
    return Fail(assistant::toolText(errs::reportFilterStatus));
  // A negative ID is raised to 0, e.g. -5 becomes 0, so the store does not see negative IDs. The
  // task ID and the offset are treated alike.
  f.ProjectID = std::max<std::int64_t>(intArg(args, "project_id"), 0);
  f.Kind = textArg(args, "kind");
  f.WithErrors = boolArg(args, "with_errors", false);
  f.TaskID = std::max<std::int64_t>(intArg(args, "task_id"), 0);
  f.Release = textArg(args, "release");
  // Long search texts are shortened, not refused, so the search runs with the beginning of the
  // text.
  f.Query = assistant::cutText(textArg(args, "query"), 200);
  f.Offset = std::max<std::int64_t>(intArg(args, "offset"), 0);
  // The limit is bounded here with default 20 and maximum 100, whatever the call asks for; further
  // results are reached through offset.
  f.Limit = clampLimit(intArg(args, "limit"), 20, 100);
  auto page = store_.FindReports(f);
  if (!page) return Fail(assistant::toolError(page.error()));

  bj::array reports;
  for (const Report& r : page->reports) {
    // The list is kept compact: comments are cut at 200, while get_report gives them in full. The
    // page address goes through redactPageURL in both tools, and a new member that holds an
    // address needs the same.
    bj::object o{{"id", r.id},
                 {"project", r.project_name},
                 {"kind", r.kind},
                 {"status", shownStatus(r)},
                 {"comment", assistant::cutText(r.comment, 200)},
                 {"page", redactPageURL(r.page_url)},
                 {"created_at", assistant::utc(r.created_at)}};
    if (!r.release.empty()) o["release"] = r.release;
    // One of the two counts is enough to write both, so 0 errors and 2 failed requests give errors
    // 0 and failed_requests 2. With both at 0 neither member appears.
    if (r.error_count + r.failed_requests > 0) {
      o["errors"] = r.error_count;
      o["failed_requests"] = r.failed_requests;
    }
    if (r.ticket_id) o["ticket_id"] = *r.ticket_id;
    if (r.task_id) o["task_id"] = *r.task_id;
    // Tells that a screenshot exists, not where it is stored. Here the member is missing when
    // there is none; get_report writes false instead.
    if (!r.screenshot.empty()) o["screenshot"] = true;
    reports.emplace_back(sortedObject(std::move(o)));
  }
  // The offset is the corrected one, so -5 comes back as 0. With total 45, offset 40 and limit 20
  // the page holds the last 5 reports, and the caller knows it has reached the end.
  return assistant::jsonResult(sortedObject(
      {{"total", page->total}, {"offset", f.Offset}, {"reports", std::move(reports)}}));
}

AssistantApi::ToolOut AssistantApi::mcpGetReport(const mcp::CallContext&, const Args& args) {
  // A view into args, so it is valid only while args lives. at() throws on a missing key and
  // get_string does not check the kind, so the required string must be ensured before the handler
  // runs.
  std::string_view id = args.at("report_id").get_string();
  if (!validReportID(id)) return Fail(assistant::toolText(errs::unknownReportID));
  const std::int64_t maxLines = clampLimit(intArg(args, "max_timeline"), 80, 400);
  const bool console = boolArg(args, "include_console", true);
  const bool code = boolArg(args, "code_context", false);
  auto report = store_.GetReport(id);
  if (!report) return Fail(assistant::toolError(report.error()));
  const Report& r = *report;
  std::string logLink;
  // A failing project lookup does not fail the report; the pattern stays empty and is passed on to
  // the timeline like that.
  if (auto p = store_.GetProject(r.project_id)) logLink = p->log_link;

  // Members that always exist are set here; the others are added below only if they have content,
  // so a missing member means there was nothing to show or it could not be read.
  bj::object o{
      {"id", r.id},
      {"project", sortedObject({{"id", r.project_id}, {"name", r.project_name}})},
      {"kind", r.kind},
      {"status", shownStatus(r)},
      {"comment", r.comment},
      {"reporter", r.name},
      {"created_at", assistant::utc(r.created_at)},
      {"page", sortedObject({{"url", redactPageURL(r.page_url)}, {"title", r.page_title}})},
      {"environment", assistant::environment(r)},
      {"screenshot", !r.screenshot.empty()}};
  if (!r.release.empty()) o["release"] = r.release;
  if (r.ticket_id)
    o["ticket"] = sortedObject(
        {{"id", *r.ticket_id}, {"title", r.ticket_title}, {"column", r.ticket_column}});
  if (r.task_id) o["test_task"] = sortedObject({{"id", *r.task_id}, {"title", r.task_title}});
  if (auto lines = image::annotationSummary(r.annotations.text); !lines.empty()) {
    bj::array markings;
    // The strings are moved out of lines, which is not used again after the loop.
    for (std::string& l : lines) markings.emplace_back(std::move(l));
    o["markings"] = std::move(markings);
  }

  // The recorded context is parsed once and serves both the errors and the timeline. errors below
  // points into ctx, so ctx must outlive that block.
  const bj::object ctx = assistant::parseContext(r.context.text);
  if (const bj::value* errors = ctx.if_contains("errors"); errors && errors->is_array()) {
    // Stacks resolve through the release's source maps, keyed by the entry's
    // position in the stored list.
    const std::optional<ReportResolution> resolved = core_.symbols().resolveReport(r);
    bj::array list;
    const bj::array& entries = errors->get_array();
    // i counts the stored position, including entries that are skipped. If entry 0 is not an
    // object, entry 1 still looks up the key "1"; counting only the written entries would attach
    // stacks to the wrong errors.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!entries[i].is_object()) continue;
      // Stays empty if nothing was resolved for this entry. The error is still listed then, built
      // from its stored entry alone.
      std::vector<assistant::FrameView> frames;
      if (resolved)
        if (auto it = resolved->find(std::to_string(i)); it != resolved->end())
          frames = assistant::frameViews(it->second);
      list.emplace_back(assistant::errorEntry(frames, code, entries[i].get_object()));
    }
    // If the stored list held no usable entry, the member is left out and not written as an empty
    // array.
    if (!list.empty()) o["errors"] = std::move(list);
  }
  assistant::Timeline tl =
      assistant::timeline(console, logLink, static_cast<std::size_t>(maxLines), ctx);
  // The lines and the request IDs are tested separately, because one may be empty while the other
  // is not.
  if (!tl.lines.empty()) o["timeline"] = std::move(tl.lines);
  if (!tl.requestIDs.empty()) o["request_ids"] = std::move(tl.requestIDs);

  // Notes are an addition to the report: if they cannot be read, the answer comes without them and
  // without an error.
  if (auto notes = store_.ListNotes(r.id)) {
    bj::array list;
    for (const Note& n : *notes) {
      // Entries of other kinds are skipped. The label below depends on this test, since it calls
      // whatever is not a note a public reply; a further kind let through here needs its own
      // label.
      if (n.kind != "note" && n.kind != "reply") continue;
      list.emplace_back(
          sortedObject({{"kind", n.kind == "note" ? "internal note" : "public reply to tester"},
                        {"author", n.author},
                        {"at", assistant::utc(n.created_at)},
                        {"text", assistant::cutText(n.text, 2000)}}));
    }
    // Also left out when entries exist but none of them is a note or a reply.
    if (!list.empty()) o["notes"] = std::move(list);
  }
  // Sorted at the very end, after the last conditional member, so the order does not depend on
  // which parts the report has.
  return assistant::jsonResult(sortedObject(std::move(o)));
}

}  // namespace tvn
