// Reading the mail queue: due entries for the worker, the delivery log, one entry.
#include <string>

#include "store/codes.h"
#include "store/mail/mail_ops.h"

namespace tvn {

namespace {

// The column order is a contract with scanMail. COALESCE turns NULLs into the "" or 0 that MailJob
// uses for absent values, and the left join keeps entries whose project is gone. The trailing
// space lets a condition follow directly.
constexpr std::string_view kMailColumns =
    "SELECT q.id, COALESCE(q.report_id, ''), COALESCE(q.project_id, 0), COALESCE(p.name, ''), "
    "q.kind, COALESCE(q.note_id, 0), q.to_addr, q.lang, q.status, q.attempts, q.next_at, "
    "q.last_error, q.created_at, q.sent_at, COALESCE(q.affected_id, 0), "
    "COALESCE((SELECT a.ticket_id FROM ticket_affected a WHERE a.id = q.affected_id), 0) "
    "FROM mail_queue q LEFT JOIN projects p ON p.id = q.project_id ";

// Fills the members by position, in the SELECT's order rather than the struct's; a new column has
// to go into both at the same place.
MailJob scanMail(const store::Stmt& row) {
  MailJob j;
  row.scan(j.id, j.report_id, j.project_id, j.project_name, j.kind, j.note_id, j.to, j.lang,
           j.status, j.attempts, j.next_at, j.last_error, j.created_at, j.sent_at, j.affected_id,
           j.ticket_id);
  return j;
}

// The listing query with the caller's condition, order and limit appended.
template <typename... Args>
Result<std::vector<MailJob>> mails(store::Conn& c, std::string_view tail, const Args&... args) {
  // Only the tail's text is joined to the SQL; the values are passed separately for its
  // placeholders, in order.
  store::Stmt rows = TRY(c.query(std::string(kMailColumns) + std::string(tail), args...));
  std::vector<MailJob> out;
  while (TRY(rows.next())) out.push_back(scanMail(rows));
  return out;
}

}  // namespace

// The bound is inclusive: an entry with next_at 100 is due at 100, not at 99. Reading changes no
// status, so an entry is returned again until its outcome is recorded.
Result<std::vector<MailJob>> MailOps::DueMails(std::int64_t n) {
  const std::int64_t at = now();
  return withConn([&](Conn& c) {
    return mails(
        c, "WHERE q.status = 'pending' AND q.next_at <= ? ORDER BY q.next_at, q.id LIMIT ?", at, n);
  });
}

Result<std::vector<MailJob>> MailOps::MailLog(std::int64_t n) {
  return withReader([&](Conn& c) { return mails(c, "ORDER BY q.id DESC LIMIT ?", n); });
}

Result<MailJob> MailOps::GetMail(std::int64_t id) {
  return withReader([&](Conn& c) -> Result<MailJob> {
    std::vector<MailJob> found = TRY(mails(c, "WHERE q.id = ?", id));
    // An empty result is no error to mails(), so absence is turned into one here.
    if (found.empty()) return Fail(errs::notFound);
    return std::move(found.front());
  });
}

}  // namespace tvn
