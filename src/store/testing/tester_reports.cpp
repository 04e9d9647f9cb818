// A tester's own reports with the team's replies, and their screenshots.
#include <algorithm>

#include "base/utf8.h"
#include "store/codes.h"
#include "store/testing/task_ops.h"

namespace tvn {

namespace {

// Measured by utf8::length, so the cut falls between characters, never inside a multi-byte one.
constexpr std::size_t kCommentShown = 1000;

}  // namespace

Result<std::vector<TesterReport>> TaskOps::TesterReports(std::int64_t projectID,
                                                         std::string_view ref, std::int64_t limit) {
  // Reports without a tester hold an empty reference, so an empty one here would match all of
  // those instead of nobody's.
  if (ref.empty()) return std::vector<TesterReport>{};
  return withConn([&](Conn& c) -> Result<std::vector<TesterReport>> {
    std::vector<TesterReport> out;
    {
      // Read to the end and closed before the replies are asked for: the one
      // connection serves one query at a time.
      store::Stmt rows = TRY(c.query(
          "SELECT id, kind, comment, page_url, screenshot != '', tester_status, created_at, "
          "tester_updated_at FROM reports WHERE project_id = ? AND tester_ref = ? "
          "ORDER BY created_at DESC, rowid DESC LIMIT ?",
          projectID, ref, limit));
      while (TRY(rows.next())) {
        TesterReport t;
        rows.scan(t.id, t.kind, t.comment, t.page_url, t.has_screenshot, t.status, t.created_at,
                  t.updated_at);
        // A comment of 1000 stays whole; one of 1001 becomes its first 1000 plus the ellipsis,
        // which comes on top of the limit.
        if (utf8::length(t.comment) > kCommentShown)
          t.comment = std::string(utf8::prefix(t.comment, kCommentShown)) + "…";
        out.push_back(std::move(t));
      }
    }
    // One query per report, so the caller's limit also bounds the number of queries. Replies come
    // oldest first, unlike the reports.
    for (TesterReport& t : out) {
      store::Stmt rows =
          TRY(c.query("SELECT text, created_at, updated_at FROM report_notes "
                      "WHERE report_id = ? AND kind = 'reply' ORDER BY created_at, id",
                      t.id));
      while (TRY(rows.next())) {
        TesterReply reply;
        rows.scan(reply.text, reply.created_at, reply.updated_at);
        // The report counts as changed when a reply was written or edited. With 100 on the report
        // and a reply created at 120 and never edited (0), the result is 120.
        t.updated_at = std::max({t.updated_at, reply.created_at, reply.updated_at});
        t.replies.push_back(std::move(reply));
      }
    }
    return out;
  });
}

// Id, project and reference must all match, so another tester's report gets the same notFound as
// one that does not exist.
Result<std::string> TaskOps::TesterScreenshot(std::int64_t projectID, std::string_view ref,
                                              std::string_view reportID) {
  if (ref.empty()) return Fail(errs::notFound);
  return withConn([&](Conn& c) -> Result<std::string> {
    auto row = c.queryRow(
        "SELECT screenshot FROM reports WHERE id = ? AND project_id = ? AND tester_ref = ?",
        reportID, projectID, ref);
    if (!row) {
      if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(row.error());
    }
    std::string name = row->text(0);
    // An empty name means the report has no screenshot; passing it on would look like a stored
    // file to the caller.
    if (name.empty()) return Fail(errs::notFound);
    return name;
  });
}

}  // namespace tvn
