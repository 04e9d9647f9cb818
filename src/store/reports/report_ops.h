#pragma once
// Reports, their deletion and the deletion log. Files are the caller's.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/batch_queue.h"
#include "store/core.h"
#include "store/reports/report.h"

namespace tvn {

class ReportOps : public virtual StoreCore {
 public:
  // Inserts a new report; fills in its id when empty, status, creation time and
  // tester status, so the caller holds the record as it reads back.
  [[nodiscard]] Result<void> CreateReport(Report& report);
  // One whole report with its context; errNotFound() when there is none.
  [[nodiscard]] Result<Report> GetReport(std::string_view id);
  [[nodiscard]] Result<std::vector<std::string>> ReportIDs(std::int64_t projectID);
  [[nodiscard]] Result<std::unordered_set<std::string>> AllReportIDs();

  // Deletes the listed reports that exist, in one transaction with one log
  // entry per project (projects in the order of their first id); the ids
  // deleted, in the order given, each once.
  [[nodiscard]] Result<std::vector<std::string>> DeleteReports(std::span<const std::string> ids,
                                                               std::string_view reason,
                                                               std::string_view deletedBy);
  // The entry of a deleted project's reports (reason "project"); none for 0.
  [[nodiscard]] Result<void> LogProjectDeletion(std::int64_t projectID,
                                                std::string_view projectName,
                                                std::int64_t reportCount,
                                                std::string_view deletedBy);
  // Deletes the reports older than their project's retention period (reason
  // "retention"); the ids deleted.
  [[nodiscard]] Result<std::vector<std::string>> PurgeExpiredReports();

 protected:
  ReportOps() = default;

 private:
  // New reports that arrive together share one transaction, so one commit
  // (and its sync to disk) serves them all; each caller still returns only
  // once its own row is committed.
  struct PendingInsert;
  // Writes the batch in one transaction; a row's own failure goes to rowErrors.
  [[nodiscard]] Result<void> insertBatch(std::span<PendingInsert* const> batch,
                                         std::vector<std::optional<apierr::Error>>& rowErrors);
  store::BatchQueue<PendingInsert> inserts_{"report insert"};
};

}  // namespace tvn
