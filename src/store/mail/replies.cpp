// Team replies to a report's tester: a "reply" note with its mail.
#include <optional>

#include "store/codes.h"
#include "store/mail/mail_ops.h"
#include "store/mail/mail_queue.h"

namespace tvn {

Result<std::int64_t> MailOps::AddReply(std::string_view reportID, std::string_view text,
                                       const Actor& by) {
  std::optional<std::int64_t> user;
  if (by.userID > 0) user = by.userID;
  Tx tx = TRY(begin());
  const std::int64_t at = now();
  auto ins = tx.conn().exec(
      "INSERT INTO report_notes (report_id, kind, user_id, author, text, created_at) "
      "VALUES (?, 'reply', ?, ?, ?, ?)",
      reportID, user, by.name, text, at);
  if (!ins) {
    if (store::isForeignKeyViolation(ins.error())) return Fail(errs::notFound);
    return Fail(ins.error());
  }
  TRY(tx.conn().exec("UPDATE reports SET tester_updated_at = ? WHERE id = ?", at, reportID));
  // The reply and its mail commit together or not at all.
  TRY(enqueueMail(tx.conn(), reportID, kMailReply, ins->lastInsertId, at));
  TRY(tx.commit());
  return ins->lastInsertId;
}

}  // namespace tvn
