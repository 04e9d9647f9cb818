// Error groups for an assistant: the list, one group with its releases,
// history and recent examples (stacks resolved through the release's source
// maps, the latest with its time line), and the status change written as the
// calling token. Nothing of the site's user identity or of a recording is
// written.
#include <boost/json/parse.hpp>

#include "context/clean.h"
#include "server/assistant/args.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/conventions.h"
#include "server/assistant/timeline.h"
#include "store/errors/error_views.h"

namespace tvn {

namespace bj = boost::json;
using assistant::clampLimit;
using assistant::intArg;
using assistant::property;
using assistant::sortedObject;
using assistant::textArg;

namespace {

// The sort orders the list knows; anything else sorts by last seen.
constexpr std::array<std::string_view, 4> kSorts = {"last", "count", "users", "first"};

// A day no tally reaches: the per-day counts are not shown here.
constexpr std::string_view kNoDays = "9999-12-31";

// One filled side is enough to print the arrow, so a change from or to an empty value still shows.
// From open to resolved by bot, the line ends "open → resolved (bot)"; without an author the
// brackets are left out.
std::string historyLine(const ErrorHistory& h) {
  std::string line = assistant::utc(h.created_at) + "  " + h.kind;
  if (!h.from.empty() || !h.to.empty()) line += " " + h.from + " → " + h.to;
  if (!h.author.empty()) line += " (" + h.author + ")";
  return line;
}

// The group's tallies, latest first, with its occurrences without a release
// as "(no release)": they have no tally of their own, so they take the
// group's times.
bj::value releaseRows(const ErrorGroup& g, const std::vector<ErrorRelease>& tallies) {
  // Works on a copy because a row may be inserted, while the tallies belong to the caller.
  std::vector<ErrorRelease> rows = tallies;
  std::int64_t tallied = 0;
  for (const ErrorRelease& r : tallies) tallied += r.count;
  // The remainder is what no release accounts for: a count of 10 with tallies of 6 and 1 gives a
  // row of 3. When the tallies reach the count, no row is added.
  if (g.count > tallied) {
    ErrorRelease none{"", g.count - tallied, g.first_seen, g.last_seen};
    // Looks for the first row last seen earlier than the group, which keeps the list latest first.
    // With rows at 900 and 500 and the group at 900, the new row goes between them, since an equal
    // time does not count as earlier.
    auto at = std::find_if(rows.begin(), rows.end(),
                           [&](const ErrorRelease& r) { return r.last_seen < none.last_seen; });
    rows.insert(at, std::move(none));
  }
  // No rows at all gives JSON null and not an empty array.
  if (rows.empty()) return nullptr;
  bj::array out;
  for (const ErrorRelease& r : rows)
    out.emplace_back(sortedObject({{"release", r.release.empty() ? "(no release)" : r.release},
                                   {"count", r.count},
                                   {"first_seen", assistant::utc(r.first_seen)},
                                   {"last_seen", assistant::utc(r.last_seen)}}));
  return out;
}

// The stored raw JSON as a value; null when it is empty or unreadable.
bj::value rawValue(std::string_view text) {
  if (text.empty()) return nullptr;
  // The error code keeps unreadable text from throwing. A stored JSON null looks the same as
  // missing text to the callers, which leave the field out in both cases.
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  return ec ? bj::value(nullptr) : v;
}

}  // namespace

// The defaults and limits in these descriptions repeat the numbers in mcpSearchErrors, so both
// have to change together. Every argument appears in the trailing list, as the handler can run
// without any of them.
mcp::Tool AssistantApi::searchErrorsTool() {
  return {
      "search_error_groups",
      "",
      "Search automatically captured JavaScript error groups (same error = one group) with "
      "count, affected users, status and releases.",
      assistant::objectSchema(
          bj::object{{"project_id", property("integer", "only this project")},
                     {"status", property("string", "open (default), ignored, resolved, or all")},
                     {"release", property("string",
                                          "only groups that occurred in this release; ~ "
                                          "= without release")},
                     {"query", property("string", "search in message and location")},
                     {"sort", property("string", "last (default), count, users or first")},
                     {"limit", property("integer", "page size, default 20, max 100")},
                     {"offset", property("integer", "skip this many results")}},
          {"project_id", "status", "release", "query", "sort", "limit", "offset"}),
      assistant::readAnnotations(),
      [this](const mcp::CallContext& ctx, const bj::object& args) {
        return mcpSearchErrors(ctx, args);
      }};
}

// group_id is the one property not in the trailing list, since the group cannot be found without
// it. The stated defaults and maxima are set again in mcpGetErrorGroup and must match.
mcp::Tool AssistantApi::getErrorGroupTool() {
  return {
      "get_error_group",
      "",
      "Get one error group: message, stack resolved via source maps (with code context), "
      "releases, history and recent examples; the latest example includes the UTC timeline "
      "before the error.",
      assistant::objectSchema(
          bj::object{
              {"group_id", property("integer", "error group ID")},
              {"examples", property("integer", "number of recent examples, default 3, max 20")},
              {"code_context",
               property("boolean",
                        "source code around resolved frames of the latest example (default true)",
                        true)},
              {"max_timeline",
               property("integer", "timeline entries of the latest example, default 40, max 200")}},
          {"examples", "code_context", "max_timeline"}),
      assistant::readAnnotations(),
      [this](const mcp::CallContext& ctx, const bj::object& args) {
        return mcpGetErrorGroup(ctx, args);
      }};
}

// There is no trailing list here, as a status change needs both the group and the new status.
mcp::Tool AssistantApi::errorStatusTool() {
  return {"set_error_group_status",
          "",
          "Set the status of an error group: open, ignored or resolved. A resolved group reopens "
          "automatically if the error occurs again in a new release. Requires a write token.",
          assistant::objectSchema(
              bj::object{{"group_id", property("integer", "error group ID")},
                         {"status", property("string", "open, ignored or resolved")}}),
          assistant::writeAnnotations(true),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpSetErrorStatus(ctx, args);
          }};
}

