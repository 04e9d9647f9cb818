#pragma once
// Test tasks: the record, its normal form and checks, the rule that decides
// whether a tester sees a task on a day, and the results testers record on them.
#include <boost/describe.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"

namespace tvn {

// A task's progress over the testers the project knows.
struct TaskProgress {
  std::int64_t done = 0;
  std::int64_t problem = 0;
  std::int64_t skipped = 0;
  std::int64_t open = 0;
  std::int64_t reports = 0;  // results that came with a report
};
BOOST_DESCRIBE_STRUCT(TaskProgress, (), (done, problem, skipped, open, reports))

struct Task {
  std::int64_t id = 0;
  std::int64_t project_id = 0;
  std::string title;
  std::string description;
  std::string description_html;  // for answers only, never stored
  std::vector<std::string> steps;
  std::string start_url;
  std::string starts_on;
  std::string ends_on;
  std::vector<std::string> audience;
  std::int64_t position = 0;
  bool active = true;
  std::int64_t archived_at = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<TaskProgress> progress;  // dashboard and assistant lists only

  // Normalises and checks the task against its project's origins; stops at the
  // first failure, fields rewritten before it stay rewritten.
  [[nodiscard]] Result<void> Clean(const std::vector<std::string>& origins);
  // Whether a tester with this identify id and address sees the task on day
  // ("YYYY-MM-DD").
  bool ForTester(std::string_view day, std::string_view identifyID, std::string_view email) const;
  // The audience test alone: an empty audience admits everybody.
  bool inAudience(std::string_view identifyID, std::string_view email) const;
};
BOOST_DESCRIBE_STRUCT(Task, (),
                      (id, project_id, title, description, description_html, steps, start_url,
                       starts_on, ends_on, audience, position, active, archived_at, created_at,
                       updated_at, progress))
TVN_JSON_OMIT_EMPTY(Task, description_html, progress)

// Who gave a result or an "Affects me too": the reference and what the tester
// told about themselves.
struct TesterInfo {
  std::string ref;
  std::string identify_id;
  std::string name;
  std::string email;
};

// One tester's result on one task; also a known tester and an entry of the
// dashboard's tester list, which leave the fields they do not fill empty.
struct TaskResult {
  std::int64_t id = 0;
  std::int64_t task_id = 0;
  std::string tester_ref;  // never written to JSON
  std::string tester;      // the reference's first 12 characters
  std::string identify_id;
  std::string name;
  std::string email;
  std::string result;
  std::string comment;
  std::string report_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
BOOST_DESCRIBE_STRUCT(TaskResult, (),
                      (id, task_id, tester, identify_id, name, email, result, comment, report_id,
                       created_at, updated_at))
TVN_JSON_OMIT_EMPTY(TaskResult, identify_id, name, email, comment, report_id)

inline constexpr std::string_view kResultOpen = "open";
inline constexpr std::string_view kResultProblem = "problem";

// "" or a real calendar date written "YYYY-MM-DD".
bool validTaskDate(std::string_view text);
// The short key of a tester reference in answers.
std::string shortTester(std::string_view ref);
// Fills the progress of every task from the results (oldest change first) and
// the known testers.
void TaskProgressFor(std::vector<Task>& tasks, const std::vector<TaskResult>& results,
                     const std::vector<TaskResult>& known);

}  // namespace tvn
