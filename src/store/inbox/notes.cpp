// A report's time line: notes, replies and status history, and the owner rule
// for changing notes and replies.
#include <optional>

#include "store/codes.h"
#include "store/inbox/codes.h"
#include "store/inbox/inbox_ops.h"

namespace tvn {

namespace {

// scanNote reads these columns by position, so the order here and the order there must change
// together.
constexpr std::string_view kNoteColumns =
    "SELECT id, report_id, kind, user_id, author, text, from_value, to_value, created_at, "
    "updated_at FROM report_notes";

Note scanNote(const store::Stmt& row) {
  Note n;
  row.scan(n.id, n.report_id, n.kind, n.user_id, n.author, n.text, n.from, n.to, n.created_at,
           n.updated_at);
  return n;
}

// A query without a row becomes errs::notFound; other errors pass through unchanged.
Result<Note> loadNote(store::Conn& c, std::int64_t id) {
  auto row = c.queryRow(std::string(kNoteColumns) + " WHERE id = ?", id);
  if (!row) {
    if (apierr::Is(row.error(), store::errNotFound())) return Fail(errs::notFound);
    return Fail(row.error());
  }
  return scanNote(*row);
}

}  // namespace

Result<std::vector<Note>> InboxOps::ListNotes(std::string_view reportID) {
  return withReader([&](Conn& c) -> Result<std::vector<Note>> {
    // The id settles the order of entries that share a created_at.
    store::Stmt rows = TRY(c.query(
        std::string(kNoteColumns) + " WHERE report_id = ? ORDER BY created_at, id", reportID));
    std::vector<Note> out;
    while (TRY(rows.next())) out.push_back(scanNote(rows));
    return out;
  });
}

Result<Note> InboxOps::AddNote(std::string_view reportID, std::string_view text, const Actor& by) {
  std::optional<std::int64_t> user;
  // An actor without a positive id is stored as NULL, which ownNote later treats as a note without
  // an owner.
  if (by.userID > 0) user = by.userID;
  return withConn([&](Conn& c) -> Result<Note> {
    auto ins = c.exec(
        "INSERT INTO report_notes (report_id, kind, user_id, author, text, created_at) "
        "VALUES (?, 'note', ?, ?, ?, ?)",
        reportID, user, by.name, text, now());
    // No lookup of the report comes first: the foreign key rejects an unknown reportID, and that
    // one failure is answered as notFound.
    if (!ins) {
      if (store::isForeignKeyViolation(ins.error())) return Fail(errs::notFound);
      return Fail(ins.error());
    }
    return loadNote(c, ins->lastInsertId);
  });
}

Result<Note> InboxOps::GetNote(std::int64_t id) {
  return withConn([&](Conn& c) { return loadNote(c, id); });
}

// Decides who may change an entry. With user_id 7 stored, userID 7 passes and userID 9 gets
// noteNotOwn; with no user_id stored, any userID passes.
Result<Note> InboxOps::ownNote(std::int64_t id, std::int64_t userID) {
  Note n = TRY(GetNote(id));
  if (n.kind == "status") return Fail(errs::notFound);  // history stays as written
  if (n.user_id && *n.user_id != userID) return Fail(errs::noteNotOwn);
  return n;
}

Result<Note> InboxOps::UpdateNote(std::int64_t id, std::int64_t userID, std::string_view text) {
  TRY(ownNote(id, userID));
  return withConn([&](Conn& c) -> Result<Note> {
    // If the note vanished after the ownership check, this matches no row and loadNote answers
    // notFound.
    TRY(c.exec("UPDATE report_notes SET text = ?, updated_at = ? WHERE id = ?", text, now(), id));
    return loadNote(c, id);
  });
}

Result<void> InboxOps::DeleteNote(std::int64_t id, std::int64_t userID) {
  TRY(ownNote(id, userID));
  return withConn([&](Conn& c) -> Result<void> {
    const store::ExecResult res = TRY(c.exec("DELETE FROM report_notes WHERE id = ?", id));
    // Zero rows means the note went between the ownership check and this statement.
    if (res.rowsAffected == 0) return Fail(errs::notFound);
    return {};
  });
}

}  // namespace tvn
