// Known issues: the widget's list, "Affects me too" and the
// mails queued when the ticket is done.
#include <gtest/gtest.h>

#include "store/testing/known_issue_ops.h"
#include "unit/store/testing/testing_fixture.h"

namespace tvn::testing {
namespace {

// Marks tickets as affecting a tester and checks the list a page gets, the number of entries per
// ticket and the mails queued at the end. The fixture adds seven tickets, of which 1 to 3 can be
// listed and the others each miss one condition. mark() adds an entry, done() runs the mail step
// in a transaction of its own, and mails() reads the queue back as text. A mail needs both an
// entry and a report with the same reference, so the mail tests create reports first.
std::string code(const auto& r) { return r ? "" : r.error().code; }

class Known : public TestingStore {
 protected:
  // The base class comes first: it opens the store and inserts the projects these tickets belong
  // to.
  void SetUp() override {
    TestingStore::SetUp();
    // Ticket 1..3 visible in project 1; 4 done; 5 not public; 6 without title; 7 project 2.
    run(*store_,
        "INSERT INTO tickets (id, project_id, title, col, public, public_title, public_paths, "
        "created_at, updated_at) VALUES "
        "(1, 1, 't', 'open', 1, 'One', '[\"/cart\"]', 1, 10),"
        "(2, 1, 't', 'test', 1, 'Two', '[]', 1, 20),"
        "(3, 1, 't', 'in_progress', 1, 'Three', 'not json', 1, 20),"
        "(4, 1, 't', 'done', 1, 'Four', '[]', 1, 1),"
        "(5, 1, 't', 'open', 0, 'Five', '[]', 1, 1),"
        "(6, 1, 't', 'open', 1, '', '[]', 1, 1),"
        "(7, 2, 't', 'open', 1, 'Seven', '[]', 1, 1)");
  }
  // Returns the ticket's number of entries after the call. The language is fixed to "de", which
  // mails() shows as the last part.
  Result<std::int64_t> mark(std::int64_t ticket, const std::string& ref,
                            const std::string& email = "", const std::string& comment = "",
                            const std::string& name = "Ann") {
    return store_->AddAffected(1, ticket, TesterInfo{ref, "", name, email}, comment, "de");
  }
  // Leaves the ticket's column alone, so a test can run the mail step several times for one
  // ticket.
  Result<void> done(std::int64_t ticket) {
    auto tx = TRY(store_->begin());
    TRY(enqueueAffectedMails(tx.conn(), ticket, now_));
    return tx.commit();
  }
  // group_concat over no rows is NULL; COALESCE turns that into an empty text.
  std::string mails() {
    return q(
        "SELECT COALESCE(group_concat(to_addr || ':' || affected_id || ':' || lang, ' '), "
        "'') FROM (SELECT * FROM mail_queue WHERE kind = 'known_done' ORDER BY id)");
  }
};

// Ticket 1 was changed at 10 and ticket 3 at 20, yet 1 comes first because it has an entry. The
// query part of the address does not matter for "/cart", and the unreadable paths of ticket 3
// count as no restriction.
TEST_F(Known, ListForAPage) {
  ASSERT_TRUE(mark(2, "ref-a"));
  ASSERT_TRUE(mark(2, "ref-b"));
  ASSERT_TRUE(mark(1, "ref-a", "", "me too"));
  auto list = store_->KnownIssues(1, "/cart?x=1", "ref-a");
  ASSERT_TRUE(list);
  std::vector<std::int64_t> ids;
  for (const KnownIssue& k : *list) ids.push_back(k.id);
  // Most entries first, then the latest change, then the highest number.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 1, 3}));
  EXPECT_EQ((*list)[0].count, 2);
  EXPECT_TRUE((*list)[1].mine);
  EXPECT_EQ((*list)[1].comment, "me too");
  EXPECT_EQ((*list)[2].status, "in_progress");
  EXPECT_FALSE((*list)[2].mine);

  auto elsewhere = store_->KnownIssues(1, "/home", "ref-a");
  ASSERT_EQ(elsewhere->size(), 2u) << "the /cart issue is not shown on /home";
}

// Sixty tickets without entries, changed at 100 to 159. The newest one is in front, so the limit
// applies after sorting, not to the first fifty rows found.
TEST_F(Known, AtMostFifty) {
  std::string values;
  for (int i = 100; i < 160; ++i)
    values += std::string(values.empty() ? "" : ",") + "(" + std::to_string(i) +
              ", 1, 't', 'open', 1, 'Many', '[]', 1, " + std::to_string(i) + ")";
  run(*store_,
      "INSERT INTO tickets (id, project_id, title, col, public, public_title, "
      "public_paths, created_at, updated_at) VALUES " +
          values);
  auto list = store_->KnownIssues(1, "/", "");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 50u);
  EXPECT_EQ(list->front().id, 159);
}

TEST_F(Known, AffectsMeTooUpsert) {
  ASSERT_EQ(*mark(1, "ref-a", "Ann@Shop.Example", " first ", "Ann"), 1);
  now_ += 100;
  // The same reference updates its entry, so the count stays 1. Blank name and email keep the
  // stored values, and the creation time does not move with the clock.
  ASSERT_EQ(*mark(1, "ref-a", "", "second", ""), 1);
  EXPECT_EQ(q("SELECT name || ' ' || email || ' ' || comment || ' ' || created_at FROM "
              "ticket_affected"),
            "Ann ann@shop.example second 1700000000");
  ASSERT_EQ(*mark(1, "ref-a", "", "", ""), 1);
  EXPECT_EQ(q("SELECT comment FROM ticket_affected"), "") << "an empty comment replaces";
  EXPECT_EQ(*mark(1, "ref-b"), 2);

  EXPECT_EQ(code(mark(1, "ref-c", "", std::string(1001, 'c'))), "known.commentTooLong");
  // The limit of 1000 applies after trimming: these 1004 characters pass. This is also the third
  // entry on ticket 1.
  EXPECT_EQ(code(mark(1, "ref-c", "", "  " + std::string(1000, 'c') + "  ")), "");
  // Done, not public, untitled, in another project or absent: the caller gets the same code for
  // each.
  for (std::int64_t hidden : {4, 5, 6, 7, 99}) {
    EXPECT_EQ(code(mark(hidden, "ref-a")), "common.notFound") << hidden;
    EXPECT_EQ(code(store_->RemoveAffected(1, hidden, "ref-a")), "common.notFound") << hidden;
  }
  // Three entries less one leaves 2. Removing an unknown reference is no error and returns the
  // unchanged count.
  EXPECT_EQ(*store_->RemoveAffected(1, 1, "ref-a"), 2);
  EXPECT_EQ(*store_->RemoveAffected(1, 1, "ref-nobody"), 2);
}

// Six entries lead to one mail. Bob is left out for his report on the ticket, opt for the opt-out,
// zed because no report carries ref-q, and ref-n for want of an address.
TEST_F(Known, MailsWhenDone) {
  // ann: marked twice (two browsers), reported with the same reference: one mail.
  report('a', "ref-a1", "ANN@x.example");
  report('b', "ref-a2", "ann@x.example");
  report('c', "ref-b", "bob@x.example");  // bob also reported on the ticket itself
  report('d', "ref-o", "opt@x.example");  // opted out of the project
  report('e', "ref-z", "zed@x.example");  // marked with another reference than he reported with
  run(*store_, "UPDATE reports SET ticket_id = 1 WHERE id = '" + rid('c') +
                   "';"
                   "INSERT INTO mail_optouts (project_id, email, created_at) VALUES "
                   "(1, 'opt@x.example', 1)");
  ASSERT_TRUE(mark(1, "ref-a1", "ann@x.example"));
  ASSERT_TRUE(mark(1, "ref-a2", "ann@x.example"));
  ASSERT_TRUE(mark(1, "ref-b", "bob@x.example"));
  ASSERT_TRUE(mark(1, "ref-o", "opt@x.example"));
  ASSERT_TRUE(mark(1, "ref-q", "zed@x.example"));
  ASSERT_TRUE(mark(1, "ref-n", ""));
  // The two entries of ann share one mail, which refers to the one with the lowest id.
  const std::string first = q("SELECT MIN(id) FROM ticket_affected");

  ASSERT_TRUE(done(1));
  EXPECT_EQ(mails(), "ann@x.example:" + first + ":de");
  ASSERT_TRUE(done(1));
  EXPECT_EQ(mails(), "ann@x.example:" + first + ":de") << "pending mail is not queued again";
  // Only a pending mail blocks a new one; after a failure the next run leaves one pending again.
  run(*store_, "UPDATE mail_queue SET status = 'failed'");
  ASSERT_TRUE(done(1));
  EXPECT_EQ(q("SELECT COUNT(*) FROM mail_queue WHERE status = 'pending'"), "1");
}

// Goes through MoveTicket instead of done(), to show that the move itself runs the mail step.
TEST_F(Known, AMoveIntoDoneQueuesTheMails) {
  report('a', "ref-a1", "ann@x.example");
  ASSERT_TRUE(mark(1, "ref-a1", "ann@x.example"));
  ASSERT_TRUE(store_->MoveTicket(1, "done", 0, Actor{0, "Token: ci"}));
  EXPECT_EQ(q("SELECT COUNT(*) FROM mail_queue WHERE kind = 'known_done'"), "1");
}

TEST_F(Known, NoMailsWithTheSwitchOffOrDamaged) {
  report('a', "ref-a", "ann@x.example");
  ASSERT_TRUE(mark(1, "ref-a", "ann@x.example"));
  // A missing switch, cut-off JSON and a list instead of an object all read as off. The mail step
  // still succeeds, so damaged settings do not stop a ticket from being finished.
  for (const char* features : {"{}", "{\"tester_email\":", "[true]"}) {
    run(*store_, std::string("UPDATE projects SET features = '") + features + "' WHERE id = 1");
    EXPECT_TRUE(done(1)) << features;
    EXPECT_EQ(mails(), "") << features;
  }
}

}  // namespace
}  // namespace tvn::testing
