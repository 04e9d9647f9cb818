// list_test_tasks, create_test_task and update_test_task: exact result texts,
// the task checks' error texts, and no tester identity in the list.
#include <gtest/gtest.h>

#include "unit/server/assistant/assistant_fixture.h"

namespace tvn::testing {
namespace {

namespace bj = boost::json;

// Tasks and results are written straight to the store, so the list and update tests do not depend
// on create_test_task working.
class TaskTools : public AssistantFixture {
 protected:
  // The origin matters for start_url, which may be a path or an address on one of the project's
  // origins. tasksOn sets the test_tasks feature, which decides whether create_test_task adds its
  // note.
  Project shop(bool tasksOn = true, std::string name = "Shop") {
    return project(std::move(name),
                   {.origins = std::vector<std::string>{"https://shop.example"},
                    .features = std::map<std::string, bool>{{"test_tasks", tasksOn}}});
  }
  // Works on its own copy of t and returns it after CreateTask, so callers can use its id. EXPECT
  // is used because gtest's ASSERT macros need a function that returns void.
  Task task(const Project& p, std::string title, Task t = {}) {
    t.project_id = p.id;
    t.title = std::move(title);
    EXPECT_TRUE(store_->CreateTask(t));
    return t;
  }
  void result(const Task& t, std::string ref, std::string res, std::string comment = "",
              std::string reportID = "") {
    TesterInfo who{ref, "id-" + ref, "Name " + ref, ref + "@example.net"};
    ASSERT_TRUE(store_->SetTaskResult(t.id, who, res, comment, reportID));
  }
};

TEST_F(TaskTools, ListWithProgressAndProblems) {
  Project p = shop();
  Report r = report(p, kToolClock - 30);
  // The description is one character over what the list shows: 1001 in, 1000 plus "…" out.
  Task pay = task(p, "Pay with a card",
                  {.description = std::string(1001, 'd'),
                   .steps = {"Add an item", "Pay"},
                   .start_url = "/cart",
                   .ends_on = "2026-12-01"});
  Task old = task(p, "Old flow");
  ASSERT_TRUE(store_->ArchiveTask(old.id, true));
  // Three testers give three different results, so progress shows one each for worked, problem and
  // skipped, and open is 0. The stored result "done" is reported as worked.
  result(pay, "tester-a", "done");
  result(pay, "tester-b", "problem", "Card refused", r.id);
  result(pay, "tester-c", "skipped");
  result(old, "tester-a", "problem", "Old button gone");

  EXPECT_EQ(ok("list_test_tasks", {{"project_id", p.id}}), R"({
 "test_tasks": [
  {
   "active": true,
   "description": ")" + std::string(1000, 'd') + R"(…",
   "ends_on": "2026-12-01",
   "id": )" + std::to_string(pay.id) + R"(,
   "problems": [
    {
     "at": "2026-11-10T10:00:00Z",
     "comment": "Card refused",
     "report_id": ")" + r.id + R"("
    }
   ],
   "progress": {
    "open": 0,
    "problem": 1,
    "skipped": 1,
    "worked": 1
   },
   "start_url": "/cart",
   "steps": [
    "Add an item",
    "Pay"
   ],
   "title": "Pay with a card"
  }
 ]
})");
  // Archived tasks come last, with their problems, only when asked for.
  auto all = bj::parse(ok("list_test_tasks", {{"project_id", p.id}, {"archived", true}}));
  const auto& tasks = all.at("test_tasks").as_array();
  ASSERT_EQ(tasks.size(), 2u);
  // Open is 2 here although one tester alone answered this task: the other two are known from
  // their results on the first task, so 3 testers less 1 result leaves 2. The problem has no
  // report_id key because no report was given with it.
  EXPECT_EQ(bj::serialize(tasks[1]),
            R"({"active":true,"description":"","id":)" + std::to_string(old.id) +
                R"(,"problems":[{"at":"2026-11-10T10:00:00Z","comment":"Old button gone"}],)"
                R"("progress":{"open":2,"problem":1,"skipped":0,"worked":0},"steps":[],)"
                R"("title":"Old flow"})");
  // Searches the text with the archived task included, so the problems of both tasks are covered.
  const std::string text = ok("list_test_tasks", {{"project_id", p.id}, {"archived", true}});
  for (const char* secret : {"tester-", "example.net", "Name ", "id-"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;

  // A project without tasks gives an empty list, while an unknown project ID is an error.
  EXPECT_EQ(ok("list_test_tasks", {{"project_id", project("Empty").id}}),
            "{\n \"test_tasks\": []\n}");
  EXPECT_EQ(fails("list_test_tasks", {{"project_id", p.id + 50}}), "common.notFound: not found");
}

// Title and steps are trimmed, and the step that is empty is dropped, so three entries become two.
// Null for description or audience counts as not given. Switched-off test tasks do not stop the
// creation; they add the note to the answer.
TEST_F(TaskTools, CreateCleansAndNotesSwitchedOffTasks) {
  Project p = shop(false);
  const std::string got = ok("create_test_task", {{"project_id", p.id},
                                                  {"title", "  Sign up  "},
                                                  {"steps", bj::array{" Open ", "", "Submit"}},
                                                  {"start_url", "https://shop.example/join"},
                                                  {"description", nullptr},
                                                  {"audience", nullptr}});
  // The answer contains the new task's ID, so the stored task is read back to build the expected
  // text.
  auto stored = store_->ListTasks(p.id, false);
  ASSERT_TRUE(stored && stored->size() == 1);
  const Task& t = stored->front();
  EXPECT_EQ(got, R"({
 "note": "the project has test tasks switched off – testers only see the task after update_project features {test_tasks: true}",
 "test_task": {
  "active": true,
  "archived": false,
  "audience": [],
  "ends_on": "",
  "id": )" + std::to_string(t.id) +
                     R"(,
  "project_id": )" + std::to_string(p.id) +
                     R"(,
  "start_url": "https://shop.example/join",
  "starts_on": "",
  "steps": [
   "Open",
   "Submit"
  ],
  "title": "Sign up"
 }
})");
  // With test tasks switched on there must be no note key at all, not an empty one.
  EXPECT_FALSE(
      bj::parse(ok("create_test_task", {{"project_id", shop(true, "Blog").id}, {"title", "x"}}))
          .as_object()
          .contains("note"));

