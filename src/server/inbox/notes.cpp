// The notes routes: a report's time line, and notes added, changed and
// deleted by signed-in users under the owner rule.
#include "base/utf8.h"
#include "server/core/principal.h"
#include "server/core/respond.h"
#include "server/inbox/codes.h"
#include "server/inbox/inbox_api.h"
#include "store/inbox/input_checks.h"

namespace tvn {
using namespace server;

namespace {

struct NoteBody {
  std::string text;
};
BOOST_DESCRIBE_STRUCT(NoteBody, (), (text))

}  // namespace

// Both failures, an unreadable body and a text the check refuses, have been answered when this
// returns nullopt, so callers just return. Replies and ticket comments take their text through
// here too and so share these rules.
std::optional<std::string> InboxApi::noteText(http::Response& w, const http::Request& r) {
  NoteBody body;
  if (!decode(w, r, body)) return std::nullopt;
  auto text = checkNoteText(body.text);
  if (!text) {
    writeError(w, 400, text.error());
    return std::nullopt;
  }
  // The checked text is returned, not body.text, so callers store the trimmed form.
  return std::move(*text);
}

void InboxApi::listNotes(http::Response& w, const http::Request& r) {
  auto rep = reportFromPath(w, r);
  if (!rep) return;
  auto notes = store_.ListNotes(rep->id);
  if (!notes) return storeErr(w, notes.error());
  writeJSON(w, 200, *notes);
}

void InboxApi::addNote(http::Response& w, const http::Request& r) {
  // The report is looked up before the body is read, so an unknown report answers 404 even when
  // the body is bad too.
  auto rep = reportFromPath(w, r);
  if (!rep) return;
  auto text = noteText(w, r);
  if (!text) return;
  auto note = store_.AddNote(rep->id, *text, actorOf(r));
  if (!note) return storeErr(w, note.error());
  writeJSON(w, 201, *note);
}

void InboxApi::updateNote(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "nid");
  if (!id) return;
  auto text = noteText(w, r);
  if (!text) return;
  // Replies went to the tester by mail and keep the mail's shorter limit.
  if (auto old = store_.GetNote(*id);
      old && old->kind == "reply" &&
      utf8::length(*text) > static_cast<std::size_t>(errs::kReplyMaxChars))
    return writeError(w, 400, errs::replyTooLong);
  // A failed lookup above only skips the reply limit; a missing note is left for UpdateNote to
  // report. The user id goes along for the owner rule.
  auto note = store_.UpdateNote(*id, userIDFrom(r), *text);
  if (!note) return storeErr(w, note.error());
  writeJSON(w, 200, *note);
}

void InboxApi::deleteNote(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "nid");
  if (!id) return;
  // The store gets the caller's id with the note's, so the owner check and the deletion are one
  // call.
  if (auto ok = store_.DeleteNote(*id, userIDFrom(r)); !ok) return storeErr(w, ok.error());
  w.writeHeader(204);
}

}  // namespace tvn
