// Whether a queued mail is still wanted at sending time, and opt-outs.
#include "store/codes.h"
#include "store/mail/mail_ops.h"
#include "store/mail/mail_queue.h"

namespace tvn {

bool MailOps::MailStillDue(const MailJob& job) {
  // Any doubt reads "not due": better a skipped mail than one whose reason is gone.
  if (job.kind == kMailDone) {
    auto due = withConn([&](Conn& c) -> Result<bool> {
      auto row = c.queryRow("SELECT tester_status FROM reports WHERE id = ?", job.report_id);
      if (!row) return Fail(row.error());
      return row->text(0) == "done";
    });
    return due.value_or(false);
  }
  if (job.kind == kMailKnownDone) {
    auto due = withConn([&](Conn& c) -> Result<bool> {
      auto row = c.queryRow(
          "SELECT t.col FROM ticket_affected a JOIN tickets t ON t.id = a.ticket_id "
          "WHERE a.id = ?",
          job.affected_id);
      if (!row) return Fail(row.error());
      return row->text(0) == "done";
    });
    return due.value_or(false);
  }
  return true;
}

Result<bool> MailOps::MailOptedOut(std::string_view reportID) {
  return withConn([&](Conn& c) -> Result<bool> {
    // lower() folds ASCII only, as the opt-outs were stored.
    auto row = c.queryRow(
        "SELECT r.mail_optout OR EXISTS (SELECT 1 FROM mail_optouts o "
        "WHERE o.project_id = r.project_id AND o.email = lower(r.email)) "
        "FROM reports r WHERE r.id = ?",
        reportID);
    if (!row) {
      if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(row.error());
    }
    return row->int64(0) != 0;
  });
}

Result<void> MailOps::OptOutReport(std::string_view reportID, bool all) {
  const std::int64_t at = now();
  return withConn([&](Conn& c) -> Result<void> {
    TRY(c.exec("UPDATE reports SET mail_optout = 1 WHERE id = ?", reportID));
    if (!all) return {};
    TRY(
        c.exec("INSERT OR IGNORE INTO mail_optouts (project_id, email, created_at) "
               "SELECT project_id, lower(email), ? FROM reports WHERE id = ? AND email <> ''",
               at, reportID));
    return {};
  });
}

}  // namespace tvn