  // Each entry breaks one rule: no title, a start one day after the end, an address outside the
  // project's origins, and an unknown project.
  const struct {
    bj::object args;
    std::string text;
  } errors[] = {
      {{{"project_id", p.id}}, "task.titleRequired: title required (max 200 characters)"},
      {{{"project_id", p.id},
        {"title", "x"},
        {"starts_on", "2026-12-02"},
        {"ends_on", "2026-12-01"}},
       "task.dateInvalid: dates must be YYYY-MM-DD and starts_on <= ends_on"},
      {{{"project_id", p.id}, {"title", "x"}, {"start_url", "https://evil.example/"}},
       "task.startURLInvalid: start_url must be a path (/…) or an address on one of the "
       "project's origins"},
      {{{"project_id", p.id + 50}, {"title", "x"}}, "common.notFound: not found"},
  };
  for (const auto& e : errors) EXPECT_EQ(fails("create_test_task", e.args), e.text);
  // The last argument false makes the call with a token that may not write. The arguments are
  // valid, so the token is the reason for the refusal.
  EXPECT_EQ(call("create_test_task", {{"project_id", p.id}, {"title", "x"}}, true, false).text,
            "auth.readOnlyToken: this token can only read");
}

// Null steps and the unmentioned audience must both keep their stored values, while title, active
// and archived change in one call.
TEST_F(TaskTools, UpdateChangesGivenFieldsAndArchiving) {
  Project p = shop();
  Task t = task(p, "Pay", {.steps = {"one"}, .audience = {"vip@example.com"}});
  auto got = bj::parse(ok("update_test_task", {{"task_id", t.id},
                                               {"title", "Pay twice"},
                                               {"steps", nullptr},
                                               {"active", false},
                                               {"archived", true}}));
  EXPECT_EQ(bj::serialize(got),
            R"({"test_task":{"active":false,"archived":true,"audience":["vip@example.com"],)"
            R"("ends_on":"","id":)" +
                std::to_string(t.id) + R"(,"project_id":)" + std::to_string(p.id) +
                R"(,"start_url":"","starts_on":"","steps":["one"],"title":"Pay twice"}})");
  // Only archived false restores it; the fields stay.
  auto restored = bj::parse(ok("update_test_task", {{"task_id", t.id}, {"archived", false}}));
  EXPECT_EQ(restored.at("test_task").at("archived"), false);
  EXPECT_EQ(restored.at("test_task").at("title"), "Pay twice");

  // A failing check stores nothing, archiving included.
  EXPECT_EQ(fails("update_test_task", {{"task_id", t.id}, {"title", " "}, {"archived", true}}),
            "task.titleRequired: title required (max 200 characters)");
  // archived_at is 0 while a task is not archived. The call before restored the task, so a nonzero
  // value would mean that archiving was applied although the blank title failed.
  EXPECT_EQ(store_->GetTask(t.id)->archived_at, 0);
  // The ID is nine past the one task in the store, so no such task exists.
  EXPECT_EQ(fails("update_test_task", {{"task_id", t.id + 9}, {"title", "x"}}),
            "common.notFound: not found");
}

}  // namespace
}  // namespace tvn::testing
