#pragma once
// Test tasks and the results testers record on them; the tester's own reports
// as the widget shows them.
#include <boost/describe.hpp>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "store/core.h"
#include "store/testing/task.h"

namespace tvn {

struct TesterReply {
  std::string text;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(TesterReply, (), (text, created_at, updated_at))
TVN_JSON_OMIT_EMPTY(TesterReply, updated_at)

// A report as its tester sees it.
struct TesterReport {
  std::string id;
  std::string kind;
  std::string comment;
  std::string page_url;
  bool has_screenshot = false;
  std::string status;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<TesterReply> replies;
};
BOOST_DESCRIBE_STRUCT(TesterReport, (),
                      (id, kind, comment, page_url, has_screenshot, status, created_at, updated_at,
                       replies))

class TaskOps : public virtual StoreCore {
 public:
  // The project's tasks, not archived ones first, then by position and id;
  // archived ones only when asked for.
  [[nodiscard]] Result<std::vector<Task>> ListTasks(std::int64_t projectID, bool archived);
  [[nodiscard]] Result<Task> GetTask(std::int64_t id);
  // Inserts the task at the end of its project's order; fills in id and times.
  [[nodiscard]] Result<void> CreateTask(Task& t);
  // Rewrites the task's own fields; project, position and archiving stay.
  [[nodiscard]] Result<void> UpdateTask(Task& t);
  [[nodiscard]] Result<void> ArchiveTask(std::int64_t id, bool archive);
  // Deletes a task without results; task.hasResults when it has any.
  [[nodiscard]] Result<void> DeleteTask(std::int64_t id);
  // Positions 0, 1, 2 … in the listed order, all or nothing.
  [[nodiscard]] Result<void> OrderTasks(std::int64_t projectID, std::span<const std::int64_t> ids);
  // The day every visibility check uses.
  std::string Today() const { return today(); }

  // Records, changes or ("open") removes the tester's result on the task.
  [[nodiscard]] Result<void> SetTaskResult(std::int64_t taskID, const TesterInfo& tester,
                                           std::string_view result, std::string_view comment,
                                           std::string_view reportID);
  // All results on the project's tasks, archived ones too, oldest change first.
  [[nodiscard]] Result<std::vector<TaskResult>> ProjectResults(std::int64_t projectID);
  // One tester's results on the project's tasks by task id.
  [[nodiscard]] Result<std::map<std::int64_t, TaskResult>> TesterResults(std::int64_t projectID,
                                                                         std::string_view ref);
  // One entry per tester reference among the project's reports, from each
  // tester's newest report.
  [[nodiscard]] Result<std::vector<TaskResult>> KnownTesters(std::int64_t projectID);

  // The tester's newest reports of the project with their replies.
  [[nodiscard]] Result<std::vector<TesterReport>> TesterReports(std::int64_t projectID,
                                                                std::string_view ref,
                                                                std::int64_t limit);
  // The stored screenshot name of the tester's own report; common.notFound
  // when there is none.
  [[nodiscard]] Result<std::string> TesterScreenshot(std::int64_t projectID, std::string_view ref,
                                                     std::string_view reportID);

 protected:
  TaskOps() = default;
};

}  // namespace tvn
