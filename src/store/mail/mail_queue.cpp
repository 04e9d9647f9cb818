// Queueing the tester's "done" and "reply" mails on the caller's transaction.
#include "store/mail/mail_queue.h"

#include <optional>
#include <string>

#include "base/utf8.h"
#include "store/codes.h"
#include "store/projects/project_settings.h"

namespace tvn {

Result<void> enqueueMail(store::Conn& c, std::string_view reportID, std::string_view kind,
                         std::int64_t noteID, std::int64_t now) {
  std::string email, lang, features;
  std::int64_t projectID = 0;
  bool optedOut = false;
  {
    auto row = c.queryRow(
        "SELECT r.email, r.lang, r.project_id, r.mail_optout, COALESCE(p.features, '') "
        "FROM reports r LEFT JOIN projects p ON p.id = r.project_id WHERE r.id = ?",
        reportID);
    if (!row) {
      if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(row.error());
    }
    row->scan(email, lang, projectID, optedOut, features);
  }
  if (email.empty() || optedOut || !ParseFeatures(features).tester_email) return {};

  // Opt-outs are stored ASCII-folded by the unsubscribe page; here the address
  // is folded in full, so the two checks can disagree on non-ASCII capitals and
  // the worker's check has the last word.
  {
    auto row = c.queryRow("SELECT COUNT(*) FROM mail_optouts WHERE project_id = ? AND email = ?",
                          projectID, utf8::lower(email));
    if (!row) return Fail(row.error());
    if (row->int64(0) > 0) return {};
  }
  if (kind == kMailDone) {
    auto row = c.queryRow(
        "SELECT COUNT(*) FROM mail_queue WHERE report_id = ? AND kind = 'done' "
        "AND status IN ('pending', 'sent')",
        reportID);
    if (!row) return Fail(row.error());
    if (row->int64(0) > 0) return {};
  }

  std::optional<std::int64_t> note;
  if (noteID > 0) note = noteID;
  TRY(c.exec(
      "INSERT INTO mail_queue (report_id, project_id, kind, note_id, to_addr, lang, next_at, "
      "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      reportID, projectID, kind, note, email, lang, now, now));
  return {};
}

}  // namespace tvn