// Turns the loose arguments into a filter, with each value brought into range first, and gives one
// page of short rows. Details such as the stack and history are left to mcpGetErrorGroup.
AssistantApi::ToolOut AssistantApi::mcpSearchErrors(const mcp::CallContext&, const Args& args) {
  ErrorFilter f;
  f.ProjectID = std::max<std::int64_t>(intArg(args, "project_id"), 0);
  f.Status = textArg(args, "status");
  // The two cases must stay exclusive. No status means open, and "all" becomes the empty filter;
  // clearing "all" before the test for empty would turn it into open.
  if (f.Status.empty())
    f.Status = "open";
  else if (f.Status == "all")
    f.Status.clear();
  f.Release = textArg(args, "release");
  f.Query = assistant::cutText(textArg(args, "query"), 200);
  // Only a known order is handed on; the list sorts anything else by last seen.
  if (const std::string sort = textArg(args, "sort"); oneOf(kSorts, sort)) f.Sort = sort;
  f.Offset = std::max<std::int64_t>(intArg(args, "offset"), 0);
  // A default of 20 and a ceiling of 100 keep one answer to a bounded size.
  f.Limit = clampLimit(intArg(args, "limit"), 20, 100);
  auto page = store_.FindErrorGroups(f);
  if (!page) return Fail(assistant::toolError(page.error()));
  bj::array groups;
  for (const ErrorGroup& g : page->groups) {
    bj::object o{{"id", g.id},
                 {"project", g.project_name},
                 {"title", g.title},
                 {"location", g.culprit},
                 {"status", g.status},
                 {"count", g.count},
                 {"users", g.users},
                 {"first_seen", assistant::utc(g.first_seen)},
                 {"last_seen", assistant::utc(g.last_seen)}};
    // Optional facts are left out when unknown, so a missing key means no release or no ticket.
    if (!g.last_release.empty()) o["last_release"] = g.last_release;
    if (g.ticket_id) o["ticket_id"] = *g.ticket_id;
    groups.emplace_back(sortedObject(std::move(o)));
  }
  // The offset is returned after its correction, so a caller that sent -5 sees 0. Together with
  // the total it shows whether another page remains.
  return assistant::jsonResult(sortedObject(
      {{"total", page->total}, {"offset", f.Offset}, {"error_groups", std::move(groups)}}));
}

