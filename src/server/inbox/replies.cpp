// Team replies to a report's tester: stored among the report's notes and
// mailed to the tester.
#include "base/utf8.h"
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/inbox/codes.h"
#include "server/inbox/inbox_api.h"

namespace tvn {
using namespace server;

void InboxApi::addReply(http::Response& w, const http::Request& r) {
  auto rep = reportFromPath(w, r);
  if (!rep) return;
  auto text = noteText(w, r);
  if (!text) return;
  // A reply goes out by mail and keeps the mail's shorter limit.
  if (utf8::length(*text) > static_cast<std::size_t>(errs::kReplyMaxChars))
    return writeError(w, 400, errs::replyTooLong);
  auto id = store_.AddReply(rep->id, *text, actorOf(r));
  if (!id) return storeErr(w, id.error());
  // The reply is stored; a failed read-back is still answered as a failure.
  auto note = store_.GetNote(*id);
  if (!note) return storeErr(w, note.error());
  writeJSON(w, 201, *note);
}

}  // namespace tvn
