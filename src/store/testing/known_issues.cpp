// Known issues in the store: the widget's list and the "Affects me too"
// entries (their mails, queued when the ticket is done, are store/mail's).
#include "base/utf8.h"
#include "store/codes.h"
#include "store/inbox/known_paths.h"
#include "store/projects/project_settings.h"
#include "store/testing/codes.h"
#include "store/testing/known_issue_ops.h"
#include "store/text_list.h"

namespace tvn {

namespace {

constexpr std::size_t kListMax = 50;
constexpr std::size_t kKnownCommentMax = 1000;

// Applies the same conditions as the list query in KnownIssues, so testers can only mark or unmark
// what they could be shown. A ticket that is hidden, done or of another project gives the same
// notFound as one that doesn't exist.
Result<void> knownVisible(store::Conn& c, std::int64_t projectID, std::int64_t ticketID) {
  auto row =
      TRY(c.queryRow("SELECT COUNT(*) FROM tickets WHERE id = ? AND project_id = ? AND public = 1 "
                     "AND col != 'done' AND public_title != ''",
                     ticketID, projectID));
  if (row.int64(0) == 0) return Fail(errs::notFound);
  return {};
}

// COUNT yields a row even for a ticket without entries, so none reads as 0 and not as a missing
// row.
Result<std::int64_t> affectedCount(store::Conn& c, std::int64_t ticketID) {
  auto row = TRY(c.queryRow("SELECT COUNT(*) FROM ticket_affected WHERE ticket_id = ?", ticketID));
  return row.int64(0);
}

}  // namespace

Result<std::vector<KnownIssue>> KnownIssueOps::KnownIssues(std::int64_t projectID,
                                                           std::string_view page,
                                                           std::string_view ref) {
  return withConn([&](Conn& c) -> Result<std::vector<KnownIssue>> {
    // The join finds this tester's own entry. The upsert in AddAffected keeps one entry per ticket
    // and tester, so the join can't list a ticket twice. ref is bound first because its
    // placeholder stands in the join, ahead of the project's.
    store::Stmt rows = TRY(c.query(
        "SELECT t.id, t.public_title, t.public_description, t.col, t.public_paths, "
        "(SELECT COUNT(*) FROM ticket_affected a WHERE a.ticket_id = t.id) AS n, "
        "m.id IS NOT NULL, COALESCE(m.comment, '') "
        "FROM tickets t LEFT JOIN ticket_affected m ON m.ticket_id = t.id AND m.tester_ref = ? "
        "WHERE t.project_id = ? AND t.public = 1 AND t.col != 'done' AND t.public_title != '' "
        "ORDER BY n DESC, t.updated_at DESC, t.id DESC",
        ref, projectID));
    std::vector<KnownIssue> out;
    // The cap counts issues that match the page, which SQL can't decide here. With LIMIT 50 in the
    // query, a page matched only by the 51st ticket would get an empty list.
    while (out.size() < kListMax && TRY(rows.next())) {
      KnownIssue k;
      std::string paths;
      rows.scan(k.id, k.title, k.description, k.status, paths, k.count, k.mine, k.comment);
      if (PathMatches(store::readTextList(paths), page)) out.push_back(std::move(k));
    }
    return out;
  });
}

// Marking again replaces the comment, even with an empty one, and the language. A name or email is
// replaced only by a non-empty value, and the identify id and creation time stay those of the
// first mark.
Result<std::int64_t> KnownIssueOps::AddAffected(std::int64_t projectID, std::int64_t ticketID,
                                                const TesterInfo& tester, std::string_view comment,
                                                std::string_view lang) {
  const std::string_view text = utf8::trimSpace(comment);
  const std::string email = utf8::lower(tester.email);
  const std::int64_t at = now();
  return withConn([&](Conn& c) -> Result<std::int64_t> {
    TRY(knownVisible(c, projectID, ticketID));
    // Checked after visibility, so a long comment on a hidden ticket still answers notFound. The
    // length is that of the trimmed text: 1000 passes, 1001 fails.
    if (utf8::length(text) > kKnownCommentMax) return Fail(errs::knownCommentTooLong);
    // One upsert on (ticket, tester): two marks never make two entries.
    TRY(c.exec(
        "INSERT INTO ticket_affected (ticket_id, project_id, tester_ref, identify_id, name, "
        "email, comment, lang, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (ticket_id, tester_ref) DO UPDATE SET comment = excluded.comment, "
        "name = CASE WHEN excluded.name != '' THEN excluded.name ELSE ticket_affected.name END, "
        "email = CASE WHEN excluded.email != '' THEN excluded.email "
        "ELSE ticket_affected.email END, lang = excluded.lang",
        ticketID, projectID, tester.ref, tester.identify_id, tester.name, email, text, lang, at));
    return affectedCount(c, ticketID);
  });
}

Result<std::int64_t> KnownIssueOps::RemoveAffected(std::int64_t projectID, std::int64_t ticketID,
                                                   std::string_view ref) {
  return withConn([&](Conn& c) -> Result<std::int64_t> {
    // Once the ticket is done or no longer public this fails, and the tester's entry stays.
    TRY(knownVisible(c, projectID, ticketID));
    TRY(c.exec("DELETE FROM ticket_affected WHERE ticket_id = ? AND tester_ref = ?", ticketID,
               ref));
    return affectedCount(c, ticketID);
  });
}

}  // namespace tvn