// Builds the answer from the group, its details and its recent events. A failure of the first two
// reads ends the call; later failures, such as a stack that does not resolve or a context that
// cannot be read, just leave out the part concerned or fall back to stored text.
AssistantApi::ToolOut AssistantApi::mcpGetErrorGroup(const mcp::CallContext&, const Args& args) {
  auto group = store_.GetErrorGroup(intArg(args, "group_id"));
  if (!group) return Fail(assistant::toolError(group.error()));
  // The reference points into group, which has to stay alive until the answer is built.
  const ErrorGroup& g = *group;
  auto detail = store_.GroupDetails(g.id, kNoDays);
  if (!detail) return Fail(assistant::toolError(detail.error()));
  const std::size_t examples =
      static_cast<std::size_t>(clampLimit(intArg(args, "examples"), 3, 20));
  const bool code = assistant::boolArg(args, "code_context", true);
  const auto maxLines = static_cast<std::size_t>(clampLimit(intArg(args, "max_timeline"), 40, 200));

  bj::object o{{"id", g.id},
               {"project", sortedObject({{"id", g.project_id}, {"name", g.project_name}})},
               {"kind", g.kind},
               {"title", g.title},
               {"message", assistant::cutText(g.message, 2000)},
               {"location", g.culprit},
               {"status", g.status},
               {"count", g.count},
               {"users", g.users},
               {"first_seen", assistant::utc(g.first_seen)},
               {"last_seen", assistant::utc(g.last_seen)}};
  if (g.ticket_id)
    o["ticket"] = sortedObject(
        {{"id", *g.ticket_id}, {"title", g.ticket_title}, {"column", g.ticket_column}});
  // The releases key is present even when its value is null, while an empty history leaves its key
  // out.
  o["releases"] = releaseRows(g, detail->releases);
  if (!detail->history.empty()) {
    bj::array lines;
    for (const ErrorHistory& h : detail->history) lines.emplace_back(historyLine(h));
    o["history"] = std::move(lines);
  }

  // Stays null until the first event is added, so a group without stored events has null as its
  // examples.
  bj::value list = nullptr;
  Symbolicator& symbols = core_.symbols();
  // Both bounds apply: 2 stored events with 3 requested give 2 examples. Index 0 is treated as the
  // latest and is the one that gets code, time line and request.
  for (std::size_t i = 0; i < detail->events.size() && i < examples; ++i) {
    const ErrorEvent& e = detail->events[i];
    const bool first = i == 0;
    bj::object ex{{"at", assistant::utc(e.created_at)},
                  {"page", redactPageURL(e.page_url)},
                  {"browser", e.user_agent},
                  {"message", assistant::cutText(e.message, 1000)}};
    if (!e.release.empty()) ex["release"] = e.release;
    std::vector<assistant::FrameView> frames;
    // The maps are looked up for each event, because examples of one group can come from different
    // releases and a stack must be matched with the maps of its own.
    const std::vector<SourceMap> maps = symbols.releaseMaps(g.project_id, e.release);
    if (auto resolved = symbols.resolveStack(maps, e.stack))
      frames = assistant::frameViews(*resolved);
    // If resolving failed, frames is empty and the stored stack takes its place, cut to 3000. Code
    // lines go to the first example alone, which keeps the others short.
    if (bj::array items = assistant::formatFrames(frames, first && code); !items.empty())
      ex["stack_resolved"] = std::move(items);
    else if (!e.stack.empty())
      ex["stack"] = assistant::cutText(e.stack, 3000);
    if (first) {
      // The context is read from a separately loaded event. If that read fails, the example stays
      // in the answer without a time line.
      auto full = store_.GetErrorEvent(g.id, e.id);
      bj::value ctx = full ? rawValue(full->context.text) : bj::value(nullptr);
      // Null means there is nothing to show. Valid JSON of another kind, such as an array, is
      // passed on as an empty object and gives an empty time line.
      if (!ctx.is_null()) {
        // The link stays empty when the project cannot be loaded, and the request IDs are then
        // listed without log links.
        std::string logLink;
        if (auto p = store_.GetProject(g.project_id)) logLink = p->log_link;
        assistant::Timeline tl = assistant::timeline(
            true, logLink, maxLines, ctx.is_object() ? ctx.get_object() : bj::object{});
        ex["timeline"] = std::move(tl.lines);
        if (!tl.requestIDs.empty()) ex["request_ids"] = std::move(tl.requestIDs);
      }
      if (bj::value request = rawValue(e.request.text); !request.is_null())
        ex["request"] = std::move(request);
    }
    if (list.is_null()) list = bj::array{};
    list.as_array().emplace_back(sortedObject(std::move(ex)));
  }
  o["examples"] = std::move(list);
  return assistant::jsonResult(sortedObject(std::move(o)));
}

// Changes one group's status on behalf of the calling token and answers with the ID and the status
// that were sent.
AssistantApi::ToolOut AssistantApi::mcpSetErrorStatus(const mcp::CallContext& ctx,
                                                      const Args& args) {
  // TRY leaves the function with the error when write access is refused, so this has to stay ahead
  // of the store calls. The actor it gives is handed to the store along with the change.
  Actor by = TRY(assistant::writeAccess(ctx));
  const std::int64_t id = intArg(args, "group_id");
  // Reads the group just to learn whether the lookup works, so an unknown ID gets the lookup's own
  // error before a change is attempted.
  if (auto group = store_.GetErrorGroup(id); !group)
    return Fail(assistant::toolError(group.error()));
  const std::string status = textArg(args, "status");
  // The store takes a list of IDs, so the single one is passed as a span of length 1 over the
  // local variable, which lives until the call returns.
  if (auto changed = store_.SetErrorStatus(std::span<const std::int64_t>(&id, 1), status, by);
      !changed)
    return Fail(assistant::toolError(changed.error()));
  return assistant::jsonResult(sortedObject({{"group_id", id}, {"status", status}}));
}

}  // namespace tvn
