#pragma once
// The inbox: filtered report lists, report status changes, notes and the
// deletion log.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/actor.h"
#include "store/core.h"
#include "store/inbox/filter.h"
#include "store/inbox/records.h"

namespace tvn {

// What one step of a history-writing change did to one report.
struct ChangeStep {
  std::string from;
  std::string to;
  bool changed = false;
};

class InboxOps : public virtual StoreCore {
 public:
  // One page of the filtered reports, newest first, with the number of all matches.
  [[nodiscard]] Result<ReportPage> FindReports(ReportFilter f);
  // The place of report id among the first 20000 filtered ids (index -1 when absent).
  [[nodiscard]] Result<NeighborIDs> Neighbors(const ReportFilter& f, std::string_view id);
  // Reports in status "new" without a ticket, in all projects.
  [[nodiscard]] Result<std::int64_t> NewCount();

  // Sets the status of every listed report in one transaction, each real change
  // with its history entry; an absent id rolls back the whole call. The number changed.
  [[nodiscard]] Result<std::int64_t> SetReportStatus(std::span<const std::string> ids,
                                                     std::string_view status, const Actor& by);

  // The report's whole time line, oldest first.
  [[nodiscard]] Result<std::vector<Note>> ListNotes(std::string_view reportID);
  [[nodiscard]] Result<Note> AddNote(std::string_view reportID, std::string_view text,
                                     const Actor& by);
  // One time-line entry of any kind.
  [[nodiscard]] Result<Note> GetNote(std::int64_t id);
  [[nodiscard]] Result<Note> UpdateNote(std::int64_t id, std::int64_t userID,
                                        std::string_view text);
  [[nodiscard]] Result<void> DeleteNote(std::int64_t id, std::int64_t userID);

  // Deletion-log entries, newest first; of one project when projectID > 0. A
  // limit outside 1..1000 reads 200.
  [[nodiscard]] Result<std::vector<Deletion>> ListDeletions(std::int64_t projectID,
                                                            std::int64_t limit);

 protected:
  InboxOps() = default;

  // The note or reply that userID may change: its own, or one without an account.
  [[nodiscard]] Result<Note> ownNote(std::int64_t id, std::int64_t userID);

  using StepFn = std::function<Result<ChangeStep>(Conn&, const std::string& id)>;
  // Runs step for each id in one transaction and writes a history entry of the
  // given kind for each id it changed; any failure rolls everything back.
  [[nodiscard]] Result<std::int64_t> change(std::span<const std::string> ids, const Actor& by,
                                            std::string_view kind, const StepFn& step);
};

}  // namespace tvn
