/*
 * Reads one "Affects me too" entry with what a mail to it needs, and records its opt-out. Both
 * functions find the entry by id and run on a connection lent by the store; an opt-out written by
 * the second shows up as opted_out in the first.
 */
#include "store/mail/affected_mail.h"

#include "store/codes.h"
#include "store/db.h"

namespace tvn {

Result<AffectedMail> getAffectedMail(StoreCore& store, std::int64_t id) {
  return store.withConn([&](store::Conn& c) -> Result<AffectedMail> {
    // The inner join makes an entry without its ticket read as not found, while a missing project
    // only empties the name.
    auto row = c.queryRow(
        "SELECT a.id, a.ticket_id, a.project_id, COALESCE(p.name, ''), t.public_title, a.email, "
        "a.lang, a.mail_optout OR EXISTS (SELECT 1 FROM mail_optouts o "
        "WHERE o.project_id = a.project_id AND o.email = lower(a.email)) "
        "FROM ticket_affected a JOIN tickets t ON t.id = a.ticket_id "
        "LEFT JOIN projects p ON p.id = a.project_id WHERE a.id = ?",
        id);
    if (!row) {
      if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
      return Fail(row.error());
    }
    AffectedMail m;
    m.id = row->int64(0);
    m.ticket_id = row->int64(1);
    m.project_id = row->int64(2);
    m.project_name = row->text(3);
    m.title = row->text(4);
    m.email = row->text(5);
    m.lang = row->text(6);
    m.opted_out = row->int64(7) != 0;
    return m;
  });
}

Result<void> optOutAffected(StoreCore& store, std::int64_t id, bool all) {
  const std::int64_t at = store.now();
  return store.withConn([&](store::Conn& c) -> Result<void> {
    const auto changed = TRY(c.exec("UPDATE ticket_affected SET mail_optout = 1 WHERE id = ?", id));
    if (changed.rowsAffected == 0) return Fail(errs::notFound);
    if (!all) return {};
    // Stored lowercased because the lookup above compares with lower(). A repeated opt-out is
    // ignored, and an empty address adds no row.
    TRY(c.exec(
        "INSERT OR IGNORE INTO mail_optouts (project_id, email, created_at) "
        "SELECT project_id, lower(email), ? FROM ticket_affected WHERE id = ? AND email <> ''",
        at, id));
    return {};
  });
}

}  // namespace tvn
