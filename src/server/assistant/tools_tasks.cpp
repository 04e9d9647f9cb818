// Test tasks for an assistant: the project's tasks with progress and the
// problems testers reported (their comments only, never who they are), and
// creation and changes with the same checks as the dashboard.
#include "server/assistant/args.h"
#include "server/assistant/assistant_api.h"
#include "server/assistant/conventions.h"
#include "store/testing/task.h"

namespace tvn {

namespace bj = boost::json;
using assistant::listProperty;
using assistant::present;
using assistant::property;
using assistant::sortedObject;

namespace {

// mcpCreateTask adds this as "note" when the project has test_tasks off. The task is stored all
// the same, so the note is the reply's one hint that testers do not see it yet.
constexpr const char* kTasksOffNote =
    "the project has test tasks switched off – testers only see the task after update_project "
    "features {test_tasks: true}";

// The task members shared by create_test_task and update_test_task.
bj::object taskProperties() {
  // The keys must match the ones applyTask reads: a name added here alone is offered but ignored,
  // and one added there alone works without being announced.
  return bj::object{
      {"title", property("string", "title shown to testers", true)},
      {"description", property("string", "Markdown description", true)},
      {"steps", listProperty("steps of the checklist; replaces the list")},
      {"start_url", property("string", "start page (path or address on an allowed origin)", true)},
      {"starts_on", property("string", "YYYY-MM-DD, empty = now", true)},
      {"ends_on", property("string", "YYYY-MM-DD inclusive, empty = open", true)},
      {"audience", listProperty("identify IDs or emails; empty = all testers (a display filter "
                                "unless signed identify is on)")},
      {"active", property("boolean", "inactive tasks are not shown", true)}};
}

// Lays the present task members over t.
void applyTask(const bj::object& args, Task& t) {
  // A key that is not present leaves the field as it was. This lets create and update share the
  // code: create starts from a fresh Task, update from the stored one.
  auto text = [&](std::string_view key, std::string& out) {
    if (present(args, key)) out = assistant::textArg(args, key);
  };
  text("title", t.title);
  text("description", t.description);
  // The new list takes the place of the old one and is not merged, so a caller who wants to add
  // one step has to send all of them.
  if (present(args, "steps")) t.steps = assistant::textList(args.at("steps"));
  text("start_url", t.start_url);
  text("starts_on", t.starts_on);
  text("ends_on", t.ends_on);
  if (present(args, "audience")) t.audience = assistant::textList(args.at("audience"));
  if (present(args, "active")) t.active = assistant::boolArg(args, "active", true);
}

// Both write tools reply with this shape. The archive time is reduced to a flag: 0 gives archived
// false, any other value true.
bj::object taskSummary(const Task& t) {
  return sortedObject({{"id", t.id},
                       {"project_id", t.project_id},
                       {"title", t.title},
                       {"steps", assistant::textArray(t.steps)},
                       {"start_url", t.start_url},
                       {"starts_on", t.starts_on},
                       {"ends_on", t.ends_on},
                       {"audience", assistant::textArray(t.audience)},
                       {"active", t.active},
                       {"archived", t.archived_at != 0}});
}

}  // namespace

mcp::Tool AssistantApi::listTasksTool() {
  return {"list_test_tasks",
          "",
          "List the test tasks of a project with steps and progress (worked, problem, skipped, "
          "open).",
          assistant::objectSchema(
              bj::object{{"project_id", property("integer", "project ID")},
                         {"archived", property("boolean", "include archived tasks")}},
              {"archived"}),
          assistant::readAnnotations(),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            // The handler captures this, so the AssistantApi object has to outlive the Tool it
            // hands out; the same holds for the other tools.
            return mcpListTasks(ctx, args);
          }};
}

mcp::Tool AssistantApi::createTaskTool() {
  bj::object props{{"project_id", property("integer", "project ID")}};
  for (auto& [k, v] : taskProperties()) props[k] = v;
  bj::object schema = assistant::objectSchema(std::move(props));
  // Replaces the required list as a whole, leaving project_id as the one member a caller must
  // send. A missing title is therefore not caught here but reaches Clean as the Task default.
  schema["required"] = bj::array{"project_id"};
  return {"create_test_task",
          "",
          "Create a test task for testers of a project (checklist in the widget). Requires a "
          "write token.",
          std::move(schema),
          assistant::writeAnnotations(false),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpCreateTask(ctx, args);
          }};
}

mcp::Tool AssistantApi::updateTaskTool() {
  bj::object props{{"task_id", property("integer", "test task ID")}};
  for (auto& [k, v] : taskProperties()) props[k] = v;
  // Kept out of taskProperties because applyTask does not handle it: mcpUpdateTask passes it to
  // ArchiveTask in a step of its own, and create_test_task does not offer it.
  props["archived"] =
      property("boolean", "true archives (hidden, results kept), false restores", true);
  bj::object schema = assistant::objectSchema(std::move(props));
  schema["required"] = bj::array{"task_id"};
  return {"update_test_task",
          "",
          "Change a test task; only given fields change. archived: true hides it (keeps "
          "results), false restores it. Requires a write token.",
          std::move(schema),
          assistant::writeAnnotations(true),
          [this](const mcp::CallContext& ctx, const bj::object& args) {
            return mcpUpdateTask(ctx, args);
          }};
}

