// The dashboard's task routes over a real socket: creation and changes with
// their checks, the list with progress, results and testers, archiving,
// deletion and order.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "accounts_support.h"
#include "dashboard_support.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::codeOf;
using test::kJSON;
using test::kNow;
using test::parse;
using test::with;
using testing::run;
using testing::scalar;
namespace bj = boost::json;

// The tests write project ids straight into their paths, so the two rows have fixed ids. Shop
// lists an origin, which a task's start address has to match; Blog lists none and serves as the
// foreign or empty project.
class TasksAPI : public test::DashboardAPI {
 protected:
  void SetUp() override {
    // signIn can fail fatally inside its own function, which would merely return from there. The
    // wrapper ends SetUp as well, so no test runs without a session.
    ASSERT_NO_FATAL_FAILURE(signIn(false));
    run(app_.store(),
        "INSERT INTO projects (id, name, key, origins, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', '[\"https://shop.example\"]', 1, 1), (2, 'Blog', 'k2', '[]', 1, 1)");
  }

  // An empty who means the signed-in ann_, so leaving it empty does not make an anonymous request.
  test::RawResponse call(std::string_view method, const std::string& path,
                         const std::string& body = "", std::vector<std::string> who = {}) {
    if (who.empty()) who = ann_;
    return app_.call(method, "/api/v1" + path, with(who, kJSON), body);
  }
  std::int64_t create(const std::string& body, std::int64_t project = 1) {
    auto res = call("POST", "/projects/" + std::to_string(project) + "/tasks", body);
    EXPECT_EQ(res.status, 201) << res.body;
    // A refused creation has no id; at() then throws and ends the test instead of letting it go on
    // with a made-up number.
    return parse(res).at("id").as_int64();
  }
  std::string q(const std::string& sql) { return scalar(app_.store(), sql); }
};

