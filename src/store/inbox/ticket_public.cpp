// The known-issue side of ticket changes, inside the transactions of
// UpdateTicket and moveTx: the fields shown to testers and the mails of a
// ticket that reaches "done".
#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>

#include "base/utf8.h"
#include "store/inbox/codes.h"
#include "store/inbox/known_paths.h"
#include "store/inbox/ticket_ops.h"
#include "store/mail/known_done.h"

namespace tvn {

namespace {

// Both limits are compared with utf8::length, not with bytes, and are repeated in the matching
// errors' text and "max".
constexpr std::size_t kPublicTitleMax = 200;
constexpr std::size_t kPublicDescriptionMax = 2000;

std::string pathsJSON(const std::vector<std::string>& paths) {
  boost::json::array a;
  for (const std::string& p : paths) a.emplace_back(p);
  return boost::json::serialize(a);
}

}  // namespace

// Fields absent from the patch keep the old ticket's values, and the checks run on the merged
// result. Clearing the title of a public ticket therefore fails, but clearing it while switching
// public off passes.
Result<void> TicketOps::patchPublic(Conn& c, const Ticket& old, const Actor& by,
                                    const TicketPatch& p) {
  const bool flag = p.Public.value_or(old.public_);
  const std::string title =
      p.PublicTitle ? std::string(utf8::trimSpace(*p.PublicTitle)) : old.public_title;
  const std::string description = p.PublicDescription
                                      ? std::string(utf8::trimSpace(*p.PublicDescription))
                                      : old.public_description;
  std::vector<std::string> paths = old.public_paths;
  if (p.PublicPaths) paths = TRY(NormalizePaths(*p.PublicPaths));
  // The length limit holds for hidden tickets too; only the empty title depends on the flag.
  if (utf8::length(title) > kPublicTitleMax || (flag && title.empty()))
    return Fail(errs::ticketPublicTitleRequired);
  if (utf8::length(description) > kPublicDescriptionMax)
    return Fail(errs::ticketPublicDescriptionTooLong);
  // Writes all four fields and stamps updated_at even when nothing differs.
  TRY(
      c.exec("UPDATE tickets SET public = ?, public_title = ?, public_description = ?, "
             "public_paths = ?, updated_at = ? WHERE id = ?",
             std::int64_t{flag ? 1 : 0}, title, description, pathsJSON(paths), now(), old.id));
  // Only a switch of the flag enters the history; edits to title, description or paths leave no
  // entry.
  if (flag != old.public_) TRY(event(c, old.id, "public", by, "", flag ? "on" : "off"));
  return {};
}

Result<void> TicketOps::enqueueAffectedMails(Conn& c, std::int64_t ticketID) {
  // The tvn:: prefix is needed: inside the class the bare name finds this member, which hides the
  // free function.
  return tvn::enqueueAffectedMails(c, ticketID, now());
}

}  // namespace tvn
