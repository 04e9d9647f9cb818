// A task's progress over the project's known testers, counted in memory from
// lists read once per project.
#include <string>
#include <unordered_map>

#include "store/testing/task.h"

namespace tvn {

void TaskProgressFor(std::vector<Task>& tasks, const std::vector<TaskResult>& results,
                     const std::vector<TaskResult>& known) {
  struct Who {
    std::string identifyID;
    std::string email;
  };
  // The latest result's identity wins over the reports' one.
  std::unordered_map<std::string, Who> testers;
  for (const TaskResult& k : known) testers[k.tester_ref] = {k.identify_id, k.email};
  for (const TaskResult& r : results) testers[r.tester_ref] = {r.identify_id, r.email};

  std::unordered_map<std::int64_t, std::unordered_map<std::string, const TaskResult*>> byTask;
  std::unordered_map<std::int64_t, std::int64_t> withReport;
  for (const TaskResult& r : results) {
    byTask[r.task_id][r.tester_ref] = &r;
    if (!r.report_id.empty()) ++withReport[r.task_id];
  }

  for (Task& t : tasks) {
    TaskProgress p;
    p.reports = withReport[t.id];
    const auto& mine = byTask[t.id];
    for (const auto& [ref, who] : testers) {
      auto it = mine.find(ref);
      if (it == mine.end()) {
        if (t.inAudience(who.identifyID, who.email)) ++p.open;
        continue;
      }
      const std::string& res = it->second->result;
      if (res == "done")
        ++p.done;
      else if (res == "problem")
        ++p.problem;
      else if (res == "skipped")
        ++p.skipped;
    }
    t.progress = p;
  }
}

}  // namespace tvn