TEST_F(TasksAPI, CreateAndChange) {
  // The title and the steps are trimmed and blank steps dropped: [" a ",""] is stored as ["a"].
  auto res = call("POST", "/projects/1/tasks",
                  R"({"title":" Pay ","description":"*now*","steps":[" a ",""],)"
                  R"("start_url":"https://shop.example/cart"})");
  ASSERT_EQ(res.status, 201) << res.body;
  bj::value t = parse(res);
  EXPECT_EQ(t.at("title"), "Pay");
  EXPECT_EQ(t.at("active"), true);
  EXPECT_EQ(t.at("position"), 0);
  EXPECT_EQ(t.at("steps"), bj::parse(R"(["a"])"));
  EXPECT_EQ(t.at("description_html"), "<p><em>now</em></p>\n");
  // Progress is part of the project's task list, not of the answer to a creation.
  EXPECT_FALSE(t.as_object().contains("progress"));
  const std::string id = std::to_string(t.at("id").as_int64());

  // Despite PUT the body is a partial change: members that are left out keep their value, and null
  // counts as left out.
  res = call("PUT", "/tasks/" + id, R"({"title":"Pay twice","steps":null})");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(parse(res).at("steps"), bj::parse(R"(["a"])")) << "null keeps the steps";
  EXPECT_EQ(parse(res).at("start_url"), "https://shop.example/cart");
  // An empty list, unlike null, really clears the steps.
  res = call("PUT", "/tasks/" + id, R"({"steps":[],"active":false})");
  EXPECT_EQ(parse(res).at("steps"), bj::parse("[]"));
  EXPECT_EQ(parse(res).at("active"), false);

  // The project no longer allows the start address's origin: any change fails.
  run(app_.store(), "UPDATE projects SET origins = '[]' WHERE id = 1");
  // The body touches the title alone, yet the stored start address is checked again and the whole
  // change is dropped, as the title read back shows.
  res = call("PUT", "/tasks/" + id, R"({"title":"x"})");
  EXPECT_EQ(codeOf(res), "task.startURLInvalid");
  EXPECT_EQ(q("SELECT title FROM test_tasks"), "Pay twice");

  // 2025-02-29 has the right form but 2025 is no leap year. "//x" has no scheme. A title of the
  // wrong type counts as bad JSON, not as a missing title.
  const struct {
    const char* body;
    int status;
    const char* code;
  } refusals[] = {
      {R"({"title":"  "})", 400, "task.titleRequired"},
      {R"({"title":"a","ends_on":"2025-02-29"})", 400, "task.dateInvalid"},
      {R"({"title":"a","start_url":"//x"})", 400, "task.startURLInvalid"},
      {R"({"title":1})", 400, "common.invalidJSON"},
  };
  for (const auto& c : refusals) {
    res = call("POST", "/projects/1/tasks", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(codeOf(res), c.code) << c.body;
  }
  EXPECT_EQ(q("SELECT COUNT(*) FROM test_tasks"), "1");
  EXPECT_EQ(call("POST", "/projects/9/tasks", R"({"title":"a"})").status, 404);
  // An id that is no number gets its own code, while 99 is a valid id without a row and ends in
  // 404.
  EXPECT_EQ(codeOf(call("GET", "/tasks/abc")), "common.invalidID");
  EXPECT_EQ(call("GET", "/tasks/99").status, 404);
  // The same token may read the task list in the next test; it is refused here because this
  // request writes.
  EXPECT_EQ(call("POST", "/projects/1/tasks", R"({"title":"a"})", readToken_).status, 403);
}

TEST_F(TasksAPI, ListWithProgressResultsAndTesters) {
  const std::int64_t a = create(R"({"title":"A"})");
  const std::int64_t b = create(R"({"title":"B"})");
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  ASSERT_EQ(call("POST", "/tasks/" + sb + "/archive", R"({"archived":true})").status, 200);
  // One reference ties the two reports and the result to the same tester. Their names differ and
  // their times rise from 10 to 30, so the merged entry reveals which row won.
  const std::string ref(64, 'f');
  run(app_.store(),
      "INSERT INTO reports (id, project_id, kind, status, name, email, comment, tester_ref, "
      "created_at, tester_updated_at) VALUES "
      "('r_aaaaaaaaaaaaaaaa', 1, 'bug', 'new', 'Old', 'old@x.example', 'c', '" +
          ref +
          "', 10, 10), ('r_aaaaaaaaaaaaaaab', 1, 'bug', 'new', 'Mid', 'mid@x.example', 'c', '" +
          ref +
          "', 20, 20);"
          "INSERT INTO test_results (task_id, tester_ref, tester_name, tester_email, result, "
          "created_at, updated_at) VALUES (" +
          sb + ", '" + ref + "', 'New', 'new@x.example', 'done', 30, 30)");

  // "true" does not ask for archived tasks; the parameter takes effect as "1", further down. Hence
  // one task here and two there.
  auto res = call("GET", "/projects/1/tasks?archived=true", "", readToken_);
  ASSERT_EQ(res.status, 200) << res.body;
  bj::value list = parse(res);
  ASSERT_EQ(list.at("tasks").as_array().size(), 1u);
  // A has no result of its own, and the project's one known tester counts as open. The two reports
  // name no task, so reports stays 0.
  EXPECT_EQ(list.at("tasks").at(0).at("progress"),
            bj::parse(R"({"done":0,"problem":0,"skipped":0,"open":1,"reports":0})"));
  ASSERT_EQ(list.at("results").as_array().size(), 1u) << "results of archived tasks too";
  // The full reference is kept from the dashboard; its first 12 characters are enough to tell
  // testers apart in the list.
  EXPECT_FALSE(list.at("results").at(0).as_object().contains("tester_ref"));
  EXPECT_EQ(list.at("results").at(0).at("tester"), bj::value(ref.substr(0, 12)));
  ASSERT_EQ(list.at("testers").as_array().size(), 1u);
  // Three rows become one tester with the name and address of the newest, New at 30. The entry has
  // the shape of a result, so the members that do not apply are 0 or "".
  EXPECT_EQ(list.at("testers").at(0),
            bj::parse(R"({"id":0,"task_id":0,"tester":")" + ref.substr(0, 12) +
                      R"(","name":"New","email":"new@x.example","result":"",)"
                      R"("created_at":0,"updated_at":30})"));

  list = parse(call("GET", "/projects/1/tasks?archived=1"));
  ASSERT_EQ(list.at("tasks").as_array().size(), 2u);
  EXPECT_EQ(list.at("tasks").at(1).at("id"), b);

  // Empty lists are sent as [] and not as null or left out.
  EXPECT_EQ(call("GET", "/projects/2/tasks").body,
            "{\"results\":[],\"tasks\":[],\"testers\":[]}\n");
}

TEST_F(TasksAPI, ArchiveDeleteAndOrder) {
  const std::int64_t a = create(R"({"title":"A"})");
  const std::int64_t b = create(R"({"title":"B"})");
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  auto res = call("POST", "/tasks/" + sa + "/archive", R"({"archived":true})");
  EXPECT_EQ(parse(res).at("archived_at"), kNow);
  res = call("POST", "/tasks/" + sa + "/archive", "{}");
  EXPECT_EQ(parse(res).at("archived_at"), 0) << "an empty body restores";

  // A gets a report and B a result, to set apart the two kinds of data that can hang on a task
  // when it is deleted.
  run(app_.store(),
      "INSERT INTO reports (id, project_id, kind, status, name, comment, task_id, created_at, "
      "tester_updated_at) VALUES ('r_aaaaaaaaaaaaaaaa', 1, 'bug', 'new', '', 'c', " +
          sa +
          ", 1, 1);"
          "INSERT INTO test_results (task_id, tester_ref, result, created_at, updated_at) "
          "VALUES (" +
          sb + ", 'x', 'done', 1, 1)");
  // Results block the deletion. A report does not: A is deleted next, and its report stays with
  // task_id set to NULL, which the query shows as "none".
  res = call("DELETE", "/tasks/" + sb);
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(codeOf(res), "task.hasResults");
  EXPECT_EQ(call("DELETE", "/tasks/" + sa).status, 204);
  EXPECT_EQ(q("SELECT COUNT(*) || ' ' || COALESCE(task_id, 'none') FROM reports"), "1 none");

  // Expected at position 2: A held 0 and is gone, B holds 1. Counting the remaining tasks would
  // give 1 and collide with B, so a new task goes after the highest position.
  const std::int64_t c = create(R"({"title":"C"})");
  const std::int64_t other = create(R"({"title":"O"})", 2);
  // One id from another project refuses the whole order. c comes first in the list and would have
  // moved to 0, but keeps position 2.
  res = call("POST", "/projects/1/tasks/order",
             "{\"ids\":[" + std::to_string(c) + "," + std::to_string(other) + "]}");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(q("SELECT position FROM test_tasks WHERE id = " + std::to_string(c)), "2");
  res = call("POST", "/projects/1/tasks/order", "{\"ids\":[" + std::to_string(c) + "," + sb + "]}");
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(q("SELECT position FROM test_tasks WHERE id = " + std::to_string(c)), "0");

  // The 0 and 1000 copies of c make 1001 ids, one more than the list accepted below.
  std::string ids = "0";
  for (int i = 1; i < 1001; ++i) ids += "," + std::to_string(c);
  res = call("POST", "/projects/1/tasks/order", "{\"ids\":[" + ids + "]}");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(codeOf(res), "common.invalidID");
  // One id plus 999 copies is exactly 1000, which passes; repeated ids are no reason for a
  // refusal.
  ids = std::to_string(c);
  for (int i = 1; i < 1000; ++i) ids += "," + std::to_string(c);
  EXPECT_EQ(call("POST", "/projects/1/tasks/order", "{\"ids\":[" + ids + "]}").status, 204);
}

}  // namespace
}  // namespace tvn
