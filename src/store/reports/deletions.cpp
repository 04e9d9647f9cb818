// Deleting reports with their deletion-log entries, the retention expiry and
// the project-deletion entry.
#include "store/reports/deletions.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/reports/report_ops.h"
#include "store/reports/reports.h"

namespace tvn {
namespace store {

Result<void> logDeletion(Conn& conn, std::int64_t projectID, std::string_view projectName,
                         std::int64_t count, std::string_view reason, std::string_view deletedBy,
                         std::int64_t at) {
  if (count == 0) return {};
  TRY(conn.exec(
      "INSERT INTO deletion_log (project_id, project_name, count, reason, deleted_by, deleted_at) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      projectID, projectName, count, reason, deletedBy, at));
  return {};
}

}  // namespace store

namespace {

// Serves both as the lookup result, with count still 0, and as the running total for one project.
struct ProjectTally {
  std::int64_t id = 0;
  std::string name;
  std::int64_t count = 0;
};

// The report's project; nullopt when there is no such report.
Result<std::optional<ProjectTally>> reportProject(store::Conn& conn, const std::string& id) {
  auto row = conn.queryRow(
      "SELECT r.project_id, p.name FROM reports r JOIN projects p ON p.id = r.project_id "
      "WHERE r.id = ?",
      id);
  if (!row) {
    // Only a missing row becomes nullopt; other database errors go up and end the caller's work.
    if (apierr::Is(row.error(), store::errNotFound())) return std::nullopt;
    return Fail(row.error());
  }
  ProjectTally p;
  row->scan(p.id, p.name);
  return p;
}

}  // namespace

// The project is looked up before each delete, because the join needs the report's row. Deletes
// and log entries share one transaction, so neither is committed without the other.
Result<std::vector<std::string>> ReportOps::DeleteReports(std::span<const std::string> ids,
                                                          std::string_view reason,
                                                          std::string_view deletedBy) {
  Tx tx = TRY(begin());
  std::vector<std::string> deleted;
  std::vector<ProjectTally> projects;  // in the order of each project's first report
  for (const std::string& id : ids) {
    std::optional<ProjectTally> seen = TRY(reportProject(tx.conn(), id));
    if (!seen) continue;  // absent, or listed twice
    TRY(tx.conn().exec("DELETE FROM reports WHERE id = ?", id));
    deleted.push_back(id);
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const ProjectTally& p) { return p.id == seen->id; });
    // insert() returns the position of the new element, so the increment below fits both cases.
    // Reports of projects 4, 9, 4 give project 4 a count of 2 and project 9 a count of 1.
    if (it == projects.end()) it = projects.insert(projects.end(), std::move(*seen));
    ++it->count;
  }
  const std::int64_t at = now();
  for (const ProjectTally& p : projects)
    TRY(store::logDeletion(tx.conn(), p.id, p.name, p.count, reason, deletedBy, at));
  // The ids go back only after the commit, so a caller that then removes the reports' files acts
  // on deletions that are final.
  TRY(tx.commit());
  return deleted;
}

Result<void> ReportOps::LogProjectDeletion(std::int64_t projectID, std::string_view projectName,
                                           std::int64_t reportCount, std::string_view deletedBy) {
  if (reportCount == 0) return {};
  return withConn([&](Conn& c) {
    return store::logDeletion(c, projectID, projectName, reportCount, "project", deletedBy, now());
  });
}

// Expired reports go in batches, each its own transaction, so the pass never
// holds the one connection for long. The pass still writes one deletion-log
// entry per project: the first batch that touches a project inserts it, later
// batches add to its count inside their own transaction.
Result<std::vector<std::string>> ReportOps::PurgeExpiredReports() {
  // With 1200 expired reports the passes take 500, 500 and 200, and a fourth query finds nothing
  // and ends the loop.
  constexpr std::int64_t kBatch = 500;
  // Taken once, so the cutoff stays put while the batches run. For 30 days it is at - 2592000
  // seconds; a retention_days of 0 keeps reports forever.
  const std::int64_t at = now();
  std::vector<std::string> deleted;
  std::vector<std::pair<std::int64_t, std::int64_t>> entries;  // project id, log row id
  for (;;) {
    // The ids are read before the transaction begins, which is why each report is looked up again
    // inside it.
    std::vector<std::string> batch = TRY(withConn([&](Conn& c) {
      return store::ids(
          c,
          "SELECT r.id FROM reports r JOIN projects p ON p.id = r.project_id "
          "WHERE p.retention_days > 0 AND r.created_at < ? - p.retention_days * 86400 "
          "LIMIT ?",
          at, kBatch);
    }));
    if (batch.empty()) return deleted;
    Tx tx = TRY(begin());
    std::vector<ProjectTally> projects;
    std::vector<std::string> gone;
    for (std::string& id : batch) {
      std::optional<ProjectTally> seen = TRY(reportProject(tx.conn(), id));
      if (!seen) continue;  // deleted meanwhile
      TRY(tx.conn().exec("DELETE FROM reports WHERE id = ?", id));
      // Moved only after its last use in the delete; the batch string must not be read afterwards.
      gone.push_back(std::move(id));
      auto it = std::find_if(projects.begin(), projects.end(),
                             [&](const ProjectTally& p) { return p.id == seen->id; });
      if (it == projects.end()) it = projects.insert(projects.end(), std::move(*seen));
      ++it->count;
    }
    // New log rows wait here until the commit, so entries refers only to rows that are really in
    // the table.
    std::vector<std::pair<std::int64_t, std::int64_t>> added;
    for (const ProjectTally& p : projects) {
      auto known = std::find_if(entries.begin(), entries.end(),
                                [&](const auto& e) { return e.first == p.id; });
      if (known != entries.end()) {
        // If the first batch logged 500 reports of a project and this one deleted 120 more, the
        // entry now reads 620. Its name and deletion time stay those of the first batch.
        TRY(tx.conn().exec("UPDATE deletion_log SET count = count + ? WHERE id = ?", p.count,
                           known->second));
        continue;
      }
      const store::ExecResult row = TRY(tx.conn().exec(
          "INSERT INTO deletion_log (project_id, project_name, count, reason, deleted_by, "
          "deleted_at) VALUES (?, ?, ?, 'retention', '', ?)",
          p.id, p.name, p.count, at));
      // Remembers the log row's id, by which later batches find the entry they add to.
      added.emplace_back(p.id, row.lastInsertId);
    }
    TRY(tx.commit());
    entries.insert(entries.end(), added.begin(), added.end());
    deleted.insert(deleted.end(), std::make_move_iterator(gone.begin()),
                   std::make_move_iterator(gone.end()));
  }
}

}  // namespace tvn
