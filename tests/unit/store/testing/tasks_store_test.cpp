// Test tasks and results in a real database: order, archiving, deletion,
// the result upsert, known testers, progress and the tester's own reports.
#include <gtest/gtest.h>

#include "store/codes.h"
#include "store/testing/codes.h"
#include "unit/store/testing/testing_fixture.h"

namespace tvn::testing {
namespace {

// Runs test tasks and their results through the store and checks the rows left behind, often with
// direct SQL through q(). Tasks come from task(), reports from report(), and SetTaskResult() joins
// the two under a tester's reference. That reference also ties together known testers, progress
// and a tester's own reports. Times follow now_, which a test moves on to tell creation from
// change. Damaged or foreign rows are written with SQL.
class Tasks : public TestingStore {
 protected:
  TesterInfo tester(const std::string& ref, const std::string& email = "") {
    return TesterInfo{ref, "", "Ann", email};
  }
  // Empty on success, so one comparison covers both outcomes.
  std::string code(const Result<void>& r) { return r ? "" : r.error().code; }
};

// Five tasks take positions 0 to 4. The archived one keeps its 4, so the next task gets 5 and the
// two do not clash when the archived one returns.
TEST_F(Tasks, PositionsCountArchivedTasksAndListOrder) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(task(1, "T" + std::to_string(i)));
  EXPECT_EQ(q("SELECT position FROM test_tasks WHERE id = " + std::to_string(ids[0])), "0");
  ASSERT_TRUE(store_->ArchiveTask(ids[4], true));
  const std::int64_t next = task();
  EXPECT_EQ(q("SELECT position FROM test_tasks WHERE id = " + std::to_string(next)), "5");

