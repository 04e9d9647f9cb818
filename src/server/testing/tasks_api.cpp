// The dashboard's task routes: the list with progress, results and testers,
// creation, reading, changes, archiving, deletion and order.
#include <algorithm>
#include <boost/describe.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "markdown/markdown.h"
#include "server/core/errors.h"
#include "server/core/respond.h"
#include "server/testing/codes.h"
#include "server/testing/testing_api.h"

namespace tvn {
using namespace server;

namespace {

constexpr std::size_t kOrderMax = 1000;

// The body of creation and change; absent (or null) members leave the task as it is.
struct TaskInput {
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> steps;
  std::optional<std::string> start_url;
  std::optional<std::string> starts_on;
  std::optional<std::string> ends_on;
  std::optional<std::vector<std::string>> audience;
  std::optional<bool> active;

  // Copies only the given members. An empty text or list counts as given and clears the field.
  // Nothing is checked here, so both callers run Clean on the whole task afterwards.
  void apply(Task& t) const {
    if (title) t.title = *title;
    if (description) t.description = *description;
    if (steps) t.steps = *steps;
    if (start_url) t.start_url = *start_url;
    if (starts_on) t.starts_on = *starts_on;
    if (ends_on) t.ends_on = *ends_on;
    if (audience) t.audience = *audience;
    if (active) t.active = *active;
  }
};
BOOST_DESCRIBE_STRUCT(TaskInput, (),
                      (title, description, steps, start_url, starts_on, ends_on, audience, active))

struct ArchiveBody {
  bool archived = false;
};
BOOST_DESCRIBE_STRUCT(ArchiveBody, (), (archived))

struct OrderBody {
  std::vector<std::int64_t> ids;
};
BOOST_DESCRIBE_STRUCT(OrderBody, (), (ids))

struct TaskList {
  std::vector<TaskResult> results;
  std::vector<Task> tasks;
  std::vector<TaskResult> testers;
};
BOOST_DESCRIBE_STRUCT(TaskList, (), (results, tasks, testers))

void render(Task& t) {
  // When rendering fails, description_html keeps the value it had and the task is still sent.
  auto html = markdown::User(t.description);
  if (html) t.description_html = std::move(*html);
}

// One entry per short key, from the newest of its known testers and results
// (on equal times the later one of the walk), newest first.
std::vector<TaskResult> testerList(const std::vector<TaskResult>& known,
                                   const std::vector<TaskResult>& results) {
  std::map<std::string, TaskResult> byKey;
  auto take = [&](const TaskResult& e) {
    auto it = byKey.find(e.tester);
    if (it != byKey.end() && e.updated_at < it->second.updated_at) return;
    // Only who the tester is and when they were last seen are copied; the other fields keep their
    // defaults, so an entry carries no single task's result.
    TaskResult entry;
    entry.tester = e.tester;
    entry.identify_id = e.identify_id;
    entry.name = e.name;
    entry.email = e.email;
    entry.updated_at = e.updated_at;
    byKey[e.tester] = std::move(entry);
  };
  // Known testers go first, so when a result has the same time as a known entry, the result's name
  // and address replace it.
  for (const TaskResult& k : known) take(k);
  for (const TaskResult& r : results) take(r);
  std::vector<TaskResult> out;
  out.reserve(byKey.size());
  for (auto& [key, entry] : byKey) out.push_back(std::move(entry));
  // The map hands the entries over in key order and the stable sort keeps that order for equal
  // times, so the list does not shuffle between calls.
  std::stable_sort(out.begin(), out.end(), [](const TaskResult& a, const TaskResult& b) {
    return a.updated_at > b.updated_at;
  });
  return out;
}

}  // namespace

std::optional<Task> TestingApi::taskFromPath(http::Response& w, const http::Request& r) {
  auto id = pathID(w, r, "tid");
  if (!id) return std::nullopt;
  auto t = store_.GetTask(*id);
  if (!t) {
    storeErr(w, t.error());
    return std::nullopt;
  }
  return std::move(*t);
}

// Reads the task back from the store, so the answer to a save shows what was stored and not what
// was sent. An error here is reported although the save before it has already happened.
void TestingApi::writeTask(http::Response& w, int status, std::int64_t id) {
  auto t = store_.GetTask(id);
  if (!t) return storeErr(w, t.error());
  render(*t);
  writeJSON(w, status, *t);
}

void TestingApi::listTasks(http::Response& w, const http::Request& r) {
  auto project = projects_.projectForTasks(w, r);
  if (!project) return;
  // Only the exact value "1" asks for archived tasks; a missing or different value asks for the
  // others.
  const bool archived = r.query("archived") == "1";
  auto tasks = store_.ListTasks(project->id, archived);
  if (!tasks) return storeErr(w, tasks.error());
  auto results = store_.ProjectResults(project->id);
  if (!results) return storeErr(w, results.error());
  auto known = store_.KnownTesters(project->id);
  if (!known) return storeErr(w, known.error());
  // Needs all three lists whole, so it must run before results and tasks are moved into the
  // answer.
  TaskProgressFor(*tasks, *results, *known);
  for (Task& t : *tasks) render(t);
  // Built from copies while results is still filled; after the move on the next line the testers
  // who appear only there would be lost.
  std::vector<TaskResult> testers = testerList(*known, *results);
  // Filled by position, so the order must follow the members of TaskList: results, tasks, testers.
  TaskList out{std::move(*results), std::move(*tasks), std::move(testers)};
  writeJSON(w, 200, out);
}

void TestingApi::createTask(http::Response& w, const http::Request& r) {
  auto project = projects_.projectForTasks(w, r);
  if (!project) return;
  TaskInput in;
  if (!decode(w, r, in)) return;
  Task t;
  t.project_id = project->id;
  // Set before apply, so a new task is active unless the body says otherwise.
  t.active = true;
  in.apply(t);
  // Runs after apply so that it sees the final values, and before CreateTask so that a refused
  // task is not stored.
  if (auto ok = t.Clean(project->origins); !ok) return writeError(w, 400, ok.error());
  if (auto ok = store_.CreateTask(t); !ok) return storeErr(w, ok.error());
  writeTask(w, 201, t.id);
}

void TestingApi::orderTasks(http::Response& w, const http::Request& r) {
  auto project = projects_.projectForTasks(w, r);
  if (!project) return;
  OrderBody in;
  if (!decode(w, r, in)) return;
  // Exactly 1000 ids are accepted; 1001 are refused before the store is asked.
  if (in.ids.size() > kOrderMax) return writeError(w, 400, errs::tooManyIDs);
  if (auto ok = store_.OrderTasks(project->id, in.ids); !ok) return storeErr(w, ok.error());
  w.writeHeader(204);
}

void TestingApi::getTask(http::Response& w, const http::Request& r) {
  auto t = taskFromPath(w, r);
  if (!t) return;
  render(*t);
  writeJSON(w, 200, *t);
}

void TestingApi::updateTask(http::Response& w, const http::Request& r) {
  auto t = taskFromPath(w, r);
  if (!t) return;
  TaskInput in;
  if (!decode(w, r, in)) return;
  // The path names only the task, so the project is found through the stored project_id.
  auto project = store_.GetProject(t->project_id);
  if (!project) return storeErr(w, project.error());
  // Absent members keep their stored values, and those are checked as well: a body that changes
  // just the title can be refused for an older value that no longer passes.
  in.apply(*t);
  // The whole task is checked again, against the project's origins of today.
  if (auto ok = t->Clean(project->origins); !ok) return writeError(w, 400, ok.error());
  if (auto ok = store_.UpdateTask(*t); !ok) return storeErr(w, ok.error());
  writeTask(w, 200, t->id);
}

void TestingApi::archiveTask(http::Response& w, const http::Request& r) {
  auto t = taskFromPath(w, r);
  if (!t) return;
  ArchiveBody in;
  if (!decode(w, r, in)) return;
  // The same route archives and restores: archived set to false brings the task back, and false is
  // also the default of the body's member.
  if (auto ok = store_.ArchiveTask(t->id, in.archived); !ok) return storeErr(w, ok.error());
  writeTask(w, 200, t->id);
}

void TestingApi::deleteTask(http::Response& w, const http::Request& r) {
  // Looked up first so that an id without a task gets the lookup's error and not a 204.
  auto t = taskFromPath(w, r);
  if (!t) return;
  if (auto ok = store_.DeleteTask(t->id); !ok) return storeErr(w, ok.error());
  w.writeHeader(204);
}

}  // namespace tvn