// Loads the project, its tasks, the results and the known testers in turn and gives up at the
// first failure, so a reply never carries progress built from half the data.
AssistantApi::ToolOut AssistantApi::mcpListTasks(const mcp::CallContext&, const Args& args) {
  auto project = store_.GetProject(assistant::intArg(args, "project_id"));
  if (!project) return Fail(assistant::toolError(project.error()));
  auto tasks = store_.ListTasks(project->id, assistant::boolArg(args, "archived", false));
  if (!tasks) return Fail(assistant::toolError(tasks.error()));
  auto results = store_.ProjectResults(project->id);
  if (!results) return Fail(assistant::toolError(results.error()));
  auto known = store_.KnownTesters(project->id);
  if (!known) return Fail(assistant::toolError(known.error()));
  // Works on the tasks in place, so it has to run before the loop below reads their progress
  // member.
  TaskProgressFor(*tasks, *results, *known);

  bj::array list;
  for (const Task& t : *tasks) {
    const TaskProgress progress = t.progress.value_or(TaskProgress{});
    bj::object o{{"id", t.id},
                 {"title", t.title},
                 {"description", assistant::cutText(t.description, 1000)},
                 {"steps", assistant::textArray(t.steps)},
                 {"active", t.active},
                 {"progress", sortedObject({{"worked", progress.done},
                                            {"problem", progress.problem},
                                            {"skipped", progress.skipped},
                                            {"open", progress.open}})}};
    if (!t.start_url.empty()) o["start_url"] = t.start_url;
    if (!t.ends_on.empty()) o["ends_on"] = t.ends_on;
    // Only what went wrong, never who said so.
    bj::array problems;
    // Walks the results of the whole project once per task, so the work grows with tasks times
    // results: 20 tasks and 500 results make 10000 checks.
    for (const TaskResult& r : *results) {
      if (r.task_id != t.id || r.result != kResultProblem) continue;
      bj::object p{{"comment", assistant::cutText(r.comment, 300)},
                   {"at", assistant::utc(r.updated_at)}};
      if (!r.report_id.empty()) p["report_id"] = r.report_id;
      problems.emplace_back(sortedObject(std::move(p)));
    }
    // A task without reported problems has no "problems" member at all rather than an empty list.
    if (!problems.empty()) o["problems"] = std::move(problems);
    list.emplace_back(sortedObject(std::move(o)));
  }
  return assistant::jsonResult(bj::object{{"test_tasks", std::move(list)}});
}

AssistantApi::ToolOut AssistantApi::mcpCreateTask(const mcp::CallContext& ctx, const Args& args) {
  // Task changes record no author; only the access counts.
  if (auto access = assistant::writeAccess(ctx); !access) return Fail(access.error());
  // More than the ID is needed from the project: Clean takes its origins, and its features decide
  // on the note.
  auto project = store_.GetProject(assistant::intArg(args, "project_id"));
  if (!project) return Fail(assistant::toolError(project.error()));
  Task t;
  t.project_id = project->id;
  // Set before applyTask so that a call without "active" creates an active task while active:
  // false still wins.
  t.active = true;
  applyTask(args, t);
  // Has to come after applyTask, to see the merged values, and before CreateTask, so that a
  // refused task is not stored.
  if (auto clean = t.Clean(project->origins); !clean)
    return Fail(assistant::toolError(clean.error()));
  // The reply is built from t after this call, not from a second read, so it shows what CreateTask
  // left in t.
  if (auto made = store_.CreateTask(t); !made) return Fail(assistant::toolError(made.error()));
  bj::object out{{"test_task", taskSummary(t)}};
  if (!project->features.test_tasks) out["note"] = kTasksOffNote;
  return assistant::jsonResult(sortedObject(std::move(out)));
}

AssistantApi::ToolOut AssistantApi::mcpUpdateTask(const mcp::CallContext& ctx, const Args& args) {
  // Task changes record no author; only the access counts.
  if (auto access = assistant::writeAccess(ctx); !access) return Fail(access.error());
  auto task = store_.GetTask(assistant::intArg(args, "task_id"));
  if (!task) return Fail(assistant::toolError(task.error()));
  // Taken from the stored task, not from the arguments, so a call cannot move a task to another
  // project. The ID is read here, before the task is moved from below.
  auto project = store_.GetProject(task->project_id);
  if (!project) return Fail(assistant::toolError(project.error()));
  Task t = std::move(*task);
  // Lays the arguments over the stored values, so Clean then checks the whole task, including
  // fields the caller did not send.
  applyTask(args, t);
  if (auto clean = t.Clean(project->origins); !clean)
    return Fail(assistant::toolError(clean.error()));
  if (auto saved = store_.UpdateTask(t); !saved) return Fail(assistant::toolError(saved.error()));
  if (present(args, "archived")) {
    // The field changes above stay stored when this fails.
    if (auto archived = store_.ArchiveTask(t.id, assistant::boolArg(args, "archived", false));
        !archived)
      return Fail(assistant::toolError(archived.error()));
  }
  // ArchiveTask gets just the ID, so t still holds the old archived_at; reading the task again
  // makes the reply show the new state.
  auto after = store_.GetTask(t.id);
  if (!after) return Fail(assistant::toolError(after.error()));
  return assistant::jsonResult(bj::object{{"test_task", taskSummary(*after)}});
}

}  // namespace tvn
