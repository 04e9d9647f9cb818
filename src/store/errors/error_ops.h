#pragma once
// Error groups and their occurrences, and the uploaded source maps. Files
// (recordings, map files) are the caller's.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/actor.h"
#include "store/batch_queue.h"
#include "store/core.h"
#include "store/errors/error_records.h"
#include "store/errors/error_views.h"
#include "store/errors/release_records.h"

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
  // Occurrences arriving together share one commit, each under its own
  // savepoint; every caller returns once its own occurrence is committed.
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
  // The maps of one release, ordered by name so that equally fitting maps
  // always resolve a frame the same way; none for the empty release.
  [[nodiscard]] Result<std::vector<SourceMap>> ReleaseSourceMaps(std::int64_t projectID,
                                                                 std::string_view release);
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
  // Counts the saves, deletions and prunings of maps, each counted once it has
  // ended; maps read after taking it are current while it stays the same.
  // Rows removed with their project are not counted.
  std::uint64_t sourcemapsGeneration() const { return mapsGeneration_.load(); }

  // One page of the filtered groups with the number of all matches.
  [[nodiscard]] Result<ErrorGroupPage> FindErrorGroups(ErrorFilter f);
  // errs::notFound when no group has the id.
  [[nodiscard]] Result<ErrorGroup> GetErrorGroup(std::int64_t id);
  // Groups in status "open" over all projects.
  [[nodiscard]] Result<std::int64_t> OpenErrorCount();
  // Up to 100 non-empty release names of the project's tallies (all projects
  // for projectID <= 0), most recently seen first; nullopt when there are none.
  [[nodiscard]] Result<std::optional<std::vector<std::string>>> ErrorReleases(
      std::int64_t projectID);
  // Tallies, day counts from firstDay ("YYYY-MM-DD"), history and the kept
  // examples without their context.
  [[nodiscard]] Result<ErrorGroupDetail> GroupDetails(std::int64_t groupID,
                                                      std::string_view firstDay);
  // One kept example of the group, with its context; errs::notFound when the
  // group has no example of that id.
  [[nodiscard]] Result<ErrorEvent> GetErrorEvent(std::int64_t groupID, std::int64_t eventID);

  // Sets the status of every listed group in one transaction, each actual
  // change with its history entry; an unknown id rolls everything back
  // (errs::notFound), an unknown status is errs::errorStatusInvalid. The
  // number of groups changed.
  [[nodiscard]] Result<std::int64_t> SetErrorStatus(std::span<const std::int64_t> ids,
                                                    std::string_view status, const Actor& by);
  // Links the group to a ticket of its own project (nullopt unlinks) with a
  // history entry, written also when nothing changes.
  [[nodiscard]] Result<void> SetErrorTicket(std::int64_t groupID,
                                            std::optional<std::int64_t> ticketID, const Actor& by);
  // The groups linked to the ticket, most recently seen first.
  [[nodiscard]] Result<std::vector<TicketErrorGroup>> TicketErrorGroups(std::int64_t ticketID);
  // Removes, per project with a retention period, the examples, day counts,
  // groups and release users older than it, and the old task results and
  // "Affects me too" entries. The ids of the examples removed (on a failure,
  // those collected so far, in deletedSoFar when given).
  [[nodiscard]] Result<std::vector<std::int64_t>> PurgeErrors(
      std::vector<std::int64_t>* deletedSoFar = nullptr);
  // The ids of all kept examples of all projects.
  [[nodiscard]] Result<std::set<std::int64_t>> AllErrorEventIDs();

  // Every release of the project in summary order.
  [[nodiscard]] Result<std::vector<ReleaseSummary>> Releases(std::int64_t projectID);
  // The summary of that exact name; errs::notFound when it is not listed.
  [[nodiscard]] Result<ReleaseSummary> Release(std::int64_t projectID, std::string_view name);
  // The groups with occurrences in the release, new or regressed ones first,
  // then by occurrences in it.
  [[nodiscard]] Result<std::vector<ReleaseGroup>> ReleaseGroups(std::int64_t projectID,
                                                                std::string_view name);
  // The test tasks with reports of the release, most reports first.
  [[nodiscard]] Result<std::vector<ReleaseTaskProblem>> ReleaseTaskProblems(std::int64_t projectID,
                                                                            std::string_view name);
  // Stores the trimmed note, or deletes it when nothing is left.
  [[nodiscard]] Result<void> SetReleaseNote(std::int64_t projectID, std::string_view name,
                                            std::string_view note, std::string_view author);

 protected:
  ErrorOps() = default;

 private:
  static constexpr std::string_view kMapColumns =
      "SELECT id, project_id, release, name, size, sources, has_content, created_by, created_at "
      "FROM sourcemaps ";
  static Result<std::vector<SourceMap>> readMaps(store::Stmt& st);
  // Reads examples selected by `tail` (condition and order after FROM, fixed
  // text), with or without their context.
  [[nodiscard]] static Result<std::vector<ErrorEvent>> events(Conn& c, std::string_view tail,
                                                              bool withContext,
                                                              const std::vector<SQLArg>& args);

  // The waiting callers of RecordError; the first one to find no batch running
  // records everything queued so far in one transaction.
  struct PendingRecord;
  void recordBatch(std::span<PendingRecord* const> batch);
  store::BatchQueue<PendingRecord> records_{"error occurrence write"};

  std::atomic<std::uint64_t> mapsGeneration_{0};
  // Counts a change of the maps when it leaves scope, after the change's own
  // transaction (declared before it) has ended.
  struct MapsChanged {
    std::atomic<std::uint64_t>& generation;
    ~MapsChanged() { generation.fetch_add(1); }
  };
};

}  // namespace tvn
