/*
 * Checks how a report's tester status is derived and stored, and when a change of it queues a
 * mail. Status and ticket lead to a derived value; syncTester writes it if it differs, stamps the
 * time, and a change to done asks for a done mail. Queueing then drops mails the tester cannot or
 * does not want to receive without treating that as an error. Some tests call the helpers inside a
 * transaction, others go through SetReportStatus, which has to undo everything when queueing
 * really fails. The fixed tickets of the fixture supply the columns: 1 open, 2 test and 3 done.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "store/all/store.h"
#include "store/codes.h"
#include "store/mail/mail_queue.h"
#include "store/mail/tester_status.h"
#include "unit/store/mail/mail_fixture.h"

namespace tvn {
namespace {

using testing::kNow;
using testing::MailStore;
using testing::rid;
using testing::run;
using testing::scalar;
using testing::TempDir;

TEST(TesterStatus, DerivedFromTicketColumnThenReportStatus) {
  struct Case {
    std::optional<std::string_view> column;
    std::string_view status, want;
  };
  // With a ticket the report's own status has no say: the done column gives done and the other
  // columns give in_progress, even for a discarded report. Without a ticket, done and discarded
  // pass through and anything else, known or not, becomes new.
  const Case cases[] = {
      {"done", "new", "done"},
      {"done", "discarded", "done"},
      {"open", "done", "in_progress"},
      {"in_progress", "new", "in_progress"},
      {"test", "discarded", "in_progress"},
      {std::nullopt, "done", "done"},
      {std::nullopt, "discarded", "discarded"},
      {std::nullopt, "new", "new"},
      {std::nullopt, "whatever", "new"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(testerStatus(c.column, c.status), c.want)
        << c.column.value_or("(none)") << " / " << c.status;
}

TEST_F(MailStore, SyncStoresTheDerivedStatusAndStampsOnlyRealChanges) {
  struct Case {
    char report;
    const char* status;
    const char* ticket;  // SQL value
    const char* stored;  // tester_status before the sync
    const char* want;
  };
  // The cases cover steps forward and back, such as b falling from done to in_progress because its
  // ticket is open. Case g already holds the right value and is the one that must stay unstamped.
  const Case cases[] = {
      {'a', "new", "3", "new", "done"},
      {'b', "done", "1", "done", "in_progress"},
      {'c', "new", "2", "new", "in_progress"},
      {'d', "discarded", "NULL", "new", "discarded"},
      {'e', "done", "NULL", "in_progress", "done"},
      {'f', "new", "NULL", "done", "new"},
      {'g', "new", "1", "in_progress", "in_progress"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    // An empty address keeps mails out of this test, although some reports reach done.
    add(c.report, "");
    // Written directly so that the sync meets a chosen old value. The ticket is inserted without
    // quotes, so that NULL becomes an SQL NULL and not a text.
    run(*store_, std::string("UPDATE reports SET status = '") + c.status +
                     "', ticket_id = " + c.ticket + ", tester_status = '" + c.stored +
                     "' WHERE id = '" + rid(c.report) + "'");
    ids.push_back(rid(c.report));
  }
  ids.push_back(rid('z'));  // absent: skipped
  ASSERT_TRUE(sync(ids).has_value());
  for (const Case& c : cases) {
    EXPECT_EQ(of(c.report, "tester_status"), c.want) << c.report;
    const bool changed = std::string(c.stored) != c.want;
    // add sets the stamp to 1, so 1 means untouched and kNow means that the sync wrote the row.
    EXPECT_EQ(of(c.report, "tester_updated_at"), changed ? std::to_string(kNow) : "1") << c.report;
  }
}

TEST_F(MailStore, ReachingDoneQueuesOneDoneMailWithTheReportsData) {
  // A name or address with line breaks is carried as data, never interpreted here.
  add('a', "Ann@Example.org");
  add('b', "");
  // Linking by SQL bypasses the store, so the tester status stays new until the sync below sees
  // the done ticket.
  run(*store_,
      "UPDATE reports SET ticket_id = 3 WHERE id IN ('" + rid('a') + "', '" + rid('b') + "')");
  ASSERT_TRUE(sync({rid('a'), rid('b')}).has_value());
  EXPECT_EQ(of('b', "tester_status"), "done");  // no address: status still kept
  EXPECT_EQ(q("SELECT COUNT(*) FROM mail_queue"), "1");
  // The address keeps its letter case as typed, a done mail has no note, and next_at equals the
  // present time, so the mail is due at once.
  EXPECT_EQ(q("SELECT report_id || '|' || project_id || '|' || kind || '|' || "
              "COALESCE(note_id, 'null') || '|' || to_addr || '|' || lang || '|' || status || "
              "'|' || attempts || '|' || next_at || '|' || created_at FROM mail_queue"),
            rid('a') + "|1|done|null|Ann@Example.org|de|pending|0|" + std::to_string(kNow) + "|" +
                std::to_string(kNow));
  // Already done: a second sync writes nothing and queues nothing.
  now_ += 10;
  ASSERT_TRUE(sync({rid('a')}).has_value());
  EXPECT_EQ(of('a', "tester_updated_at"), std::to_string(kNow));
  EXPECT_EQ(queued('a'), "1");
}

TEST_F(MailStore, EnqueueSkipsTesterWhoCannotReceiveMail) {
  add('a', "");                    // no address
  add('b', "b@example.org");       // report opted out
  add('c', "c@example.org", 2);    // project without tester mail
  add('d', "Dee@Example.ORG");     // address opted out in another letter case
  add('e', "ÉLOÏSE@EXAMPLE.ORG");  // non-ASCII capitals, opted out Unicode-folded
  add('f', "fine@example.org");    // receives
  // The stored opt-outs are lower case, one of them with non-ASCII letters, so both sides have to
  // be folded to match d and e. The last row opts f's address out in project 2 and must not stop
  // its mail in project 1.
  run(*store_, "UPDATE reports SET mail_optout = 1 WHERE id = '" + rid('b') +
                   "';"
                   "INSERT INTO mail_optouts (project_id, email, created_at) VALUES "
                   "(1, 'dee@example.org', 1), (1, 'éloïse@example.org', 1),"
                   "(2, 'fine@example.org', 1);");
  for (char c : std::string("abcdef")) {
    for (std::string_view kind : {kMailDone, kMailReply}) {
      auto ok = enqueue(c, kind, kind == kMailReply ? 9 : 0);
      // A mail that is skipped still counts as success; otherwise a tester without an address
      // would block the change that caused the mail.
      EXPECT_TRUE(ok.has_value()) << c << " " << kind;
    }
  }
  // substr starts at the 18th character and leaves the letter of the report, so the expected text
  // names f with both kinds and nobody else.
  EXPECT_EQ(q("SELECT group_concat(substr(report_id, 18) || kind, ',') FROM "
              "(SELECT * FROM mail_queue ORDER BY id)"),
            "fdone,freply");
  // A missing report is an error, unlike a tester who cannot receive mail.
  EXPECT_TRUE(apierr::Is(enqueue('z', kMailDone).error(), errs::notFound));
}

TEST_F(MailStore, NewDoneMailIsBlockedOnlyByAPendingOrSentOne) {
  add('a', "a@example.org");
  struct Case {
    const char* earlier;
    bool queues;
  };
  const Case cases[] = {{"pending", false}, {"sent", false}, {"failed", true}, {"skipped", true}};
  for (const Case& c : cases) {
    // Each round starts over with one earlier done mail and one pending reply. The reply is there
    // to show that another kind does not block a done mail.
    run(*store_,
        "DELETE FROM mail_queue; INSERT INTO mail_queue (report_id, project_id, kind, "
        "to_addr, status, next_at, created_at) VALUES ('" +
            rid('a') + "', 1, 'done', 'a@example.org', '" + c.earlier +
            "', 1, 1);"
            "INSERT INTO mail_queue (report_id, project_id, kind, to_addr, status, "
            "next_at, created_at) VALUES ('" +
            rid('a') + "', 1, 'reply', 'a@example.org', 'pending', 1, 1)");
    ASSERT_TRUE(enqueue('a', kMailDone).has_value());
    // The count includes the earlier mail: 2 means a new one was added, 1 means it was held back.
    EXPECT_EQ(queued('a'), c.queues ? "2" : "1") << c.earlier;
  }
  // Replies are never limited, each with its own note.
  ASSERT_TRUE(enqueue('a', kMailReply, 5).has_value());
  ASSERT_TRUE(enqueue('a', kMailReply, 6).has_value());
  // The "-" is the reply without a note left over from the last round of the loop.
  EXPECT_EQ(q("SELECT group_concat(COALESCE(note_id, '-'), ',') FROM (SELECT note_id FROM "
              "mail_queue WHERE kind = 'reply' ORDER BY id)"),
            "-,5,6");
}

TEST_F(MailStore, FailingSyncRollsTheStatusChangeBackWhileASkippedMailDoesNot) {
  add('a', "a@example.org");
  add('b', "");
  const Actor ann{0, "Token: ci"};
  run(*store_,
      "CREATE TRIGGER no_mail BEFORE INSERT ON mail_queue BEGIN SELECT RAISE(ABORT, 'disk'); END");
  // b has no address: its mail is skipped and the change stands.
  const std::vector<std::string> onlyB{rid('b')};
  // The call returns the number of changed reports, and -1 stands in for an error. The trigger
  // does not matter here, because no insert into the queue is tried.
  EXPECT_EQ(store_->SetReportStatus(onlyB, "done", ann).value_or(-1), 1);
  EXPECT_EQ(of('b', "tester_status"), "done");

  // Sets b back to new, so that the bulk change below has something to change and to undo for it.
  EXPECT_EQ(store_->SetReportStatus(onlyB, "new", ann).value_or(-1), 1);

  // a's mail cannot be queued: the whole bulk change, b's included, is undone.
  const std::vector<std::string> both{rid('b'), rid('a')};
  auto bad = store_->SetReportStatus(both, "done", ann);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(of('a', "status"), "new");
  EXPECT_EQ(of('a', "tester_status"), "new");
  EXPECT_EQ(of('b', "status"), "new");
  EXPECT_EQ(of('b', "tester_status"), "new");
  EXPECT_EQ(q("SELECT COUNT(*) FROM report_notes WHERE to_value = 'done' AND report_id = '" +
              rid('b') + "'"),
            "1");  // only the first, committed change
  EXPECT_EQ(q("SELECT COUNT(*) FROM mail_queue"), "0");

  run(*store_, "DROP TRIGGER no_mail");
  // The same call succeeds once the trigger is gone and changes both reports, so the failed
  // attempt left nothing in its way.
  EXPECT_EQ(store_->SetReportStatus(both, "done", ann).value_or(-1), 2);
  EXPECT_EQ(queued('a'), "1");
}

TEST_F(MailStore, StatusChangesRecomputeTheTesterStatus) {
  add('a', "a@example.org");
  add('b', "b@example.org");
  // Report b belongs to the open ticket 1 while a has none, so the same status change leads to
  // different tester statuses.
  run(*store_, "UPDATE reports SET ticket_id = 1 WHERE id = '" + rid('b') + "'");
  const Actor ann{1, "ann"};
  run(*store_,
      "INSERT INTO users (id, username, password_hash, created_at) VALUES "
      "(1, 'ann', 'x', 1)");
  const std::vector<std::string> both{rid('a'), rid('b')};
  ASSERT_EQ(store_->SetReportStatus(both, "discarded", ann).value_or(-1), 2);
  EXPECT_EQ(of('a', "tester_status"), "discarded");
  EXPECT_EQ(of('b', "tester_status"), "in_progress");  // the ticket decides
  EXPECT_EQ(of('b', "tester_updated_at"), std::to_string(kNow));
  // Done twice: stamped and queued the first time only.
  ASSERT_EQ(store_->SetReportStatus(both, "done", ann).value_or(-1), 2);
  now_ += 60;
  // Neither report changes, so the result is 0, and the later clock must not show up in the stamp.
  ASSERT_EQ(store_->SetReportStatus(both, "done", ann).value_or(-1), 0);
  EXPECT_EQ(of('a', "tester_updated_at"), std::to_string(kNow));
  EXPECT_EQ(queued('a'), "1");
  // b has an address and the status done, but its ticket is still open. The tester status
  // therefore never reached done and no mail was queued.
  EXPECT_EQ(queued('b'), "0");
}

TEST_F(MailStore, TicketReportIDsListsTheLinkedReports) {
  add('a', "");
  add('b', "");
  add('c', "");
  run(*store_,
      "UPDATE reports SET ticket_id = 2 WHERE id IN ('" + rid('a') + "', '" + rid('c') + "')");
  auto ids = store_->withConn([](store::Conn& c) { return ticketReportIDs(c, 2); });
  ASSERT_TRUE(ids.has_value());
  // Sorted before comparing, so the test does not depend on the order in which the ids are
  // returned.
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::string>{rid('a'), rid('c')}));
  // Ticket 3 exists but has no reports; that gives an empty list, not an error.
  auto none = store_->withConn([](store::Conn& c) { return ticketReportIDs(c, 3); });
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tvn
