/*
 * Checks how releases are pieced together from reports, source maps, error tallies, release users,
 * history and notes, and how two releases are compared. The tests write rows straight into those
 * tables and compare the summaries, the groups of a release and the task problems. Occurrences
 * without a release form a release with an empty name, whose errors are what a group's count
 * leaves after its tallies. Rates and the comparison are plain functions, tested without any
 * stored rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/write.h"
#include "store/codes.h"
#include "unit/store/errors/error_fixture.h"

namespace tvn {
namespace {

using testing::ErrorStoreTest;
using testing::run;

class ReleasesTest : public ErrorStoreTest {
 protected:
  // Writes a report of project 1. Text arguments are quoted here, but task goes into the SQL as it
  // is, so it must be a number or the word NULL.
  void report(const std::string& id, const std::string& release, std::int64_t at,
              const std::string& name, const std::string& email = "",
              const std::string& identify = "{}", const std::string& ref = "",
              const std::string& task = "NULL") {
    run(*store_,
        "INSERT INTO reports (id, project_id, kind, name, email, comment, release, identify, "
        "tester_ref, task_id, created_at) VALUES (" +
            quote(id) + ", 1, 'bug', " + quote(name) + ", " + quote(email) + ", 'c', " +
            quote(release) + ", " + quote(identify) + ", " + quote(ref) + ", " + task + ", " +
            std::to_string(at) + ")");
  }
  // One source map is enough to make a release known, with the upload time as its first and last
  // seen.
  void map(const std::string& release, const std::string& name, std::int64_t at) {
    run(*store_,
        "INSERT INTO sourcemaps (project_id, release, name, size, created_at) VALUES (1, " +
            quote(release) + ", " + quote(name) + ", 1, " + std::to_string(at) + ")");
  }
  // Gives the whole list as JSON, so one comparison covers order, fields and values. A failed call
  // is reported and gives an empty string, which differs from the [] of an empty list.
  std::string releases(std::int64_t project = 1) {
    auto list = store_->Releases(project);
    EXPECT_TRUE(list.has_value()) << list.error().text();
    return list ? json::write(*list) : "";
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // value_or returns a vector of its own, which lives as long as the loop. A failed call gives
    // an empty list, so the comparison in the test fails rather than the read.
    for (const ReleaseSummary& s : store_->Releases(1).value_or(std::vector<ReleaseSummary>{}))
      out.push_back(s.release);
    return out;
  }
};

TEST_F(ReleasesTest, SummaryGathersEveryTable) {
  EXPECT_EQ(releases(), "[]");

  // Release 1.0: seven reports by five testers (one identity twice, one tester
  // reference, one address in two letter cases, two names).
  report("r_aaaaaaaaaaaaaaa1", "1.0", 100, "Al", "al@x.test", R"({"id":"u1"})");
  // Shares the identity id with the report before it, so a different name and no address still
  // make one tester.
  report("r_aaaaaaaaaaaaaaa2", "1.0", 101, "Al again", "", R"({"id":"u1"})");
  // The name Al occurs before, but the reference ranks above it and makes a separate tester.
  report("r_aaaaaaaaaaaaaaa3", "1.0", 102, "Al", "", "{}", "ref1");
  report("r_aaaaaaaaaaaaaaa4", "1.0", 103, "X", "Bea@Example.test");
  // Addresses are compared without regard to letter case, so this is the tester of the report
  // above despite the other name.
  report("r_aaaaaaaaaaaaaaa5", "1.0", 104, "Y", "bea@example.TEST");
  report("r_aaaaaaaaaaaaaaa6", "1.0", 105, "Bo");
  report("r_aaaaaaaaaaaaaaa7", "1.0", 106, "Cy");
  report("r_aaaaaaaaaaaaaaa8", "", 50, "Dee");
  // Group 1 new in 1.0 and regressed there; group 2 has 3 of its 5 without release.
  group({.id = 1, .count = 3, .firstSeen = 80, .lastSeen = 300, .firstRelease = "1.0"});
  // With 2 of its 5 tallied for 1.0, the remaining 3 belong to the empty release, where the group
  // also counts as new because its first release is empty.
  group({.id = 2, .count = 5, .firstSeen = 60, .lastSeen = 400});
  tally(1, "1.0", 3, 80, 300);
  tally(2, "1.0", 2, 90, 200);
  // The history row of kind status must not count as a regression, and the note for 3.0 must not
  // bring that release into being.
  run(*store_,
      "INSERT INTO error_release_users (project_id, release, user_key) VALUES "
      "(1, '1.0', 'k1'), (1, '1.0', 'k2'), (1, '', 'k3');"
      "INSERT INTO error_group_history (group_id, kind, to_value, created_at) VALUES "
      "(1, 'regression', '1.0', 250), (1, 'status', '1.0', 250);"
      "INSERT INTO release_notes (project_id, release, note, updated_at) VALUES "
      "(1, '1.0', 'Shipped', 1), (1, '3.0', 'no such release', 1)");
  map("2.0", "app.js", 900);

  // For 1.0, errors are 3 + 2 = 5 and the period runs from 80 to 300, both from group 1's tally.
  // For the empty release, the report at 50 gives the start and group 2's last seen of 400 the
  // end.
  EXPECT_EQ(
      releases(),
      R"([{"release":"2.0","first_seen":900,"last_seen":900,"reports":0,"testers":0,"errors":0,)"
      R"("users":0,"new_groups":0,"regressions":0,"groups":0,"sourcemaps":1},)"
      R"({"release":"1.0","first_seen":80,"last_seen":300,"reports":7,"testers":5,"errors":5,)"
      R"("users":2,"new_groups":1,"regressions":1,"groups":2,"sourcemaps":0,"note":"Shipped"},)"
      R"({"release":"","first_seen":50,"last_seen":400,"reports":1,"testers":1,"errors":3,)"
      R"("users":1,"new_groups":1,"regressions":0,"groups":1,"sourcemaps":0}])");

  auto one = store_->Release(1, "1.0");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->reports, 7);
  // Names are matched exactly: a note alone makes no release, a trailing space is not trimmed, and
  // ~ has no special meaning here, unlike in the group filter.
  for (const char* missing : {"3.0", "1.0 ", "~"}) {
    auto none = store_->Release(1, missing);
    ASSERT_FALSE(none.has_value()) << missing;
    EXPECT_TRUE(apierr::Is(none.error(), errs::notFound));
  }
  EXPECT_EQ(releases(2), "[]");
}

TEST_F(ReleasesTest, OrderEmptyLastThenFirstSeenThenNameByBytes) {
  // Among equal times, names go in descending byte order, not as version numbers: 1.9 comes before
  // 1.10 because 9 is above 1. The empty release goes last although its report at 900 is the
  // newest entry.
  map("1.10", "a.js", 500);
  map("1.9", "a.js", 500);
  map("\xc3\xa9t\xc3\xa9", "a.js", 500);  // "été": a lead byte above every ASCII letter
  map("zeta", "a.js", 500);
  map("0.5", "a.js", 100);
  report("r_aaaaaaaaaaaaaaa1", "", 900, "Al");
  // Known only from a user row: no period, so first seen 0.
  run(*store_,
      "INSERT INTO error_release_users (project_id, release, user_key) VALUES (1, 'late', 'k')");
  EXPECT_EQ(names(), (std::vector<std::string>{"\xc3\xa9t\xc3\xa9", "zeta", "1.9", "1.10", "0.5",
                                               "late", ""}));
}

// Regressed groups come first, then new ones, then the rest by their count in the release. The
// counts run against that order: group 2 with 100 must still come after group 1 with a single
// occurrence.
TEST_F(ReleasesTest, GroupsOfARelease) {
  group({.id = 1, .count = 1, .firstRelease = "2.0"});    // new in 2.0
  group({.id = 2, .count = 100, .firstRelease = "1.0"});  // old
  group({.id = 3, .count = 8, .firstRelease = "1.0"});    // regressed in 2.0
  group({.id = 4, .count = 60, .firstRelease = "1.0"});   // old, 10 without release
  group({.id = 5, .count = 2, .firstRelease = ""});       // new without release
  tally(1, "2.0", 1, 1, 1);
  tally(2, "2.0", 100, 1, 1);
  tally(3, "1.0", 3, 1, 1);
  tally(3, "2.0", 5, 1, 1);
  // Leaves 60 - 50 = 10 occurrences of group 4 without a release.
  tally(4, "2.0", 50, 1, 1);
  // Group 2 regressed in 1.0, so it must not be marked as regressed in the list of 2.0.
  run(*store_,
      "INSERT INTO error_group_history (group_id, kind, to_value, created_at) VALUES "
      "(3, 'regression', '2.0', 5), (2, 'regression', '1.0', 5)");

  auto list = store_->ReleaseGroups(1, "2.0");
  ASSERT_TRUE(list.has_value()) << list.error().text();
  std::vector<std::string> got;
  for (const ReleaseGroup& g : *list)
    got.push_back(std::to_string(g.id) + ":" + std::to_string(g.in_release) +
                  (g.is_new ? ":new" : "") + (g.regressed ? ":regressed" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"3:5:regressed", "1:1:new", "2:100", "4:50"}));

  list = store_->ReleaseGroups(1, "");
  ASSERT_TRUE(list.has_value()) << list.error().text();
  got.clear();
  for (const ReleaseGroup& g : *list)
    got.push_back(std::to_string(g.id) + ":" + std::to_string(g.in_release) +
                  (g.is_new ? ":new" : "") + (g.regressed ? ":regressed" : ""));
  // Groups 1, 2 and 3 are fully covered by their tallies, such as 3 + 5 = 8 for group 3, and so do
  // not appear in the empty release.
  EXPECT_EQ(got, (std::vector<std::string>{"5:2:new", "4:10"}));
  EXPECT_NE(json::write(list->front())
                .find(R"("ticket_id":null,"in_release":2,"is_new":true,)"
                      R"("regressed":false})"),
            std::string::npos);
}

TEST_F(ReleasesTest, RatesRoundHalfUpToTwoDecimals) {
  struct Case {
    std::int64_t count, users;
    const char* want;
  };
  // 1/8 is 0.125 and 7/200 is 0.035, both halves that must go up, to 0.13 and 0.04. Without users
  // the count itself is the rate, so 5 over 0 gives 5 rather than a division by zero. Whole
  // results are written without decimals.
  for (const Case& c : {Case{1, 3, "0.33"}, Case{2, 3, "0.67"}, Case{1, 8, "0.13"}, Case{2, 1, "2"},
                        Case{5, 0, "5"}, Case{7, 200, "0.04"}, Case{0, 4, "0"}})
    EXPECT_EQ(json::write(releaseRate(c.count, c.users)), c.want) << c.count << "/" << c.users;
}

TEST_F(ReleasesTest, ComparisonSplitsGroups) {
  // Sets the two fields the comparison is checked on; the others keep their defaults.
  auto g = [](std::int64_t id, std::int64_t in) {
    ReleaseGroup r;
    r.id = id;
    r.in_release = in;
    return r;
  };
  const std::vector<ReleaseGroup> a = {g(1, 1), g(2, 4), g(3, 9)};
  // Groups 1 and 3 are in both lists but in opposite order, which shows whose order the result
  // follows.
  const std::vector<ReleaseGroup> b = {g(4, 2), g(3, 6), g(1, 5)};
  ReleaseComparison c = compareReleaseGroups(a, 3, b, 0);
  ASSERT_EQ(c.both.size(), 2u);
  EXPECT_EQ(c.both[0].id, 1);  // in A's order
  EXPECT_EQ(c.both[0].a, 1);
  EXPECT_EQ(c.both[0].b, 5);
  // 1 occurrence over A's 3 users, rounded to two decimals before it is stored; the exact
  // comparison would fail on an unrounded third.
  EXPECT_EQ(c.both[0].rate_a, 0.33);
  // B has 0 users, so its 5 occurrences stand as the rate.
  EXPECT_EQ(c.both[0].rate_b, 5);
  EXPECT_EQ(c.both[1].id, 3);
  ASSERT_EQ(c.only_a.size(), 1u);
  EXPECT_EQ(c.only_a[0].id, 2);
  ASSERT_EQ(c.only_b.size(), 1u);
  EXPECT_EQ(c.only_b[0].id, 4);

  // A release compared with itself must have no group on one side only.
  ReleaseComparison self = compareReleaseGroups(a, 3, a, 3);
  EXPECT_TRUE(self.only_a.empty() && self.only_b.empty());
  ASSERT_EQ(self.both.size(), 3u);
  for (const ReleaseBoth& x : self.both) EXPECT_EQ(x.a, x.b);
}

TEST_F(ReleasesTest, TaskProblemsAndNotes) {
  // Apple has the higher id but comes before Zebra, so the tie at one report each is broken by
  // title and not by id.
  run(*store_,
      "INSERT INTO test_tasks (id, project_id, title, created_at, updated_at) VALUES "
      "(1, 1, 'Zebra', 1, 1), (2, 1, 'Apple', 1, 1), (3, 1, 'Most', 1, 1)");
  report("r_aaaaaaaaaaaaaaa1", "1.0", 1, "A", "", "{}", "", "1");
  report("r_aaaaaaaaaaaaaaa2", "1.0", 1, "A", "", "{}", "", "2");
  report("r_aaaaaaaaaaaaaaa3", "1.0", 1, "A", "", "{}", "", "3");
  report("r_aaaaaaaaaaaaaaa4", "1.0", 1, "A", "", "{}", "", "3");
  // Belongs to no task and must not show up among the task problems.
  report("r_aaaaaaaaaaaaaaa5", "1.0", 1, "A");
  report("r_aaaaaaaaaaaaaaa6", "", 1, "A", "", "{}", "", "1");
  auto tasks = store_->ReleaseTaskProblems(1, "1.0");
  ASSERT_TRUE(tasks.has_value()) << tasks.error().text();
  EXPECT_EQ(
      json::write(*tasks),
      R"([{"task_id":3,"title":"Most","reports":2},{"task_id":2,"title":"Apple","reports":1},)"
      R"({"task_id":1,"title":"Zebra","reports":1}])");
  // Just the one report without a release, on task 1, is left.
  tasks = store_->ReleaseTaskProblems(1, "");
  ASSERT_TRUE(tasks.has_value());
  EXPECT_EQ(tasks->size(), 1u);

  ASSERT_TRUE(store_->SetReleaseNote(1, "1.0", "  first\n", "ann").has_value());
  ASSERT_TRUE(store_->SetReleaseNote(1, "1.0", "second", "bob").has_value());
  // A single row remains: the second call replaces the note and its author rather than adding a
  // row.
  EXPECT_EQ(q("SELECT note || '|' || updated_by FROM release_notes"), "second|bob");
  EXPECT_EQ(store_->Release(1, "1.0").value_or(ReleaseSummary{}).note, "second");
  // A note of nothing but white space deletes the row, so clearing the text is how a note is
  // removed.
  ASSERT_TRUE(store_->SetReleaseNote(1, "1.0", " \t ", "bob").has_value());
  EXPECT_EQ(q("SELECT COUNT(*) FROM release_notes"), "0");
  EXPECT_EQ(json::write(store_->Release(1, "1.0").value_or(ReleaseSummary{})).find("note"),
            std::string::npos);
}

}  // namespace
}  // namespace tvn
