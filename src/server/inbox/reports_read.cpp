// The read routes of the inbox: the filtered list with its neighbours and
// counts, one report, and a project's newest reports.
#include "server/core/errors.h"
#include "server/core/respond.h"
#include "server/inbox/filter_query.h"
#include "server/inbox/inbox_api.h"
#include "store/reports/reports.h"

namespace tvn {
using namespace server;

namespace {

// The trailing underscore is there because new is a C++ keyword and can't name a member.
struct NewCountAnswer {
  std::int64_t new_ = 0;
};
BOOST_DESCRIBE_STRUCT(NewCountAnswer, (), (new_))

constexpr std::int64_t kProjectListSize = 50;

}  // namespace

// Handlers that need the whole report start here and return at once on nullopt, since a second
// answer must not be written.
std::optional<Report> InboxApi::reportFromPath(http::Response& w, const http::Request& r) {
  const std::string_view id = r.pathValue("rid");
  // A malformed id gets the same 404 as an unknown one.
  if (!validReportID(id)) {
    storeErr(w, errs::notFound);
    return std::nullopt;
  }
  auto rep = store_.GetReport(id);
  if (!rep) {
    storeErr(w, rep.error());
    return std::nullopt;
  }
  return std::move(*rep);
}

void InboxApi::findReports(http::Response& w, const http::Request& r) {
  auto f = parseReportFilter(r);
  if (!f) return writeError(w, 400, f.error());
  auto page = store_.FindReports(*f);
  if (!page) return storeErr(w, page.error());
  writeJSON(w, 200, *page);
}

void InboxApi::reportCounts(http::Response& w, const http::Request&) {
  auto n = store_.NewCount();
  if (!n) return storeErr(w, n.error());
  writeJSON(w, 200, NewCountAnswer{*n});
}

void InboxApi::reportNeighbors(http::Response& w, const http::Request& r) {
  // Reads the same parameters as findReports, so a client that repeats the list's query gets
  // neighbours under the same filter.
  auto f = parseReportFilter(r);
  if (!f) return writeError(w, 400, f.error());
  auto n = store_.Neighbors(*f, r.pathValue("rid"));
  if (!n) return storeErr(w, n.error());
  writeJSON(w, 200, *n);
}

void InboxApi::getReport(http::Response& w, const http::Request& r) {
  auto rep = reportFromPath(w, r);
  if (!rep) return;
  auto resolved = core_.symbols().resolveReport(*rep);
  // Without resolved stacks the report goes out as it is, with no "resolved" member at all.
  if (!resolved) return writeJSON(w, 200, *rep);
  // The report's members, then the resolved stacks as one more member.
  std::string body = json::write(*rep);
  // Drops the closing brace so that one more member can follow: {"id":"a"} becomes
  // {"id":"a","resolved":...} and a newline. This needs json::write to end exactly at the brace
  // and the report to have at least one member, or the comma would be misplaced.
  body.pop_back();
  body += ",\"resolved\":";
  body += json::write(*resolved);
  body += "}\n";
  writeJSONText(w, 200, body);
}

void InboxApi::listReports(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "id");
  if (!id) return;
  // Looked up only for its error: an unknown project must not look like one with no reports.
  if (auto p = store_.GetProject(*id); !p) return storeErr(w, p.error());
  ReportFilter f;
  f.ProjectID = *id;
  f.Limit = kProjectListSize;
  auto page = store_.FindReports(f);
  if (!page) return storeErr(w, page.error());
  // Only the array of reports is sent here, while findReports answers with the whole page object.
  writeJSON(w, 200, page->reports);
}

}  // namespace tvn
