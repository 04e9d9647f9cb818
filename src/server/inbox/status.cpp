// Status changes and deletions of reports, one by one and in bulk, and the
// deletion log. Files are removed only after the deletion has committed.
#include <charconv>

#include "server/core/errors.h"
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/inbox/codes.h"
#include "server/inbox/inbox_api.h"
#include "store/reports/reports.h"

namespace tvn {
using namespace server;

namespace {

// Optional, so that a body without a status can be told from one with an empty status, which does
// go to the store.
struct StatusPatchBody {
  std::optional<std::string> status;
};
BOOST_DESCRIBE_STRUCT(StatusPatchBody, (), (status))

struct BulkBody {
  std::vector<std::string> ids;
  std::string action;
  std::string status;
};
BOOST_DESCRIBE_STRUCT(BulkBody, (), (ids, action, status))

struct BulkAnswer {
  std::int64_t changed = 0;
};
BOOST_DESCRIBE_STRUCT(BulkAnswer, (), (changed))

}  // namespace

// Without a status in the body nothing is changed and the report is answered as it stands.
void InboxApi::patchReport(http::Response& w, const http::Request& r) {
  auto rep = reportFromPath(w, r);
  if (!rep) return;
  StatusPatchBody body;
  if (!decode(w, r, body)) return;
  if (body.status) {
    const std::string id = rep->id;
    // The store takes a list of ids; the braces make a one-element view of the local string, which
    // has to outlive the call.
    auto changed = store_.SetReportStatus({&id, 1}, *body.status, actorOf(r));
    if (!changed) return storeErr(w, changed.error());
  }
  // Read again because rep still holds the state from before the change.
  auto now = store_.GetReport(rep->id);
  if (!now) return storeErr(w, now.error());
  writeJSON(w, 200, *now);
}

void InboxApi::bulkReports(http::Response& w, const http::Request& r) {
  BulkBody body;
  if (!decode(w, r, body)) return;
  if (body.ids.empty() || body.ids.size() > static_cast<std::size_t>(errs::kBulkMax))
    return writeError(w, 400, errs::bulkCount);
  // Every id is checked before anything is changed, so a single malformed one refuses the whole
  // batch.
  for (const std::string& id : body.ids)
    if (!validReportID(id)) return writeError(w, 400, errs::bulkBadID);
  BulkAnswer answer;
  if (body.action == "delete") {
    auto deleted = store_.DeleteReports(body.ids, "manual", actorOf(r).name);
    if (!deleted) return storeErr(w, deleted.error());
    // Works from the list the store returned, not from the ids sent, so files go only for reports
    // it says were deleted. With three ids sent and two returned, changed is 2.
    core_.removeReportFiles(*deleted);
    answer.changed = static_cast<std::int64_t>(deleted->size());
  } else if (body.action == "status") {
    auto changed = store_.SetReportStatus(body.ids, body.status, actorOf(r));
    if (!changed) return storeErr(w, changed.error());
    answer.changed = *changed;
  } else {
    return writeError(w, 400, errs::bulkAction);
  }
  writeJSON(w, 200, answer);
}

void InboxApi::deleteReport(http::Response& w, const http::Request& r) {
  const std::string id(r.pathValue("rid"));
  if (!validReportID(id)) return storeErr(w, errs::notFound);
  auto deleted = store_.DeleteReports({&id, 1}, "manual", actorOf(r).name);
  if (!deleted) return storeErr(w, deleted.error());
  // A well-formed id that deleted nothing is answered as 404, before any file is touched.
  if (deleted->empty()) return storeErr(w, errs::notFound);
  core_.removeReportFiles(*deleted);
  w.writeHeader(204);
}

void InboxApi::listDeletions(http::Response& w, const http::Request& r) {
  // Anything but a positive number lists every project.
  std::int64_t project = 0;
  const std::string v = r.query("project");
  // The end pointer matters as much as the error code: "12abc" parses as 12 without an error but
  // stops at the "a", so project goes back to 0. An empty value fails with an error and ends at 0
  // as well.
  if (auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), project);
      ec != std::errc() || end != v.data() + v.size())
    project = 0;
  auto list = store_.ListDeletions(project, 0);
  if (!list) return storeErr(w, list.error());
  writeJSON(w, 200, *list);
}

}  // namespace tvn
