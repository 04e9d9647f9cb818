/*
 * Changes error groups through Store and checks both the resulting rows and the history entries
 * the changes leave. ErrorChangesTest covers status changes and ticket links, comparing the
 * history before and after a call to show when nothing was written. ErrorPurgeTest places rows on
 * both sides of the retention cutoff in several tables and checks which ones a purge removes. Rows
 * are seeded with the fixture's helpers or plain SQL, times follow from now_, and q reads the
 * results back as text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/codes.h"
#include "store/errors/codes.h"
#include "store/inbox/codes.h"
#include "unit/store/errors/error_fixture.h"

namespace tvn {
namespace {

using testing::ErrorStoreTest;
using testing::run;

// The id 0 means no account: history entries written for this actor have a NULL user_id and keep
// only the author text.
const Actor ann{0, "Token: ci"};

class ErrorChangesTest : public ErrorStoreTest {
 protected:
  std::string statuses() {
    // The ordered subquery fixes the order in which group_concat receives the rows, so the
    // statuses are listed by group id.
    return q("SELECT group_concat(status, ',') FROM (SELECT status FROM error_groups ORDER BY id)");
  }
  std::string history() {
    // An entry reads like "status:open>resolved:ann:3", and entries are separated by a space. The
    // inner COALESCE is needed because joining text with NULL gives NULL, and group_concat would
    // drop that entry. The outer one turns the NULL of an empty table into an empty string.
    return q(
        "SELECT COALESCE(group_concat(kind || ':' || from_value || '>' || to_value || ':' || "
        "author || ':' || COALESCE(user_id, 'NULL'), ' '), '') FROM "
        "(SELECT * FROM error_group_history ORDER BY id)");
  }
};

TEST_F(ErrorChangesTest, StatusChangesAndHistory) {
  run(*store_,
      "INSERT INTO users (id, username, password_hash, created_at) VALUES (3, 'ann', 'x', 1)");
  for (int i = 1; i <= 3; ++i) group({.id = i});
  // The change below must stamp resolved_at and updated_at with this time.
  now_ = 1700000100;
  auto n = store_->SetErrorStatus(std::vector<std::int64_t>{1, 2, 1}, "resolved", {3, "ann"});
  ASSERT_TRUE(n.has_value()) << n.error().text();
  EXPECT_EQ(*n, 2);  // the repeated id is changed once
  EXPECT_EQ(statuses(), "resolved,resolved,open");
  EXPECT_EQ(q("SELECT resolved_at || '|' || updated_at FROM error_groups WHERE id = 1"),
            "1700000100|1700000100");
  EXPECT_EQ(history(), "status:open>resolved:ann:3 status:open>resolved:ann:3");

  // Away from resolved clears resolved_at; a token acts without account.
  n = store_->SetErrorStatus(std::vector<std::int64_t>{1}, "ignored", ann);
  ASSERT_TRUE(n.has_value());
  // A group that is not resolved holds 0 here, not NULL.
  EXPECT_EQ(q("SELECT resolved_at FROM error_groups WHERE id = 1"), "0");
  EXPECT_EQ(q("SELECT author || ':' || COALESCE(user_id, 'NULL') FROM error_group_history "
              "ORDER BY id DESC LIMIT 1"),
            "Token: ci:NULL");

  // Already in that status: nothing counted, nothing written.
  const std::string before = history();
  n = store_->SetErrorStatus(std::vector<std::int64_t>{1}, "ignored", ann);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(history(), before);
}

TEST_F(ErrorChangesTest, StatusRefusals) {
  for (int i = 1; i <= 4; ++i) group({.id = i});
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
    const char* status;
    // A reference, so the named error must outlive the table of cases.
    const apierr::Error& want;
  };
  const Case cases[] = {
      {"capitalised status", {1}, "Resolved", errs::errorStatusInvalid},
      {"empty status", {1}, "", errs::errorStatusInvalid},
      {"fifth id missing rolls back", {1, 2, 3, 4, 99}, "ignored", errs::notFound},
  };
  for (const Case& c : cases) {
    auto n = store_->SetErrorStatus(c.ids, c.status, ann);
    ASSERT_FALSE(n.has_value()) << c.name;
    EXPECT_TRUE(apierr::Is(n.error(), c.want)) << c.name << ": " << n.error().text();
    // In the last case the groups 1 to 4 exist and only 99 is missing. A change applied group by
    // group without a rollback would leave four of them ignored, with four history entries.
    EXPECT_EQ(statuses(), "open,open,open,open") << c.name;
    EXPECT_EQ(history(), "") << c.name;
  }
}

TEST_F(ErrorChangesTest, TicketLinks) {
  // Tickets 7 and 8 belong to the groups' own project, and ticket 9 to another one, for the
  // mismatch case below.
  run(*store_,
      "INSERT INTO tickets (id, project_id, title, created_at, updated_at) VALUES "
      "(7, 1, 'Ours', 1, 1), (8, 1, 'Also ours', 1, 1), (9, 2, 'Theirs', 1, 1)");
  // The last-seen times run the same way as the ids, so a list with the most recent first must put
  // group 2 ahead of group 1.
  group({.id = 1, .lastSeen = 100});
  group({.id = 2, .lastSeen = 200});

  // Unlinking an unlinked group still writes an entry, with both values empty.
  ASSERT_TRUE(store_->SetErrorTicket(1, std::nullopt, ann).has_value());
  ASSERT_TRUE(store_->SetErrorTicket(1, 7, ann).has_value());
  ASSERT_TRUE(store_->SetErrorTicket(1, 8, ann).has_value());
  ASSERT_TRUE(store_->SetErrorTicket(2, 8, ann).has_value());
  // The left side is the ticket linked before the call: group 1 goes from none to 7 and then from
  // 7 to 8. The first entry shows that unlinking is recorded even when it changes nothing, unlike
  // setting a status again.
  EXPECT_EQ(history(),
            "ticket:>:Token: ci:NULL ticket:>7:Token: ci:NULL ticket:7>8:Token: ci:NULL "
            "ticket:>8:Token: ci:NULL");

  auto linked = store_->TicketErrorGroups(8);
  ASSERT_TRUE(linked.has_value());
  ASSERT_EQ(linked->size(), 2u);
  EXPECT_EQ((*linked)[0].id, 2);  // most recently seen first
  auto none = store_->TicketErrorGroups(7);
  ASSERT_TRUE(none.has_value());
  // Ticket 7 lost its only group when group 1 moved to 8. A ticket without groups gives an empty
  // list, not an error.
  EXPECT_TRUE(none->empty());

  struct Case {
    const char* name;
    std::int64_t group;
    // Empty means unlink. Zero does not: it is looked up like other ids and is not found.
    std::optional<std::int64_t> ticket;
    const apierr::Error& want;
  };
  const Case cases[] = {
      {"missing group", 99, 7, errs::notFound},
      {"missing ticket", 1, 999999, errs::notFound},
      {"ticket 0", 1, 0, errs::notFound},
      {"other project", 1, 9, errs::ticketProjectMismatch},
  };
  const std::string before = history();
  for (const Case& c : cases) {
    auto done = store_->SetErrorTicket(c.group, c.ticket, ann);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_TRUE(apierr::Is(done.error(), c.want)) << c.name << ": " << done.error().text();
  }
  // One comparison after the loop covers the four refusals, since an entry written by one of them
  // would still be there.
  EXPECT_EQ(history(), before);
  EXPECT_EQ(q("SELECT ticket_id FROM error_groups WHERE id = 1"), "8");

  // Deleting the ticket unlinks without an entry.
  run(*store_, "DELETE FROM tickets WHERE id = 8");
  // Both groups were linked to ticket 8, so both are now without a ticket.
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_groups WHERE ticket_id IS NULL"), "2");
  EXPECT_EQ(history(), before);
}

class ErrorPurgeTest : public ErrorStoreTest {
 protected:
  static constexpr std::int64_t kDay = 86400;
  // Project 1 keeps 30 days; project 2 keeps everything.
  std::int64_t cutoff() { return now_ - 30 * kDay; }

  std::vector<std::int64_t> purge() {
    auto ids = store_->PurgeErrors();
    EXPECT_TRUE(ids.has_value()) << ids.error().text();
    // On failure the list is empty and the test goes on, with the failure already recorded above.
    std::vector<std::int64_t> out = ids.value_or(std::vector<std::int64_t>{});
    // Sorted so that the tests do not depend on the order in which the purge reports the ids.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(ErrorPurgeTest, BoundariesPerTable) {
  // Rows strictly older than this go and rows exactly at it stay, so the data below uses pairs
  // such as cut - 1 and cut.
  const std::int64_t cut = cutoff();
  // A group seen yesterday keeps its counters and loses only old rows.
  group({.id = 1, .count = 40, .users = 2, .firstSeen = cut - 40 * kDay, .lastSeen = now_ - kDay});
  // Gives group 1 a release count of 40, far more than the three events it gets, to show later
  // that purging events does not lower it.
  tally(1, "1.0", 40, cut - 40 * kDay, now_ - kDay);
  const std::int64_t old = event(1, cut - kDay);
  const std::int64_t atCutoff = event(1, cut);
  const std::int64_t fresh = event(1, now_ - kDay);
  // A group last seen a second before the cutoff goes with all its rows.
  group({.id = 2, .lastSeen = cut - 1});
  const std::int64_t gone = event(2, cut - 1);
  // The same age in a project without retention stays.
  group({.id = 3, .project = 2, .lastSeen = cut - 100 * kDay});
  const std::int64_t kept = event(3, cut - 100 * kDay);
  // error_group_days stores dates as text, so its limit is a whole local day: the day of the
  // cutoff stays and the day before goes.
  const std::string cutDay = localDate(cut);
  const std::string dayBefore = localDate(cut - kDay);
  run(*store_, "INSERT INTO error_group_days VALUES (1, '" + dayBefore + "', 1), (1, '" + cutDay +
                   "', 1), (3, '2000-01-01', 1)");
  run(*store_,
      "INSERT INTO error_release_users (project_id, release, user_key, seen_at) VALUES "
      "(1, '1.0', 'old', " +
          std::to_string(cut - 1) + "), (1, '1.0', 'edge', " + std::to_string(cut) +
          "), (2, '1.0', 'other', 5)");
  // The results share created_at 1 but differ in updated_at, so the surviving 'new' row proves
  // that their age is taken from updated_at. ticket_affected has only created_at here and is
  // judged by that.
  run(*store_,
      "INSERT INTO test_tasks (id, project_id, title, created_at, updated_at) VALUES "
      "(1, 1, 'Checkout', 1, 1), (2, 2, 'Blog', 1, 1);"
      "INSERT INTO test_results (task_id, tester_ref, result, created_at, updated_at) VALUES "
      "(1, 'old', 'ok', 1, " +
          std::to_string(cut - kDay) + "), (1, 'new', 'ok', 1, " + std::to_string(cut) +
          "), (2, 'old', 'ok', 1, 1);"
          "INSERT INTO tickets (id, project_id, title, created_at, updated_at) VALUES "
          "(7, 1, 'T', 1, 1), (8, 2, 'U', 1, 1);"
          "INSERT INTO ticket_affected (ticket_id, project_id, tester_ref, created_at) VALUES "
          "(7, 1, 'old', " +
          std::to_string(cut - 1) + "), (7, 1, 'new', " + std::to_string(cut) +
          "), (8, 2, 'old', 1)");

  // The purge must report the old event of a group that stays as well as the event that goes with
  // its whole group.
  std::vector<std::int64_t> want = {old, gone};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(purge(), want);

  EXPECT_EQ(q("SELECT group_concat(id) FROM (SELECT id FROM error_events ORDER BY id)"),
            std::to_string(atCutoff) + "," + std::to_string(fresh) + "," + std::to_string(kept));
  EXPECT_EQ(q("SELECT group_concat(id) FROM error_groups"), "1,3");
  // The counters are totals over the group's life and are not recounted: they still say 40
  // although two events remain.
  EXPECT_EQ(q("SELECT count || '|' || users FROM error_groups WHERE id = 1"), "40|2");
  EXPECT_EQ(q("SELECT count FROM error_group_releases WHERE group_id = 1"), "40");
  EXPECT_EQ(q("SELECT group_concat(day) FROM (SELECT day FROM error_group_days ORDER BY day)"),
            "2000-01-01," + cutDay);
  EXPECT_EQ(q("SELECT group_concat(user_key) FROM (SELECT user_key FROM error_release_users "
              "ORDER BY user_key)"),
            "edge,other");
  // Each name is joined with its task id, so "old2" is the old result of project 2, which has no
  // retention, while project 1 keeps only "new1".
  EXPECT_EQ(q("SELECT group_concat(tester_ref || task_id) FROM (SELECT * FROM test_results "
              "ORDER BY id)"),
            "new1,old2");
  EXPECT_EQ(q("SELECT group_concat(tester_ref || ticket_id) FROM (SELECT * FROM ticket_affected "
              "ORDER BY id)"),
            "new7,old8");

  // The id sets the directory sweeps compare against.
  auto all = store_->AllErrorEventIDs();
  ASSERT_TRUE(all.has_value());
  // This set spans the projects, while ErrorEventIDs below returns the events of the one project
  // asked for.
  EXPECT_EQ(*all, (std::set<std::int64_t>{atCutoff, fresh, kept}));
  auto ofProject = store_->ErrorEventIDs(2);
  ASSERT_TRUE(ofProject.has_value());
  EXPECT_EQ(*ofProject, std::vector<std::int64_t>{kept});

  // A second pass finds nothing more.
  EXPECT_TRUE(purge().empty());
}

}  // namespace
}  // namespace tvn