  auto shown = store_->ListTasks(1, false);
  ASSERT_TRUE(shown);
  // Four of the first five plus the new one; the archived task appears only when asked for.
  ASSERT_EQ(shown->size(), 5u);
  EXPECT_EQ(shown->back().id, next);
  auto all = store_->ListTasks(1, true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ(all->back().id, ids[4]) << "archived tasks come last";
  EXPECT_TRUE(all->front().steps.empty());

  ASSERT_TRUE(store_->ArchiveTask(ids[4], false));
  // Zero means not archived; taking a task back clears the time.
  EXPECT_EQ(store_->GetTask(ids[4])->archived_at, 0);
  EXPECT_EQ(code(store_->ArchiveTask(999, true)), "common.notFound");
}

// One value is valid JSON but no list, the other is cut off. Reading still succeeds, so one
// damaged column does not make the task unreachable.
TEST_F(Tasks, DamagedListsReadEmpty) {
  const std::int64_t id = task();
  run(*store_,
      "UPDATE test_tasks SET steps = 'null', audience = '[1' WHERE id = " + std::to_string(id));
  auto t = store_->GetTask(id);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->steps.empty());
  EXPECT_TRUE(t->audience.empty());
}

// Results block a deletion, reports do not: a report outlives its task and only loses the link.
TEST_F(Tasks, DeleteOnlyWithoutResults) {
  const std::int64_t kept = task();
  const std::int64_t gone = task();
  report('a', "ref-a", "ann@shop.example");
  // There is just one report, so the update needs no condition.
  run(*store_, "UPDATE reports SET task_id = " + std::to_string(gone));
  ASSERT_TRUE(store_->SetTaskResult(kept, tester("ref-a"), "done", "", ""));

  EXPECT_EQ(code(store_->DeleteTask(kept)), "task.hasResults");
  EXPECT_TRUE(store_->GetTask(kept).has_value());
  EXPECT_EQ(code(store_->DeleteTask(gone)), "");
  // q() gives SQL NULL as the text "NULL".
  EXPECT_EQ(q("SELECT task_id FROM reports"), "NULL");
  EXPECT_EQ(code(store_->DeleteTask(gone)), "common.notFound");
}

TEST_F(Tasks, OrderIsAllOrNothing) {
  const std::int64_t a = task(), b = task(), c = task();
  const std::int64_t other = task(2);
  // The task of project 2 stands in the middle, so c comes before the error. Unchanged positions
  // show that nothing of the order was kept.
  const std::vector<std::int64_t> bad = {c, other, a};
  EXPECT_EQ(code(store_->OrderTasks(1, bad)), "common.notFound");
  EXPECT_EQ(q("SELECT group_concat(position) FROM (SELECT position FROM test_tasks WHERE "
              "project_id = 1 ORDER BY id)"),
            "0,1,2");
  // c is named first and last, and the later place counts: the order becomes a, b, c.
  const std::vector<std::int64_t> good = {c, a, b, c};
  ASSERT_TRUE(store_->OrderTasks(1, good));
  EXPECT_EQ(q("SELECT group_concat(id) FROM (SELECT id FROM test_tasks WHERE project_id = 1 "
              "ORDER BY position)"),
            std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
}

// One tester has one result per task, and each step overwrites it. A "problem" without a report
// keeps the stored one; "done" clears it, so the next "problem" without a report has nothing to
// keep.
TEST_F(Tasks, ResultUpsertKeepsTheRightReport) {
  const std::int64_t t = task();
  report('a', "ref-a", "");
  report('b', "ref-a", "");
  auto reportOf = [&] { return q("SELECT report_id FROM test_results"); };
  struct Step {
    const char* result;
    std::string reportID;
    std::string want;
  };
  const Step steps[] = {
      {"problem", rid('a'), rid('a')}, {"problem", "", rid('a')},       {"done", "", "NULL"},
      {"problem", "", "NULL"},         {"problem", rid('b'), rid('b')},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(store_->SetTaskResult(t, tester("ref-a"), s.result, "", s.reportID));
    EXPECT_EQ(reportOf(), s.want) << s.result << " " << s.reportID;
  }
  // Deleting the report empties the link but leaves the result, so the tester's answer is not
  // lost.
  run(*store_, "DELETE FROM reports WHERE id = '" + rid('b') + "'");
  EXPECT_EQ(q("SELECT COUNT(*) || ' ' || COALESCE(report_id, 'none') FROM test_results"), "1 none");
}

TEST_F(Tasks, ResultValuesAndTimes) {
  const std::int64_t t = task();
  // "open" means no result. It stores nothing, so even a comment over the limit of 2000 is
  // accepted.
  EXPECT_EQ(code(store_->SetTaskResult(t, tester("r"), "open", std::string(5000, 'c'), "")), "");
  // Values are case-sensitive: "Done" is not "done".
  EXPECT_EQ(code(store_->SetTaskResult(t, tester("r"), "Done", "", "")), "task.resultInvalid");
  EXPECT_EQ(code(store_->SetTaskResult(t, tester("r"), "done", std::string(2001, 'c'), "")),
            "task.tooLong");
  EXPECT_EQ(q("SELECT COUNT(*) FROM test_results"), "0");
  ASSERT_TRUE(store_->SetTaskResult(t, {"r", "u1", "Ann", "ann@x.example"}, "done",
                                    std::string(2000, 'c'), ""));
  now_ += 60;
  // Unlike the report link, the tester's data and the comment are replaced even by blanks. The
  // creation time stays and only the change time moves on by 60.
  ASSERT_TRUE(store_->SetTaskResult(t, {"r", "", "", ""}, "skipped", "", ""));
  EXPECT_EQ(q("SELECT created_at || ' ' || updated_at || ' [' || identify_id || tester_name || "
              "tester_email || comment || '] ' || result FROM test_results"),
            "1700000000 1700000060 [] skipped");
  // Going back to "open" removes the stored row.
  ASSERT_TRUE(store_->SetTaskResult(t, tester("r"), "open", "", ""));
  EXPECT_EQ(q("SELECT COUNT(*) FROM test_results"), "0");
  EXPECT_FALSE(store_->SetTaskResult(999, tester("r"), "done", "", "")) << "foreign key";
}

// Two reports share ref-a, and the one created at 20 supplies name, address and id. A report
// without a reference names no tester, and the one in project 2 does not count for project 1.
TEST_F(Tasks, KnownTestersFromTheNewestReport) {
  report('a', "ref-a", "old@x.example", 10, 1, R"({"id":"u-old"})", "Old");
  report('b', "ref-a", "new@x.example", 20, 1, R"({"id":"u-new"})", "New");
  report('c', "", "nobody@x.example", 30);
  report('d', "ref-d", "other@x.example", 5, 2);
  auto known = store_->KnownTesters(1);
  ASSERT_TRUE(known);
  ASSERT_EQ(known->size(), 1u);
  EXPECT_EQ(known->front().name, "New");
  EXPECT_EQ(known->front().email, "new@x.example");
  EXPECT_EQ(known->front().identify_id, "u-new");
  EXPECT_EQ(known->front().updated_at, 20);
  EXPECT_EQ(known->front().tester, "ref-a");
}

// Three testers take part: ref-a and ref-b have reports, ref-c has only a result. Someone counts
// as open on a task when the audience admits them and they have no result there.
TEST_F(Tasks, ProgressCountsResultsAndOpenTestersInTheAudience) {
  const std::int64_t open = task(), listed = task(), archived = task();
  run(*store_, "UPDATE test_tasks SET audience = '[\"vip@x.example\"]' WHERE id = " +
                   std::to_string(listed));
  ASSERT_TRUE(store_->ArchiveTask(archived, true));
  report('a', "ref-a", "ann@x.example");  // known only from a report
  report('b', "ref-b", "vip@x.example");
  ASSERT_TRUE(store_->SetTaskResult(listed, tester("ref-a", "ann@x.example"), "done", "", ""));
  ASSERT_TRUE(
      store_->SetTaskResult(open, tester("ref-b", "vip@x.example"), "problem", "", rid('b')));
  // A tester known only from a result on another task.
  ASSERT_TRUE(store_->SetTaskResult(open, tester("ref-c", ""), "skipped", "", ""));

  auto tasks = store_->ListTasks(1, true);
  auto results = store_->ProjectResults(1);
  auto known = store_->KnownTesters(1);
  ASSERT_TRUE(tasks && results && known);
  // Fills progress in the loaded tasks themselves, so it must run before progress() reads it.
  // Testers are gathered from results and known testers together; ref-c would be missed with the
  // second list alone.
  TaskProgressFor(*tasks, *results, *known);
  // The order is done, problem, skipped, open, reports. An unknown id gives an empty list, which
  // matches no expectation.
  auto progress = [&](std::int64_t id) {
    for (const Task& t : *tasks)
      if (t.id == id) {
        const TaskProgress& p = *t.progress;
        return std::vector<std::int64_t>{p.done, p.problem, p.skipped, p.open, p.reports};
      }
    return std::vector<std::int64_t>{};
  };
  // ref-b has the problem with one report, ref-c skipped, and ref-a is left as open.
  EXPECT_EQ(progress(open), (std::vector<std::int64_t>{0, 1, 1, 1, 1}));
  // ref-a is not in the audience but its "done" counts; ref-b is listed and open.
  EXPECT_EQ(progress(listed), (std::vector<std::int64_t>{1, 0, 0, 1, 0}));
  // No results and an empty audience, so all three testers are open, though the task is archived.
  EXPECT_EQ(progress(archived), (std::vector<std::int64_t>{0, 0, 0, 3, 0}));

  std::vector<Task> empty = *store_->ListTasks(2, true);
  // Project 2 has no tasks, so front() below is this one. Progress is set even when there are no
  // testers.
  empty.push_back(Task{});
  TaskProgressFor(empty, {}, {});
  EXPECT_EQ(empty.front().progress->open, 0);
}

TEST_F(Tasks, TesterReportsWithReplies) {
  // The creation times are 197, 198 and 199, so a limit of 2 returns c and b.
  for (char c = 'a'; c <= 'c'; ++c) report(c, "ref-a", "", 100 + c);
  report('d', "ref-b", "");
  run(*store_,
      "UPDATE reports SET comment = printf('%.1001c', 'x'), screenshot = "
      "'screenshot.png' WHERE id = '" +
          rid('c') +
          "';"
          "INSERT INTO report_notes (report_id, kind, text, created_at, updated_at) VALUES "
          "('" +
          rid('c') + "', 'reply', 'second', 500, 900), ('" + rid('c') +
          "', 'reply', 'first', 400, 0), ('" + rid('c') + "', 'note', 'internal', 1, 0)");
  auto mine = store_->TesterReports(1, "ref-a", 2);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->size(), 2u);
  const TesterReport& top = mine->front();
  EXPECT_EQ(top.id, rid('c'));
  // The comment has 1001 characters; the list cuts it to 1000 and adds an ellipsis.
  EXPECT_EQ(top.comment, std::string(1000, 'x') + "…");
  EXPECT_TRUE(top.has_screenshot);
  // The internal note is left out. Replies are sorted by creation, 400 before 500, although
  // "second" was inserted first.
  ASSERT_EQ(top.replies.size(), 2u);
  EXPECT_EQ(top.replies[0].text, "first");
  // The edited reply at 900 is newer than the report at 199 and sets the time shown.
  EXPECT_EQ(top.updated_at, 900);
  // A blank reference finds nothing, rather than the reports stored without one.
  EXPECT_TRUE(store_->TesterReports(1, "", 50)->empty());

  EXPECT_EQ(*store_->TesterScreenshot(1, "ref-a", rid('c')), "screenshot.png");
  // Each row fails for one reason: another tester's reference, a report without a screenshot, the
  // wrong project, a blank reference. All give the same code.
  for (auto [ref, id, project] : {std::tuple{"ref-b", rid('c'), 1},
                                  {"ref-a", rid('a'), 1},
                                  {"ref-a", rid('c'), 2},
                                  {"", rid('c'), 1}}) {
    auto shot = store_->TesterScreenshot(project, ref, id);
    EXPECT_EQ(shot ? "" : shot.error().code, "common.notFound") << ref << " " << id;
  }
}

}  // namespace
}  // namespace tvn::testing
