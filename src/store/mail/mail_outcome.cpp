// Recording the outcome of a delivery attempt, and putting an entry back.
#include <string>

#include "store/codes.h"
#include "store/mail/mail_ops.h"

namespace tvn {

namespace {

constexpr std::size_t kMaxErrorBytes = 500;

// The first 500 bytes, ending before a code point that would be cut.
std::string_view clipError(std::string_view text) {
  if (text.size() <= kMaxErrorBytes) return text;
  std::size_t end = kMaxErrorBytes;
  // Back off over continuation bytes to the lead byte of the cut sequence.
  std::size_t lead = end;
  while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  if (lead < end && end - lead <= 3) end = lead;
  return text.substr(0, end);
}

}  // namespace

Result<void> MailOps::MailDone(std::int64_t id, bool skipped) {
  const std::int64_t at = now();
  return withConn([&](Conn& c) -> Result<void> {
    TRY(
        c.exec("UPDATE mail_queue SET status = ?, sent_at = ?, attempts = attempts + 1, "
               "last_error = '' WHERE id = ?",
               skipped ? "skipped" : "sent", at, id));
    return {};
  });
}

Result<void> MailOps::MailFailed(std::int64_t id, std::string_view text,
                                 std::int64_t delaySeconds) {
  const std::int64_t at = now();
  const std::string_view clipped = clipError(text);
  return withConn([&](Conn& c) -> Result<void> {
    if (delaySeconds < 0) {
      TRY(
          c.exec("UPDATE mail_queue SET status = 'failed', attempts = attempts + 1, last_error = ? "
                 "WHERE id = ?",
                 clipped, id));
    } else {
      TRY(
          c.exec("UPDATE mail_queue SET attempts = attempts + 1, last_error = ?, next_at = ? "
                 "WHERE id = ?",
                 clipped, at + delaySeconds, id));
    }
    return {};
  });
}

Result<void> MailOps::RetryMail(std::int64_t id) {
  const std::int64_t at = now();
  return withConn([&](Conn& c) -> Result<void> {
    const store::ExecResult res =
        TRY(c.exec("UPDATE mail_queue SET status = 'pending', next_at = ?, attempts = 0 "
                   "WHERE id = ? AND status IN ('failed', 'skipped')",
                   at, id));
    if (res.rowsAffected == 0) return Fail(errs::notFound);
    return {};
  });
}

}  // namespace tvn
