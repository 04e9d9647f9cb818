// The release routes of a project: summaries, one release in detail, the
// comparison of two, and release notes. Every route that names a release
// finds it in the project's summary list first.
#include <boost/describe.hpp>

#include "base/utf8.h"
#include "server/core/errors.h"
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/errors/codes.h"
#include "server/errors/errors_api.h"

namespace tvn {
using namespace server;

namespace {

// The first value of a release parameter; "~" and absence both name the
// empty release.
std::string releaseName(std::string v) { return v == "~" ? std::string() : v; }

struct ReleaseList {
  std::vector<ReleaseSummary> releases;
};
BOOST_DESCRIBE_STRUCT(ReleaseList, (), (releases))

struct DetailAnswer {
  ReleaseSummary release;
  std::vector<ReleaseGroup> groups;
  std::vector<Report> reports;
  std::int64_t reports_total = 0;
  std::vector<ReleaseTaskProblem> task_problems;
  // Also stays null when reading the maps fails, whereas a release without maps gives an empty
  // list.
  std::optional<std::vector<SourceMap>> sourcemaps;  // null for the empty release
};
BOOST_DESCRIBE_STRUCT(DetailAnswer, (),
                      (release, groups, reports, reports_total, task_problems, sourcemaps))

struct CompareAnswer {
  ReleaseSummary a;
  ReleaseSummary b;
  std::vector<ReleaseGroup> only_a;
  std::vector<ReleaseGroup> only_b;
  std::vector<ReleaseBoth> both;
};
BOOST_DESCRIBE_STRUCT(CompareAnswer, (), (a, b, only_a, only_b, both))

struct NoteBody {
  std::string name;
  std::string note;
};
BOOST_DESCRIBE_STRUCT(NoteBody, (), (name, note))

}  // namespace

// projectForTasks answers a refusal itself, here and in the other release routes, so a missing
// project just returns.
void ErrorsApi::listReleases(http::Response& w, const http::Request& r) {
  auto p = projects_.projectForTasks(w, r);
  if (!p) return;
  auto list = store_.Releases(p->id);
  if (!list) return storeErr(w, list.error());
  writeJSON(w, 200, ReleaseList{std::move(*list)});
}

// Collects the page from several separate store reads. A failure in any of them but the source
// maps ends the request with an error, and nothing is written until the answer is complete.
void ErrorsApi::releaseDetail(http::Response& w, const http::Request& r) {
  auto p = projects_.projectForTasks(w, r);
  if (!p) return;
  const std::string name = releaseName(r.query("name"));
  DetailAnswer answer;
  // Comes first so that an unknown release is refused before the other reads are made.
  auto summary = store_.Release(p->id, name);
  if (!summary) return storeErr(w, summary.error());
  answer.release = std::move(*summary);
  auto groups = store_.ReleaseGroups(p->id, name);
  if (!groups) return storeErr(w, groups.error());
  answer.groups = std::move(*groups);
  ReportFilter f;
  f.ProjectID = p->id;
  // The filter takes the empty release as "~", so the name is turned back: name=~ gives an empty
  // name above and "~" here, while 1.4 stays 1.4 in both.
  f.Release = name.empty() ? "~" : name;
  // Only the first 50 reports are sent; reports_total carries the count the store gives for the
  // filter.
  f.Limit = 50;
  f.Offset = 0;
  auto page = store_.FindReports(std::move(f));
  if (!page) return storeErr(w, page.error());
  answer.reports = std::move(page->reports);
  answer.reports_total = page->total;
  auto tasks = store_.ReleaseTaskProblems(p->id, name);
  if (!tasks) return storeErr(w, tasks.error());
  answer.task_problems = std::move(*tasks);
  // A failed read is no error for the route: the field stays null and the rest is still answered.
  if (!name.empty())
    if (auto maps = store_.sourcemaps("WHERE project_id = ? AND release = ? ORDER BY created_at "
                                      "DESC, id DESC",
                                      p->id, name))
      answer.sourcemaps = std::move(*maps);
  writeJSON(w, 200, answer);
}

// Compares the error groups of two releases of one project. Leaving out a or b names the empty
// release, and naming the same release twice is not refused.
void ErrorsApi::compareReleases(http::Response& w, const http::Request& r) {
  auto p = projects_.projectForTasks(w, r);
  if (!p) return;
  const std::string nameA = releaseName(r.query("a"));
  const std::string nameB = releaseName(r.query("b"));
  // One summary list serves both lookups: it is the costly read of the route.
  auto all = store_.Releases(p->id);
  if (!all) return storeErr(w, all.error());
  // Returns a copy, so a and b stay independent even when both name the same entry and can each be
  // moved into the answer.
  auto find = [&](const std::string& name) -> std::optional<ReleaseSummary> {
    for (const ReleaseSummary& s : *all)
      if (s.release == name) return s;
    return std::nullopt;
  };
  auto a = find(nameA);
  auto b = find(nameB);
  if (!a || !b) return storeErr(w, errs::notFound);
  auto groupsA = store_.ReleaseGroups(p->id, nameA);
  if (!groupsA) return storeErr(w, groupsA.error());
  auto groupsB = store_.ReleaseGroups(p->id, nameB);
  if (!groupsB) return storeErr(w, groupsB.error());
  // The user counts of both releases go in beside their groups. This has to run before the
  // summaries are moved into the answer below.
  ReleaseComparison c = compareReleaseGroups(*groupsA, a->users, *groupsB, b->users);
  writeJSON(w, 200,
            CompareAnswer{std::move(*a), std::move(*b), std::move(c.only_a), std::move(c.only_b),
                          std::move(c.both)});
}

void ErrorsApi::setReleaseNote(http::Response& w, const http::Request& r) {
  auto p = projects_.projectForTasks(w, r);
  if (!p) return;
  NoteBody body;
  if (!decode(w, r, body)) return;
  // Measured with utf8::length, not in bytes, so a note in a non-Latin script is not cut short by
  // its longer encoding. The check needs no store access and comes before the lookups.
  if (utf8::length(body.note) > kReleaseNoteMax)
    return writeError(w, 400, errs::releaseNoteTooLong);
  const std::string name = releaseName(body.name);
  // Looks the release up only to refuse an unknown name, so that no note is stored for it.
  if (auto found = store_.Release(p->id, name); !found) return storeErr(w, found.error());
  // The note is stored with the name of the caller who set it.
  if (auto set = store_.SetReleaseNote(p->id, name, body.note, actorOf(r).name); !set)
    return storeErr(w, set.error());
  // Success has no body; a client that wants the saved note reads the release again.
  w.writeHeader(204);
}

}  // namespace tvn
