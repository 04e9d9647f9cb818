#pragma once
// Error groups and their occurrences, and the uploaded source maps. Files
// (recordings, map files) are the caller's.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/core.h"
#include "store/errors/error_records.h"

namespace tvn {

class ErrorOps : public virtual StoreCore {
 public:
  // A project holds at most this many error groups.
  static constexpr std::int64_t kMaxGroups = 5000;
  // Example occurrences kept per group.
  static constexpr std::int64_t kKeptExamples = 20;

  // Folds one occurrence into its group in one transaction: group found by any
  // fingerprint or created, aliases, regression, counters, tallies, users, the
  // example and the pruning of older examples. Any failing statement rolls the
  // whole call back. errs::tooManyErrorGroups for a new group beyond the limit.
  [[nodiscard]] Result<RecordResult> RecordError(const ErrorRecord& rec);
  // Attaches a stored recording to an occurrence; a gone occurrence is no error.
  [[nodiscard]] Result<void> SetEventReplay(std::int64_t eventID, std::string_view file,
                                            std::int64_t start, std::int64_t end,
                                            std::int64_t size);
  // The ids of every kept occurrence of the project's groups.
  [[nodiscard]] Result<std::vector<std::int64_t>> ErrorEventIDs(std::int64_t projectID);

  // The maps selected by `where` (a condition and order text after FROM,
  // written by the caller, never from input) with its arguments.
  template <typename... Args>
  [[nodiscard]] Result<std::vector<SourceMap>> sourcemaps(std::string_view where,
                                                          const Args&... args) {
    return withConn([&](Conn& c) -> Result<std::vector<SourceMap>> {
      store::Stmt st = TRY(c.query(std::string(kMapColumns) + std::string(where), args...));
      return readMaps(st);
    });
  }
  // Stores one map, replacing the one of the same project, release and name;
  // sets id and created_at. The replaced map's id, 0 when none. `place`, when
  // given, runs with the new id before the commit (the caller puts the map's
  // file in place there); its failure rolls the row change back, so the
  // replaced map stays as it was.
  [[nodiscard]] Result<std::int64_t> SaveSourceMap(
      SourceMap& m, const std::function<Result<void>(std::int64_t id)>& place = {});
  // The project's maps by release, the release with the newest upload first.
  [[nodiscard]] Result<std::vector<SourcemapRelease>> SourcemapReleases(std::int64_t projectID);
  // Deletes one map (id > 0) or all maps of a release and writes one
  // deletion-log entry; the ids deleted (with the error, those deleted so far).
  // common.notFound when nothing matches.
  [[nodiscard]] Result<std::vector<std::int64_t>> DeleteSourceMaps(
      std::int64_t projectID, std::string_view release, std::int64_t id, std::string_view reason,
      std::string_view author, std::vector<std::int64_t>* deletedSoFar = nullptr);
  // Deletes the maps of all but the `keep` releases with the newest uploads
  // (nothing for keep <= 0); the ids deleted.
  [[nodiscard]] Result<std::vector<std::int64_t>> PruneSourcemaps(
      std::int64_t projectID, std::int64_t keep, std::vector<std::int64_t>* deletedSoFar = nullptr);
  [[nodiscard]] Result<std::vector<std::int64_t>> SourcemapIDs(std::int64_t projectID);

 protected:
  ErrorOps() = default;

 private:
  static constexpr std::string_view kMapColumns =
      "SELECT id, project_id, release, name, size, sources, has_content, created_by, created_at "
      "FROM sourcemaps ";
  static Result<std::vector<SourceMap>> readMaps(store::Stmt& st);
};

}  // namespace tvn
