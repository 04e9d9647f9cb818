/*
 * Checks that deleting reports, by id or by age, records the loss in deletion_log in the same
 * step, and that old mail rows are purged by status and age. The tests start from two projects,
 * three reports and one queued mail, call a store method, then read the tables back with plain SQL
 * instead of through the store's own getters. Times are exact because the clock is fixed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/all/store.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using testing::kNow;
using testing::run;
using testing::scalar;

class StoreDeletions : public testing::ClockedStore {
 protected:
  // The base SetUp has to run first, as the inserts need store_. A fatal failure inside it only
  // returns from that function, so the macro is what stops this one before the store is
  // dereferenced.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    // Reports a and c belong to Shop and b to Blog. The mail row hangs on report a, so deleting
    // that report shows whether the mail goes with it.
    run(*store_,
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1), (2, 'Blog', 'k2', 1, 1);"
        "INSERT INTO reports (id, project_id, kind, name, comment, created_at) VALUES "
        "('r_aaaaaaaaaaaaaaaa', 1, 'bug', 'n', 'c', 1),"
        "('r_bbbbbbbbbbbbbbbb', 2, 'bug', 'n', 'c', 1),"
        "('r_cccccccccccccccc', 1, 'bug', 'n', 'c', 1);"
        "INSERT INTO mail_queue (report_id, project_id, kind, to_addr, next_at, created_at) "
        "VALUES ('r_aaaaaaaaaaaaaaaa', 1, 'done', 'a@example.com', 1, 1);");
  }

  // Joins the log, oldest entry first, into one comparable string. coalesce is needed because
  // group_concat over no rows gives NULL. An entry with a NULL column would itself become NULL and
  // be skipped.
  std::string log() {
    return scalar(*store_,
                  "SELECT coalesce(group_concat(project_id || ':' || project_name || ':' || count "
                  "|| ':' || reason || ':' || deleted_by || ':' || deleted_at, ' '), '') FROM "
                  "(SELECT * FROM deletion_log ORDER BY id)");
  }
};

TEST_F(StoreDeletions, DeleteReportsLogsOneEntryPerProjectInOrderOfFirstId) {
  // An unknown id and a repeated one are mixed in. Both drop out of the result, which keeps the
  // order of first appearance: b, a, c. Blog is therefore logged first with 1, then Shop with 2
  // for a and c.
  const std::vector<std::string> ids = {"r_bbbbbbbbbbbbbbbb", "r_zzzzzzzzzzzzzzzz",
                                        "r_aaaaaaaaaaaaaaaa", "r_bbbbbbbbbbbbbbbb",
                                        "r_cccccccccccccccc"};
  auto deleted = store_->DeleteReports(ids, "manual", "Ann");
  ASSERT_TRUE(deleted.has_value()) << deleted.error().text();
  EXPECT_EQ(*deleted, (std::vector<std::string>{"r_bbbbbbbbbbbbbbbb", "r_aaaaaaaaaaaaaaaa",
                                                "r_cccccccccccccccc"}));
  EXPECT_EQ(log(), "2:Blog:1:manual:Ann:1700000000 1:Shop:2:manual:Ann:1700000000");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM reports"), "0");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM mail_queue"), "0");  // cascaded
}

// An unknown id is not an error: the call succeeds with an empty list and leaves no entry with a
// count of zero.
TEST_F(StoreDeletions, DeleteReportsOfNothingWritesNothing) {
  auto deleted =
      store_->DeleteReports(std::vector<std::string>{"r_zzzzzzzzzzzzzzzz"}, "manual", "Ann");
  ASSERT_TRUE(deleted.has_value()) << deleted.error().text();
  EXPECT_TRUE(deleted->empty());
  EXPECT_EQ(log(), "");
}

// The trigger makes the log insert fail after the call has begun. All three reports must still be
// there, so deletion and log entry have to share one transaction.
TEST_F(StoreDeletions, FailedLogEntryRollsTheDeletionBack) {
  run(*store_,
      "CREATE TRIGGER no_log BEFORE INSERT ON deletion_log BEGIN SELECT RAISE(ABORT, 'full'); "
      "END");
  auto deleted =
      store_->DeleteReports(std::vector<std::string>{"r_aaaaaaaaaaaaaaaa"}, "manual", "Ann");
  EXPECT_FALSE(deleted.has_value());
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM reports"), "3");
}

// A count of zero writes nothing. Project 7 is not in the fixture, so an entry must not depend on
// a project row.
TEST_F(StoreDeletions, LogProjectDeletionOnlyWithReports) {
  ASSERT_TRUE(store_->LogProjectDeletion(7, "Gone", 0, "Ann").has_value());
  EXPECT_EQ(log(), "");
  ASSERT_TRUE(store_->LogProjectDeletion(7, "Gone", 3, "Token: ci").has_value());
  EXPECT_EQ(log(), "7:Gone:3:project:Token: ci:1700000000");
}

TEST_F(StoreDeletions, PurgeMailLogKeepsPendingAndRecentEntries) {
  // 90 days in seconds (90 * 86400), so the cases at 91 and 89 days fall on either side of the
  // limit.
  constexpr std::int64_t kAge = 7776000;
  struct Case {
    const char* status;
    std::int64_t createdAt;
    bool kept;
  };
  const Case cases[] = {
      {"sent", kNow - kAge - 1, false},      {"failed", kNow - kAge - 1, false},
      {"skipped", kNow - 91 * 86400, false}, {"pending", kNow - 91 * 86400, true},
      {"sent", kNow - kAge, true},  // exactly the age: not earlier than now - age
      {"sent", kNow - 89 * 86400, true},
  };
  // The check below looks up case i under id i + 1, so the fixture's row must go first and the
  // cases must be inserted in order.
  run(*store_, "DELETE FROM mail_queue");
  for (const Case& c : cases)
    run(*store_,
        "INSERT INTO mail_queue (kind, to_addr, status, next_at, created_at) VALUES "
        "('done', 'a@example.com', '" +
            std::string(c.status) + "', 0, " + std::to_string(c.createdAt) + ")");
  ASSERT_TRUE(store_->PurgeMailLog(kAge).has_value());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string(cases[i].status) + " " + std::to_string(cases[i].createdAt));
    EXPECT_EQ(
        scalar(*store_, "SELECT count(*) FROM mail_queue WHERE id = " + std::to_string(i + 1)),
        cases[i].kept ? "1" : "0");
  }
}

// The purge deletes in several transactions; the log still holds one entry per
// project for the pass, with the pass's whole count.
TEST_F(StoreDeletions, PurgeInBatchesKeepsOneLogEntryPerProject) {
  // i runs from 0 to 1299 and alternates between the projects, 650 reports each. With the
  // fixture's a and c Shop reaches 652, with b Blog reaches 651. The young report is ten seconds
  // old, well within one day of retention.
  run(*store_,
      "UPDATE projects SET retention_days = 1;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1299) "
      "INSERT INTO reports (id, project_id, kind, name, comment, created_at) "
      "SELECT printf('r_x%015d', i), 1 + i % 2, 'bug', 'n', 'c', 5 FROM n;"
      "INSERT INTO reports (id, project_id, kind, name, comment, created_at) VALUES "
      "('r_young0000000000', 1, 'bug', 'n', 'c', " +
          std::to_string(kNow - 10) + ");");
  auto deleted = store_->PurgeExpiredReports();
  ASSERT_TRUE(deleted.has_value()) << deleted.error().text();
  EXPECT_EQ(deleted->size(), 1303u);  // the 1300 above and the three of the fixture
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(id) FROM reports"), "r_young0000000000");
  EXPECT_EQ(log(), "1:Shop:652:retention::" + std::to_string(kNow) +
                       " 2:Blog:651:retention::" + std::to_string(kNow));
}

}  // namespace
}  // namespace tvn
