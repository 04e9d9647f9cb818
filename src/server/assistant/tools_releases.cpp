// Releases for an assistant: the project's releases with their key figures,
// and one release with its error groups and reports.
#include "server/assistant/args.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/conventions.h"
#include "store/errors/release_records.h"
#include "store/inbox/filter.h"

namespace tvn {

namespace bj = boost::json;
using assistant::intArg;
using assistant::property;
using assistant::sortedObject;

namespace {

// One release's key figures; the summary's tester and group counts stay out.
bj::object releaseLine(const ReleaseSummary& s) {
  // An empty release name is shown as "~", the same sign get_release accepts, so a name from the
  // list can be passed back unchanged.
  bj::object o{{"name", s.release.empty() ? "~" : s.release},
               {"first_seen", assistant::utc(s.first_seen)},
               {"last_seen", assistant::utc(s.last_seen)},
               {"reports", s.reports},
               {"error_occurrences", s.errors},
               {"affected_users", s.users},
               {"new_error_groups", s.new_groups},
               {"regressions", s.regressions},
               {"source_maps", s.sourcemaps}};
  if (!s.note.empty()) o["note"] = s.note;
  // Sorting comes last because note may have been appended. mcpGetRelease adds further members to
  // this object and therefore sorts again.
  return sortedObject(std::move(o));
}

}  // namespace

mcp::Tool AssistantApi::listReleasesTool() {
  return {"list_releases",
          "",
          "List the releases of a project (newest first) with reports, error occurrences, "
          "affected users, new error groups, regressions and whether source maps exist.",
          assistant::objectSchema(
              bj::object{{"project_id", property("integer", "project ID")},
                         {"limit", property("integer", "max releases, default 30, max 200")}},
              {"limit"}),
          assistant::readAnnotations(),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpListReleases(ctx, args);
          }};
}

mcp::Tool AssistantApi::getReleaseTool() {
  return {"get_release",
          "",
          "Get one release: key figures, error groups in it (new and regressions marked) and its "
          "reports. Use name \"~\" for reports without a release.",
          assistant::objectSchema(
              bj::object{{"project_id", property("integer", "project ID")},
                         {"name", property("string", "release name; ~ = without release")}}),
          assistant::readAnnotations(),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpGetRelease(ctx, args);
          }};
}

// The project is looked up first, so a wrong ID ends with that error before releases are read.
AssistantApi::ToolOut AssistantApi::mcpListReleases(const mcp::CallContext&, const Args& args) {
  auto project = store_.GetProject(intArg(args, "project_id"));
  if (!project) return Fail(assistant::toolError(project.error()));
  auto list = store_.Releases(project->id);
  if (!list) return Fail(assistant::toolError(list.error()));
  // The arguments are the wanted number, the default 30 and the maximum 200. The cast to an
  // unsigned type relies on a result that is not negative, as a negative number would turn into a
  // huge limit.
  const auto limit =
      static_cast<std::size_t>(assistant::clampLimit(intArg(args, "limit"), 30, 200));
  bj::array releases;
  // Both bounds are needed, as the list may be shorter than the limit.
  for (std::size_t i = 0; i < list->size() && i < limit; ++i)
    releases.emplace_back(releaseLine((*list)[i]));
  // total counts the releases found, not the lines returned: with 250 releases and a limit of 30
  // the answer has 30 lines and total 250, which shows that more exist.
  return assistant::jsonResult(sortedObject(
      {{"total", static_cast<std::int64_t>(list->size())}, {"releases", std::move(releases)}}));
}

AssistantApi::ToolOut AssistantApi::mcpGetRelease(const mcp::CallContext&, const Args& args) {
  const std::int64_t projectID = intArg(args, "project_id");
  std::string name = assistant::textArg(args, "name");
  // Release and ReleaseGroups take the empty name for reports without a release, so the outside
  // sign "~" is translated once here. The report filter further down needs it back.
  if (name == "~") name.clear();
  auto summary = store_.Release(projectID, name);
  // Key figures and error groups are essential: if either query fails, the call fails. The report
  // search is treated more leniently.
  if (!summary) return Fail(assistant::toolError(summary.error()));
  bj::object o = releaseLine(*summary);

  auto groups = store_.ReleaseGroups(projectID, name);
  if (!groups) return Fail(assistant::toolError(groups.error()));
  // Stays null until the first group is found, so a release without groups answers "error_groups":
  // null and not an empty array.
  bj::value list = nullptr;
  for (const ReleaseGroup& g : *groups) {
    bj::object e{{"id", g.id},
                 {"title", g.title},
                 {"status", g.status},
                 {"in_release", g.in_release},
                 {"total", g.count}};
    // new and regression appear only when they apply; a missing member means no.
    if (g.is_new) e["new"] = true;
    if (g.regressed) e["regression"] = true;
    if (list.is_null()) list = bj::array{};
    list.as_array().emplace_back(sortedObject(std::move(e)));
  }
  o["error_groups"] = std::move(list);

  ReportFilter f;
  f.ProjectID = projectID;
  // The filter must get "~" and not the empty name. An empty Release is what mcpSearchReports
  // passes when no release is given, so it would not narrow the search to reports without one.
  f.Release = name.empty() ? "~" : name;
  f.Limit = 30;
  // Without the reports the rest still helps, so a failing search only
  // leaves them out.
  if (auto page = store_.FindReports(f)) {
    // As with the groups, null stands for no reports found. If the search fails, reports and
    // reports_total are both missing, so the two cases can be told apart.
    bj::value reports = nullptr;
    for (const Report& r : page->reports) {
      if (reports.is_null()) reports = bj::array{};
      reports.as_array().emplace_back(
          sortedObject({{"id", r.id},
                        {"kind", r.kind},
                        {"status", r.ticket_id ? "ticket:" + r.ticket_column : r.status},
                        {"comment", assistant::cutText(r.comment, 150)}}));
    }
    o["reports"] = std::move(reports);
    // Counts the matches beyond the 30 requested as well, so the reader can see that the list is
    // cut.
    o["reports_total"] = page->total;
  }
  return assistant::jsonResult(sortedObject(std::move(o)));
}

}  // namespace tvn
