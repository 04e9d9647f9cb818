// The source-map rows: saving with replacement, the listing by release,
// deletion with its log entry, and pruning of old releases.
#include <algorithm>
#include <map>

#include "store/codes.h"
#include "store/errors/error_ops.h"
#include "store/reports/deletions.h"

namespace tvn {

// Reads st to its end. Fields are filled by position, so the statement must select its columns in
// exactly the order listed in scan.
Result<std::vector<SourceMap>> ErrorOps::readMaps(store::Stmt& st) {
  std::vector<SourceMap> out;
  while (TRY(st.next())) {
    SourceMap m;
    st.scan(m.id, m.project_id, m.release, m.name, m.size, m.sources, m.has_content, m.created_by,
            m.created_at);
    out.push_back(std::move(m));
  }
  return out;
}

// Stores m under a fresh id in place of the row with the same project, release and name, and
// returns the replaced id, or 0. Lookup, delete, insert and place share one transaction. m.id is
// set only after the commit, while m.created_at is overwritten before the insert and keeps the new
// time even when a later step fails.
Result<std::int64_t> ErrorOps::SaveSourceMap(
    SourceMap& m, const std::function<Result<void>(std::int64_t id)>& place) {
  // Declared before the transaction, so it is destroyed after tx on the early error returns too.
  const MapsChanged changed{mapsGeneration_};
  Tx tx = TRY(begin());
  Conn& c = tx.conn();
  std::int64_t replaced = 0;
  {
    auto row =
        c.queryRow("SELECT id FROM sourcemaps WHERE project_id = ? AND release = ? AND name = ?",
                   m.project_id, m.release, m.name);
    // No row is the normal first upload and leaves replaced at 0; any other error ends the call.
    if (row) {
      replaced = row->get<std::int64_t>(0);
    } else if (!apierr::Is(row.error(), store::errNotFound())) {
      return Fail(row.error());
    }
  }
  // The id is taken before the old row goes: SQLite would otherwise hand the
  // replaced map's id out again when it was the highest, and the new file
  // would then share its name with the old one, which is removed afterwards.
  auto top = TRY(c.queryRow("SELECT COALESCE(MAX(id), 0) + 1 FROM sourcemaps"));
  const std::int64_t id = top.get<std::int64_t>(0);
  if (replaced > 0) TRY(c.exec("DELETE FROM sourcemaps WHERE id = ?", replaced));
  m.created_at = now();
  TRY(
      c.exec("INSERT INTO sourcemaps (id, project_id, release, name, size, sources, "
             "has_content, created_by, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             id, m.project_id, m.release, m.name, m.size, m.sources, m.has_content ? 1 : 0,
             m.created_by, m.created_at));
  // Runs while the row is still uncommitted, so that an error from the callback returns before the
  // commit is reached.
  if (place) TRY(place(id));
  TRY(tx.commit());
  m.id = id;
  return replaced;
}

Result<std::vector<SourceMap>> ErrorOps::ReleaseSourceMaps(std::int64_t projectID,
                                                           std::string_view release) {
  if (release.empty()) return std::vector<SourceMap>{};
  return sourcemaps("WHERE project_id = ? AND release = ? ORDER BY name", projectID, release);
}

Result<std::vector<SourcemapRelease>> ErrorOps::SourcemapReleases(std::int64_t projectID) {
  std::vector<SourceMap> maps =
      TRY(sourcemaps("WHERE project_id = ? ORDER BY created_at DESC, id DESC", projectID));
  std::vector<SourcemapRelease> out;
  std::map<std::string, std::size_t, std::less<>> at;
  for (SourceMap& m : maps) {
    // An index stays valid while out grows, which a pointer would not. Maps arriving newest first
    // for releases B, A, B give B index 0 and A index 1, and the third map joins out[0];
    // created_at is thus that of the release's newest map.
    auto [it, fresh] = at.try_emplace(m.release, out.size());
    if (fresh) out.push_back(SourcemapRelease{m.release, 0, m.created_at, {}});
    SourcemapRelease& r = out[it->second];
    r.size += m.size;
    r.maps.push_back(std::move(m));
  }
  return out;
}

Result<std::vector<std::int64_t>> ErrorOps::DeleteSourceMaps(
    std::int64_t projectID, std::string_view release, std::int64_t id, std::string_view reason,
    std::string_view author, std::vector<std::int64_t>* deletedSoFar) {
  const MapsChanged changed{mapsGeneration_};
  // A positive id selects one map and release is then ignored. The project has to match as well,
  // so another project's id ends in notFound.
  std::vector<SourceMap> maps =
      id > 0 ? TRY(sourcemaps("WHERE id = ? AND project_id = ?", id, projectID))
             : TRY(sourcemaps("WHERE project_id = ? AND release = ?", projectID, release));
  if (maps.empty()) return Fail(errs::notFound);
  std::vector<std::int64_t> scratch;
  // Ids go straight into the caller's list when one is given, so those deleted before a failure
  // stay known although the Result then holds just the error.
  std::vector<std::int64_t>& done = deletedSoFar ? *deletedSoFar : scratch;
  for (const SourceMap& m : maps) {
    TRY(withConn([&](Conn& c) -> Result<void> {
      TRY(c.exec("DELETE FROM sourcemaps WHERE id = ?", m.id));
      return {};
    }));
    done.push_back(m.id);
  }
  TRY(withConn([&](Conn& c) -> Result<void> {
    std::string name;
    if (auto row = c.queryRow("SELECT name FROM projects WHERE id = ?", projectID); row)
      name = row->get<std::string>(0);
    return store::logDeletion(c, projectID, name, static_cast<std::int64_t>(done.size()), reason,
                              author, now());
  }));
  return done;
}

Result<std::vector<std::int64_t>> ErrorOps::PruneSourcemaps(
    std::int64_t projectID, std::int64_t keep, std::vector<std::int64_t>* deletedSoFar) {
  std::vector<std::int64_t> scratch;
  std::vector<std::int64_t>& done = deletedSoFar ? *deletedSoFar : scratch;
  if (keep <= 0) return done;
  std::vector<std::string> releases =
      TRY(withConn([&](Conn& c) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        store::Stmt st =
            TRY(c.query("SELECT release FROM sourcemaps WHERE project_id = ? GROUP BY release "
                        "ORDER BY MAX(created_at) DESC, MAX(id) DESC",
                        projectID));
        while (TRY(st.next())) out.push_back(st.get<std::string>(0));
        return out;
      }));
  // Releases are ordered by their newest map, so keep = 2 with five releases deletes indexes 2, 3
  // and 4.
  for (std::size_t i = static_cast<std::size_t>(keep); i < releases.size(); ++i) {
    // A new list for each release, because DeleteSourceMaps logs the size of the list it is given.
    std::vector<std::int64_t> ids;
    auto gone = DeleteSourceMaps(projectID, releases[i], 0, "sourcemaps", "", &ids);
    // Copied before the error check, so a partly deleted release still reports its ids. notFound
    // is tolerated: the release may have lost its rows since the listing.
    done.insert(done.end(), ids.begin(), ids.end());
    if (!gone && !apierr::Is(gone.error(), errs::notFound)) return Fail(gone.error());
  }
  return done;
}

Result<std::vector<std::int64_t>> ErrorOps::SourcemapIDs(std::int64_t projectID) {
  return withConn([&](Conn& c) -> Result<std::vector<std::int64_t>> {
    std::vector<std::int64_t> ids;
    // Without ORDER BY the order of the ids is unspecified.
    store::Stmt st = TRY(c.query("SELECT id FROM sourcemaps WHERE project_id = ?", projectID));
    while (TRY(st.next())) ids.push_back(st.get<std::int64_t>(0));
    return ids;
  });
}

}  // namespace tvn
