/*
 * Checks the read side of the error store: the filtered and paged group list, single groups,
 * release names, group details and single examples. Each test writes its rows through the fixture,
 * reads them back through the store and compares ids, fields or the written JSON. Most rows differ
 * in just the value under test, so a wrong order or a missed condition shows up as a different id
 * list. Expected values depend on the defaults of the fixture's Group, such as project 1 and last
 * seen 1000.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/write.h"
#include "store/codes.h"
#include "unit/store/errors/error_fixture.h"

// Filters are written with designated initializers naming only the fields a
// case sets; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvn {
namespace {

using testing::ErrorStoreTest;
using testing::run;

class ErrorViewsTest : public ErrorStoreTest {
 protected:
  // Runs the filter and reduces the page to its ids in the order returned, so one comparison
  // covers both selection and order. A failed query is reported and gives an empty list, which a
  // case expecting no groups would match, hence the separate check.
  std::vector<std::int64_t> find(ErrorFilter f) {
    auto page = store_->FindErrorGroups(std::move(f));
    EXPECT_TRUE(page.has_value()) << page.error().text();
    std::vector<std::int64_t> ids;
    // EXPECT_TRUE does not stop the function, so the page must be tested again before it is read.
    if (page)
      for (const ErrorGroup& g : page->groups) ids.push_back(g.id);
    return ids;
  }
};

TEST_F(ErrorViewsTest, FilterConditions) {
  // The titles of groups 1 and 2 differ so that a percent sign taken as a wildcard would find both
  // for the query 50%. The culprits of groups 3 and 4 do the same for the underscore.
  group({.id = 1, .title = "Loaded 50% of data", .status = "open", .lastSeen = 5000});
  group({.id = 2, .title = "Loaded 500 rows", .status = "ignored", .lastSeen = 6000});
  group({.id = 3, .culprit = "a_b.js", .status = "resolved", .count = 101, .lastSeen = 7000});
  group({.id = 4, .culprit = "axb.js", .message = "ÄRGER über alles", .lastSeen = 7999});
  group({.id = 5, .project = 2, .title = "elsewhere", .lastSeen = 8000});
  // Group 3: one occurrence without release among 101; group 1 all in release 1.0.
  tally(3, "2.0", 100, 7000, 7000);
  // The tally equals the group's count of 1, so nothing is left without a release and the filter ~
  // skips group 1. Group 3 keeps 101 - 100 = 1 and stays in; groups without tallies count in full.
  tally(1, "1.0", 1, 5000, 5000);

  struct Case {
    const char* name;
    ErrorFilter filter;
    std::vector<std::int64_t> want;  // by last seen, newest first
  };
  // The time bounds sit exactly on stored values: from 7000 keeps group 3, last seen at 7000,
  // while to 7999 drops group 4, last seen at 7999. The query with spaces and capitals also proves
  // that the text is trimmed and compared without regard to case.
  const Case cases[] = {
      {"all", {}, {5, 4, 3, 2, 1}},
      {"project", {.ProjectID = 2}, {5}},
      {"status", {.Status = "ignored"}, {2}},
      {"unknown status lists nothing", {.Status = "closed"}, {}},
      {"release", {.Release = "2.0"}, {3}},
      {"without release", {.Release = "~"}, {5, 4, 3, 2}},
      {"from is inclusive", {.From = 7000}, {5, 4, 3}},
      {"to is exclusive", {.To = 7999}, {3, 2, 1}},
      {"percent only matches itself", {.Query = "50%"}, {1}},
      {"underscore only matches itself", {.Query = " A_B "}, {3}},
      {"non-ASCII letters fold", {.Query = "ärger"}, {4}},
      {"blank query is none", {.Query = "   "}, {5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.filter), c.want) << c.name;
}

// The empty and the unknown sort name must both fall back to last seen. Groups 1 and 2 share a
// last seen of 900 and a user count of 1, and groups 1 and 3 share a count of 5, so the id
// tie-break is exercised under several sorts.
TEST_F(ErrorViewsTest, SortPagingAndTotal) {
  group({.id = 1, .count = 5, .users = 1, .firstSeen = 300, .lastSeen = 900});
  group({.id = 2, .count = 9, .users = 1, .firstSeen = 100, .lastSeen = 900});
  group({.id = 3, .count = 5, .users = 7, .firstSeen = 200, .lastSeen = 800});
  struct Case {
    const char* sort;
    std::vector<std::int64_t> want;
  };
  // Equal keys: highest id first.
  for (const Case& c :
       {Case{"count", {2, 3, 1}}, Case{"users", {3, 2, 1}}, Case{"first", {1, 3, 2}},
        Case{"last", {2, 1, 3}}, Case{"", {2, 1, 3}}, Case{"xyz", {2, 1, 3}}})
    EXPECT_EQ(find({.Sort = c.sort}), c.want) << c.sort;

  // The default order is 2, 1, 3, so skipping one leaves group 1. The total still counts all 3
  // matches, not the single one on the page.
  auto page = store_->FindErrorGroups({.Limit = 1, .Offset = 1});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->total, 3);
  ASSERT_EQ(page->groups.size(), 1u);
  EXPECT_EQ(page->groups[0].id, 1);
  // Out-of-range limits read 50, a negative offset skips nothing.
  for (int i = 4; i <= 60; ++i) group({.id = i});
  // With 60 groups stored, a result of 50 can only come from the default limit. 201 is just past
  // the accepted range and does not get clamped to 200.
  for (std::int64_t limit : {0, 201, -3})
    EXPECT_EQ(find({.Limit = limit, .Offset = -5}).size(), 50u) << limit;
  // 200 is still accepted, so all 60 groups come back.
  EXPECT_EQ(find({.Limit = 200}).size(), 60u);
}

TEST_F(ErrorViewsTest, GroupReadsWithTicketAndCounts) {
  run(*store_,
      "INSERT INTO tickets (id, project_id, title, col, created_at, updated_at) "
      "VALUES (7, 1, 'Fix it', 'test', 1, 1)");
  group({.id = 1, .status = "open"});
  group({.id = 2, .status = "resolved"});
  group({.id = 3, .project = 2, .status = "open"});
  // The ticket lies in the same project as group 2. Groups 1 and 3 stay without one, which the
  // JSON checks and the open count below build on.
  run(*store_, "UPDATE error_groups SET ticket_id = 7, resolved_at = 55 WHERE id = 2");

  auto g = store_->GetErrorGroup(2);
  ASSERT_TRUE(g.has_value()) << g.error().text();
  EXPECT_EQ(g->project_name, "Shop");
  EXPECT_EQ(g->ticket_id, 7);
  EXPECT_EQ(g->ticket_title, "Fix it");
  EXPECT_EQ(g->ticket_column, "test");
  // Compares the whole text, so field order and the set of written fields are fixed too: adding,
  // renaming or moving a field fails here.
  EXPECT_EQ(json::write(*g),
            R"({"id":2,"project_id":1,"project_name":"Shop","fingerprint":"fp2","kind":"error",)"
            R"("title":"TypeError: x","culprit":"","message":"","status":"resolved","count":1,)"
            R"("users":0,"first_seen":1000,"last_seen":1000,"last_release":"","resolved_at":55,)"
            R"("ticket_id":7,"ticket_title":"Fix it","ticket_column":"test"})");
  auto plain = store_->GetErrorGroup(1);
  ASSERT_TRUE(plain.has_value());
  // Without a ticket the title key is left out altogether, while ticket_id is still written as
  // null.
  EXPECT_EQ(json::write(*plain).find("ticket_title"), std::string::npos);
  EXPECT_NE(json::write(*plain).find(R"("ticket_id":null)"), std::string::npos);

  auto missing = store_->GetErrorGroup(99);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(apierr::Is(missing.error(), errs::notFound));

  auto open = store_->OpenErrorCount();
  ASSERT_TRUE(open.has_value());
  // Groups 1 and 3 are open, in different projects: the count spans projects.
  EXPECT_EQ(*open, 2);
}

TEST_F(ErrorViewsTest, ReleaseNames) {
  auto none = store_->ErrorReleases(0);
  ASSERT_TRUE(none.has_value());
  // With no release known the call succeeds but holds no list, which differs from an empty list.
  // Callers must check both levels before reading.
  EXPECT_FALSE(none->has_value());

  group({.id = 1});
  group({.id = 2});
  group({.id = 3, .project = 2});
  tally(1, "1.0", 1, 10, 100);
  tally(2, "1.0", 1, 10, 500);  // the latest of 1.0's tallies counts
  tally(1, "2.0", 1, 10, 300);
  tally(3, "9.9", 1, 10, 900);
  auto all = store_->ErrorReleases(0);
  ASSERT_TRUE(all.has_value() && all->has_value());
  // Newest last-seen time first: 9.9 at 900, 1.0 at 500, 2.0 at 300. Taking 1.0's other tally of
  // 100 would put it last.
  EXPECT_EQ(**all, (std::vector<std::string>{"9.9", "1.0", "2.0"}));
  auto one = store_->ErrorReleases(1);
  ASSERT_TRUE(one.has_value() && one->has_value());
  // Project 1 loses 9.9, whose only tally belongs to a group of project 2.
  EXPECT_EQ(**one, (std::vector<std::string>{"1.0", "2.0"}));
}

TEST_F(ErrorViewsTest, DetailAndExamples) {
  group({.id = 1});
  group({.id = 2});
  tally(1, "1.0", 3, 10, 100);
  tally(1, "2.0", 1, 20, 200);
  // The first day lies before the start day passed to GroupDetails and must drop out. The last row
  // belongs to group 2 and must not leak into group 1.
  run(*store_,
      "INSERT INTO error_group_days VALUES (1, '2026-01-01', 4), (1, '2026-02-10', 2), "
      "(1, '2026-02-09', 1), (2, '2026-02-10', 9)");
  // Ids run against time here, and ids 4 and 5 share a time, so neither insertion order nor id
  // order alone gives the expected history.
  run(*store_,
      "INSERT INTO error_group_history (id, group_id, kind, author, from_value, to_value, "
      "created_at) VALUES (5, 1, 'status', 'ann', 'open', 'resolved', 50), "
      "(4, 1, 'regression', '', 'resolved', '', 50), (3, 1, 'ticket', 'bob', '', '7', 10)");
  // Ids grow with each insert, so sameTime is above newer and comes first among the two events at
  // 200.
  const std::int64_t older = event(1, 100, R"({"console":[]})");
  const std::int64_t newer = event(1, 200);
  const std::int64_t sameTime = event(1, 200);
  const std::int64_t other = event(2, 300);
  run(*store_,
      "UPDATE error_events SET identify = '{\"id\":\"u1\",\"email\":\"a@b.test\"}', "
      "request = '{\"status\":500}' WHERE id = " +
          std::to_string(older));

  auto d = store_->GroupDetails(1, "2026-02-01");
  ASSERT_TRUE(d.has_value()) << d.error().text();
  ASSERT_EQ(d->releases.size(), 2u);
  EXPECT_EQ(d->releases[0].release, "2.0");
  ASSERT_EQ(d->days.size(), 2u);
  EXPECT_EQ(d->days[0].day, "2026-02-09");
  EXPECT_EQ(d->days[1].count, 2);
  ASSERT_EQ(d->history.size(), 3u);
  EXPECT_EQ(d->history[0].id, 3);
  EXPECT_EQ(d->history[1].id, 4);  // same time: lower id first
  // An empty target value is left out of the JSON, while an empty author is still written.
  EXPECT_EQ(json::write(d->history[1]),
            R"({"id":4,"kind":"regression","author":"","from":"resolved","created_at":50})");
  ASSERT_EQ(d->events.size(), 3u);
  EXPECT_EQ(d->events[0].id, sameTime);
  EXPECT_EQ(d->events[1].id, newer);
  EXPECT_EQ(d->events[2].id, older);
  // This example has a stored context, yet the list leaves it empty; reading the single event
  // below brings it back.
  EXPECT_TRUE(d->events[2].context.empty());

  auto e = store_->GetErrorEvent(1, older);
  ASSERT_TRUE(e.has_value()) << e.error().text();
  EXPECT_EQ(e->context.text, R"({"console":[]})");
  EXPECT_EQ(e->identify.id, "u1");
  EXPECT_EQ(e->identify.email, "a@b.test");
  const std::string written = json::write(*e);
  EXPECT_NE(written.find(R"("identify":{"id":"u1","email":"a@b.test"},"request":{"status":500},)"
                         R"("context":{"console":[]})"),
            std::string::npos)
      << written;

  // An example of another group is not found through this one.
  auto foreign = store_->GetErrorEvent(1, other);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_TRUE(apierr::Is(foreign.error(), errs::notFound));

  // No examples at all: an empty list.
  group({.id = 3});
  auto bare = store_->GroupDetails(3, "2026-02-01");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(json::write(bare->events), "[]");
  EXPECT_TRUE(bare->days.empty());
}

}  // namespace
}  // namespace tvn
