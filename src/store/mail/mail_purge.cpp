// Old entries of the mail log.
#include "store/mail/mail_ops.h"

namespace tvn {

Result<void> MailOps::PurgeMailLog(std::int64_t maxAgeSeconds) {
  const std::int64_t before = now() - maxAgeSeconds;
  return withConn([&](Conn& c) -> Result<void> {
    TRY(c.exec("DELETE FROM mail_queue WHERE status <> 'pending' AND created_at < ?", before));
    return {};
  });
}

}  // namespace tvn
