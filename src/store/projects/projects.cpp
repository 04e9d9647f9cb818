/*
 * Stores and loads projects. One column list drives the SELECT text, the row decoding, the insert
 * and the update, so the order in which columns are selected and the order in which they are read
 * cannot drift apart. Reads run through withReader, single writes through withConn, and a set of
 * history entries through one transaction. Creating and updating clean the record first and turn a
 * clash of names into errs::projectNameTaken; a write by id that touches no row fails with
 * errNotFound().
 */
#include "store/projects/projects.h"

#include "json/bind.h"
#include "json/read.h"
#include "json/write.h"
#include "store/actor.h"
#include "store/columns.h"
#include "store/projects/codes.h"
#include "store/projects/project_ops.h"

namespace tvn {
namespace store {

namespace {

// A stored JSON array of texts; nullopt when the text is empty, not such an
// array, or null.
std::optional<std::vector<std::string>> textList(std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  auto doc = json::parseFirst(stored);
  if (!doc || doc->is_null()) return std::nullopt;
  std::vector<std::string> out;
  if (!json::bind(*doc, out)) return std::nullopt;
  return out;
}

}  // namespace

namespace {

using PC = Column<Project>;

// A list stored as its JSON text.
template <auto Member>
PC jsonColumn(std::string_view sql) {
  return PC{sql, nullptr,
            [](Stmt& st, int i, const Project& p) { return st.bind(i, json::write(p.*Member)); }};
}

// The project's columns in the order every SELECT, INSERT, UPDATE and scan
// uses. The key, the creation time and the identify secret are never changed
// by a save; the secret is written by its own operation.
const ColumnList kProjectColumnList(std::array{
    PC{"id", [](const Stmt& row, int col, Project& p) { p.id = row.int64(col); }},
    TVN_COLUMN(Project, name),
    PC{"key", [](const Stmt& row, int col, Project& p) { p.key = row.text(col); },
       [](Stmt& st, int i, const Project& p) { return st.bind(i, p.key); }, false},
    PC{"origins",
       [](const Stmt& row, int col, Project& p) {
         p.origins = textList(row.text(col)).value_or(std::vector<std::string>{});
       },
       [](Stmt& st, int i, const Project& p) { return st.bind(i, json::write(p.origins)); }},
    TVN_COLUMN(Project, button_position),
    TVN_COLUMN(Project, button_color),
    TVN_COLUMN(Project, button_text),
    TVN_COLUMN(Project, active),
    TVN_COLUMN(Project, retention_days),
    TVN_COLUMN(Project, replay),
    TVN_COLUMN(Project, mask_all_text),
    PC{"features",
       [](const Stmt& row, int col, Project& p) { p.features = ParseFeatures(row.text(col)); },
       [](Stmt& st, int i, const Project& p) { return st.bind(i, json::write(p.features)); }},
    PC{"request_id_headers",
       [](const Stmt& row, int col, Project& p) {
         // Only an unreadable, empty or null text brings the default headers back. A stored []
         // parses to an empty list and stays empty, so a project can have no headers at all.
         p.request_id_headers = textList(row.text(col)).value_or(defaultRequestIDHeaders());
       },
       [](Stmt& st, int i, const Project& p) {
         return st.bind(i, json::write(p.request_id_headers));
       }},
    TVN_COLUMN(Project, log_link),
    PC{"error_options",
       [](const Stmt& row, int col, Project& p) {
         p.error_options = ParseErrorOptions(row.text(col));
       },
       [](Stmt& st, int i, const Project& p) { return st.bind(i, json::write(p.error_options)); }},
    TVN_COLUMN(Project, sourcemap_keep),
    PC{"created_at", [](const Stmt& row, int col, Project& p) { p.created_at = row.int64(col); },
       [](Stmt& st, int i, const Project& p) { return st.bind(i, p.created_at); }, false},
    TVN_COLUMN(Project, updated_at),
    PC{"identify_secret",
       [](const Stmt& row, int col, Project& p) {
         p.identify_secret = row.text(col);
         // identify_signed has no column of its own; it is derived here, so it is true exactly
         // when the row holds a secret.
         p.identify_signed = !p.identify_secret.empty();
       }},
});

// Must stay below kProjectColumnList: both are built during static initialization, which runs from
// top to bottom within a source file.
const std::string kSelectList = kProjectColumnList.select();

}  // namespace

// A view into kSelectList, which therefore has to be a static string defined earlier and not a
// temporary.
const std::string_view projectColumns = kSelectList;
// Also the index of the first extra column after the list, because result columns count from 0:
// the 19 columns take 0 to 18.
const int kProjectColumnCount = kProjectColumnList.size();

Project scanProject(const Stmt& row) {
  Project p;
  kProjectColumnList.scan(row, p);
  return p;
}

// Recognizes the clash by SQLite's message, which names the table and column. Renaming either one
// breaks the match, and a clash on another column, such as projects.key, passes through unchanged.
apierr::Error uniqueErr(const apierr::Error& err) {
  if (err.text().find("UNIQUE constraint failed: projects.name") != std::string::npos)
    return errs::projectNameTaken;
  return err;
}

}  // namespace store

namespace {

// The tail carries the WHERE clause with its placeholders; its text becomes part of the SQL, so
// values belong in bound arguments.
std::string selectProjects(std::string_view tail) {
  return "SELECT " + std::string(store::projectColumns) + " FROM projects " + std::string(tail);
}

// When no row matches, the errNotFound() of queryRow passes through TRY to the caller.
Result<Project> oneProject(store::Conn& c, const std::string& sql, const auto& arg) {
  store::Stmt row = TRY(c.queryRow(sql, arg));
  return store::scanProject(row);
}

}  // namespace

// The count is a subquery per project, so a project without reports is still listed, with 0.
// NOCASE folds ASCII letters only.
Result<std::vector<Project>> ProjectOps::ListProjects() {
  return withReader([&](Conn& c) -> Result<std::vector<Project>> {
    store::Stmt rows =
        TRY(c.query("SELECT " + std::string(store::projectColumns) +
                    ", (SELECT COUNT(*) FROM reports r WHERE r.project_id = projects.id) "
                    "FROM projects ORDER BY name COLLATE NOCASE"));
    std::vector<Project> out;
    // An error while stepping returns at once, so the caller gets the full list or an error, not a
    // shortened list.
    while (TRY(rows.next())) {
      Project p = store::scanProject(rows);
      p.report_count = rows.int64(store::kProjectColumnCount);
      out.push_back(std::move(p));
    }
    return out;
  });
}

Result<Project> ProjectOps::GetProject(std::int64_t id) {
  return withReader([&](Conn& c) { return oneProject(c, selectProjects("WHERE id = ?"), id); });
}

Result<Project> ProjectOps::ProjectByKey(std::string_view key) {
  return withReader([&](Conn& c) { return oneProject(c, selectProjects("WHERE key = ?"), key); });
}

// Clean() works on the caller's record, so its changes remain even when the insert fails. The id,
// key and times are filled in only after the insert succeeded.
Result<void> ProjectOps::CreateProject(Project& p) {
  TRY(p.Clean());
  const std::string key = TRY(newProjectKey());
  const std::int64_t t = now();
  Project row = p;
  row.key = key;
  row.created_at = t;
  row.updated_at = t;
  auto inserted =
      withConn([&](Conn& c) { return store::kProjectColumnList.insertRow(c, "projects", row); });
  if (!inserted) return Fail(store::uniqueErr(inserted.error()));
  p.id = inserted->lastInsertId;
  p.key = key;
  p.created_at = t;
  p.updated_at = t;
  // identify_secret has no bind function in the column list, so a secret the caller had set was
  // not stored. Clearing both fields makes p match the new row.
  p.identify_secret.clear();
  p.identify_signed = false;
  return {};
}

// The row is chosen by p.id. A key or creation time altered in p is not written, since both
// columns are marked as unchanged by a save.
Result<void> ProjectOps::UpdateProject(Project& p) {
  TRY(p.Clean());
  const std::int64_t t = now();
  Project row = p;
  row.updated_at = t;
  auto updated = withConn(
      [&](Conn& c) { return store::kProjectColumnList.updateRow(c, "projects", row, p.id); });
  if (!updated) return Fail(store::uniqueErr(updated.error()));
  // SQLite counts matched rows even when the values stay the same, so 0 means that no project has
  // this id.
  if (updated->rowsAffected == 0) return Fail(store::errNotFound());
  p.updated_at = t;
  return {};
}

// The new key is returned only once the row holds it; from then on ProjectByKey no longer finds
// the project by the old one.
Result<std::string> ProjectOps::RotateProjectKey(std::int64_t id) {
  std::string key = TRY(newProjectKey());
  auto updated = withConn([&](Conn& c) {
    return c.exec("UPDATE projects SET key = ?, updated_at = ? WHERE id = ?", key, now(), id);
  });
  if (!updated) return Fail(updated.error());
  if (updated->rowsAffected == 0) return Fail(store::errNotFound());
  return key;
}

// The text is stored exactly as passed. An empty one makes the project read back with
// identify_signed false.
Result<void> ProjectOps::SetIdentifySecret(std::int64_t id, std::string_view stored) {
  auto updated = withConn([&](Conn& c) {
    return c.exec("UPDATE projects SET identify_secret = ?, updated_at = ? WHERE id = ?", stored,
                  now(), id);
  });
  if (!updated) return Fail(updated.error());
  if (updated->rowsAffected == 0) return Fail(store::errNotFound());
  return {};
}

// Writes no deletion-log entry. LogProjectDeletion needs the project's name and report count, so
// the caller has to read them before the row is gone.
Result<void> ProjectOps::DeleteProject(std::int64_t id) {
  auto deleted = withConn([&](Conn& c) { return c.exec("DELETE FROM projects WHERE id = ?", id); });
  if (!deleted) return Fail(deleted.error());
  if (deleted->rowsAffected == 0) return Fail(store::errNotFound());
  return {};
}

Result<void> ProjectOps::AddProjectHistory(std::int64_t projectID, const Actor& by,
                                           std::span<const ProjectChange> changes) {
  if (changes.empty()) return {};
  Tx tx = TRY(begin());
  // One time for the whole set, so the entries share created_at and only their ids tell them
  // apart.
  const std::int64_t t = now();
  // A token has no user: NULLIF stores NULL in the author's user column.
  for (const ProjectChange& ch : changes)
    TRY(tx.conn().exec(
        "INSERT INTO project_history (project_id, user_id, author, field, from_value, to_value, "
        "created_at) VALUES (?, NULLIF(?, 0), ?, ?, ?, ?, ?)",
        projectID, by.userID, by.name, ch.field, ch.from, ch.to, t));
  return tx.commit();
}

// Newest first, with the id breaking ties: entries 7 and 8 saved by one call come back as 8, 7.
// SQLite takes a negative limit as no limit.
Result<std::vector<ProjectChange>> ProjectOps::ListProjectHistory(std::int64_t projectID,
                                                                  std::int64_t limit) {
  return withReader([&](Conn& c) -> Result<std::vector<ProjectChange>> {
    store::Stmt rows =
        TRY(c.query("SELECT id, project_id, author, field, from_value, to_value, created_at "
                    "FROM project_history WHERE project_id = ? "
                    "ORDER BY created_at DESC, id DESC LIMIT ?",
                    projectID, limit));
    std::vector<ProjectChange> out;
    while (TRY(rows.next())) {
      ProjectChange ch;
      rows.scan(ch.id, ch.project_id, ch.author, ch.field, ch.from, ch.to, ch.created_at);
      out.push_back(std::move(ch));
    }
    return out;
  });
}

}  // namespace tvn
