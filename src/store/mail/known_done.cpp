#include "store/mail/known_done.h"

#include <string>

#include "store/codes.h"
#include "store/projects/project_settings.h"

namespace tvn {

Result<void> enqueueAffectedMails(store::Conn& c, std::int64_t ticketID, std::int64_t now) {
  std::string features;
  {
    auto row = c.queryRow(
        "SELECT COALESCE(p.features, '') FROM tickets t LEFT JOIN projects p "
        "ON p.id = t.project_id WHERE t.id = ?",
        ticketID);
    if (!row) {
      if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(row.error());
    }
    features = row->text(0);
  }
  // Decoded like every other read of the switches: a damaged value reads as
  // off and cannot make the move fail.
  if (!ParseFeatures(features).tester_email) return {};

  // One row per address, for its first entry. The address must have reached
  // the team from this very tester on a report; one on a report linked to the
  // ticket gets that report's own mail instead.
  TRY(c.exec(
      "INSERT INTO mail_queue (project_id, kind, affected_id, to_addr, lang, next_at, created_at) "
      "SELECT a.project_id, 'known_done', MIN(a.id), ulower(a.email), a.lang, ?, ? "
      "FROM ticket_affected a WHERE a.ticket_id = ? AND a.email != '' AND a.mail_optout = 0 "
      "AND EXISTS (SELECT 1 FROM reports r WHERE r.project_id = a.project_id "
      "  AND r.tester_ref != '' AND r.tester_ref = a.tester_ref "
      "  AND ulower(r.email) = ulower(a.email)) "
      "AND NOT EXISTS (SELECT 1 FROM mail_optouts o WHERE o.project_id = a.project_id "
      "  AND o.email = ulower(a.email)) "
      "AND NOT EXISTS (SELECT 1 FROM reports r WHERE r.ticket_id = a.ticket_id "
      "  AND ulower(r.email) = ulower(a.email)) "
      "AND NOT EXISTS (SELECT 1 FROM mail_queue q JOIN ticket_affected b ON b.id = q.affected_id "
      "  WHERE b.ticket_id = a.ticket_id AND q.to_addr = ulower(a.email) "
      "  AND q.status IN ('pending', 'sent')) "
      "GROUP BY ulower(a.email)",
      now, now, ticketID));
  return {};
}

}  // namespace tvn
