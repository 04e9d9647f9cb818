/*
 * Follows mail queue entries from the sender's side: listing them, picking the due ones, recording
 * outcomes, retrying, purging and the last checks before a mail goes out. A pending entry ends as
 * sent, skipped or failed, and a retry brings the last two back to pending. Most tests write
 * entries with SQL to get an exact state, then drive them through the store and read them back.
 * Time comes from now_, which the tests move by hand from kNow. The last test covers replies,
 * where the note and its mail are stored together or not at all.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/codes.h"
#include "unit/store/mail/mail_fixture.h"

namespace tvn {
namespace {

using testing::kNow;
using testing::MailStore;
using testing::rid;
using testing::run;

// Builds an entry in memory with no row in the queue. MailStillDue is tested with it, so its
// answer has to come from these members and from the report or affected tester they point at.
MailJob job(const std::string& kind, const std::string& report, std::int64_t affected = 0) {
  MailJob j;
  j.kind = kind;
  j.report_id = report;
  j.affected_id = affected;
  return j;
}

class MailLogStore : public MailStore {
 protected:
  // One entry of report a with the given status, created `age` seconds ago.
  std::int64_t entry(const std::string& status, std::int64_t age = 0,
                     const std::string& kind = "done") {
    // Both times are counted back from kNow, not from now_, so moving the clock in a test does not
    // change an entry's age. A pending entry made here is due at once.
    run(*store_,
        "INSERT INTO mail_queue (report_id, project_id, kind, to_addr, status, next_at, "
        "created_at) VALUES ('" +
            rid('a') + "', 1, '" + kind + "', 'a@example.org', '" + status + "', " +
            std::to_string(kNow - age) + ", " + std::to_string(kNow - age) + ")");
    // SQLite gives the new row an id above those present, so the highest id is the row just
    // inserted.
    return std::stoll(q("SELECT MAX(id) FROM mail_queue"));
  }
};

TEST_F(MailLogStore, ListingsReadEveryColumnAndKeepTheirOrder) {
  auto empty = store_->MailLog(200);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  add('a', "a@example.org");
  // Entry 10 goes to an affected tester and has no report, 11 is a due reply, 12 lies five seconds
  // ahead and 13 is already sent. Ids and created_at rise together, so both agree on what is
  // newest.
  run(*store_,
      "INSERT INTO ticket_affected (id, ticket_id, project_id, tester_ref, email, created_at) "
      "VALUES (4, 3, 1, 't1', 'k@example.org', 1);"
      "INSERT INTO mail_queue (id, project_id, kind, to_addr, lang, next_at, created_at, "
      "affected_id) VALUES (10, 1, 'known_done', 'k@example.org', 'fr', " +
          std::to_string(kNow - 5) +
          ", 1, 4);"
          "INSERT INTO mail_queue (id, report_id, project_id, kind, note_id, to_addr, next_at, "
          "created_at) VALUES (11, '" +
          rid('a') + "', 1, 'reply', 7, 'a@example.org', " + std::to_string(kNow - 5) +
          ", 2), (12, '" + rid('a') + "', 1, 'done', NULL, 'a@example.org', " +
          std::to_string(kNow + 5) + ", 3), (13, '" + rid('a') +
          "', 1, 'done', NULL, 'a@example.org', 1, 4);"
          "UPDATE mail_queue SET status = 'sent', sent_at = 9 WHERE id = 13;");

  // The limit of 3 drops the oldest of the four entries, number 10, because the log runs from
  // newest to oldest.
  auto log = store_->MailLog(3);
  ASSERT_TRUE(log.has_value());
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[0].id, 13);
  EXPECT_EQ((*log)[2].id, 11);
  const MailJob& reply = (*log)[2];
  EXPECT_EQ(reply.report_id, rid('a'));
  EXPECT_EQ(reply.project_name, "Shop");
  EXPECT_EQ(reply.note_id, 7);
  EXPECT_EQ(reply.lang, "en");  // the column default
  // Report a has no ticket and this entry names no affected tester, so the ticket reads as 0.
  // Entry 10 below gets ticket 3 through affected row 4.
  EXPECT_EQ(reply.ticket_id, 0);

  auto known = store_->GetMail(10);
  ASSERT_TRUE(known.has_value());
  // The missing report is read back as an empty string, not as an error.
  EXPECT_EQ(known->report_id, "");
  EXPECT_EQ(known->affected_id, 4);
  EXPECT_EQ(known->ticket_id, 3);
  EXPECT_EQ(known->to, "k@example.org");
  EXPECT_TRUE(apierr::Is(store_->GetMail(99).error(), errs::notFound));

  // Due: pending and not in the future, earliest first then by id.
  auto due = store_->DueMails(20);
  ASSERT_TRUE(due.has_value());
  // Entry 12 is still in the future, and 13 is left out for being sent although its time is long
  // past. Entries 10 and 11 share the same time, so the id decides their order.
  ASSERT_EQ(due->size(), 2u);
  EXPECT_EQ((*due)[0].id, 10);
  EXPECT_EQ((*due)[1].id, 11);
}

TEST_F(MailLogStore, OutcomesRetryAndPurgeFollowTheEntryLifecycle) {
  add('a', "a@example.org");
  const std::int64_t sent = entry("pending");
  // A delay of 300 counts one attempt and moves next_at to kNow + 300. The MailDone after it
  // counts the second attempt and clears the error, but leaves next_at as it was.
  ASSERT_TRUE(store_->MailFailed(sent, "busy", 300).has_value());
  ASSERT_TRUE(store_->MailDone(sent, false).has_value());
  auto job = store_->GetMail(sent);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->status, "sent");
  EXPECT_EQ(job->attempts, 2);
  EXPECT_EQ(job->last_error, "");
  EXPECT_EQ(job->sent_at, kNow);
  EXPECT_EQ(job->next_at, kNow + 300);

  const std::int64_t skipped = entry("pending");
  // The second argument chooses the final state: true records the entry as skipped, false as sent.
  ASSERT_TRUE(store_->MailDone(skipped, true).has_value());
  EXPECT_EQ(store_->GetMail(skipped)->status, "skipped");

  const std::int64_t failed = entry("pending");
  // A negative delay means no further attempt, so the entry becomes failed. Of the 700 letters of
  // error text, 500 are kept.
  ASSERT_TRUE(store_->MailFailed(failed, std::string(700, 'x'), -1).has_value());
  job = store_->GetMail(failed);
  EXPECT_EQ(job->status, "failed");
  EXPECT_EQ(job->last_error, std::string(500, 'x'));
  // A cut never splits a character: "é" straddling byte 500 goes whole.
  ASSERT_TRUE(store_->MailFailed(failed, std::string(499, 'x') + "\xC3\xA9" + "yy", -1));
  // The text has 503 bytes and "é" fills bytes 500 and 501. Keeping it would exceed the limit and
  // cutting inside it would leave half a character, so 499 bytes remain.
  EXPECT_EQ(store_->GetMail(failed)->last_error, std::string(499, 'x'));

  // Only failed and skipped entries go back to pending, with attempts reset.
  now_ += 100;
  for (std::int64_t id : {failed, skipped}) {
    ASSERT_TRUE(store_->RetryMail(id).has_value()) << id;
    job = store_->GetMail(id);
    EXPECT_EQ(job->status, "pending");
    EXPECT_EQ(job->attempts, 0);
    EXPECT_EQ(job->next_at, kNow + 100);
  }
  // A retry resets the attempts but keeps the last error readable.
  EXPECT_EQ(store_->GetMail(failed)->last_error, std::string(499, 'x'));
  // The entry called failed is pending again after the loop above, so a second retry is refused
  // just like that of a sent or an absent entry, with the same error.
  for (std::int64_t id : {sent, failed, std::int64_t{999}})
    EXPECT_TRUE(apierr::Is(store_->RetryMail(id).error(), errs::notFound)) << id;

  // The purge keeps pending entries however old.
  now_ = kNow;
  run(*store_, "DELETE FROM mail_queue");
  const std::int64_t day = 86400;
  const std::int64_t oldSent = entry("sent", 91 * day), oldPending = entry("pending", 91 * day),
                     oldFailed = entry("failed", 91 * day), youngSent = entry("sent", 89 * day);
  // 7776000 seconds are 90 days of 86400, so the entries of 91 days go unless they are pending,
  // and the one of 89 days stays.
  ASSERT_TRUE(store_->PurgeMailLog(7776000).has_value());
  EXPECT_EQ(q("SELECT group_concat(id, ',') FROM (SELECT id FROM mail_queue ORDER BY id)"),
            std::to_string(oldPending) + "," + std::to_string(youngSent));
  (void)oldSent;
  (void)oldFailed;
}

TEST_F(MailLogStore, StillDueDependsOnTheKind) {
  add('a', "a@example.org");
  // Affected row 4 belongs to ticket 3, which is done, and row 5 to ticket 1, which is open.
  run(*store_,
      "INSERT INTO ticket_affected (id, ticket_id, project_id, tester_ref, created_at) VALUES "
      "(4, 3, 1, 't1', 1), (5, 1, 1, 't2', 1)");
  MailJob done = job("done", rid('a'));
  // The report's tester status is still new, so a done mail would no longer be true.
  EXPECT_FALSE(store_->MailStillDue(done));
  run(*store_, "UPDATE reports SET tester_status = 'done'");
  EXPECT_TRUE(store_->MailStillDue(done));
  done.report_id = rid('z');
  EXPECT_FALSE(store_->MailStillDue(done));

  // A known_done mail depends on the ticket behind the affected row: due for row 4, not due for
  // row 5 with its open ticket, nor for row 6, which does not exist.
  EXPECT_TRUE(store_->MailStillDue(job("known_done", "", 4)));
  EXPECT_FALSE(store_->MailStillDue(job("known_done", "", 5)));
  EXPECT_FALSE(store_->MailStillDue(job("known_done", "", 6)));
  // Report z does not exist and the reply is still due, so this kind does not depend on the
  // report's state.
  EXPECT_TRUE(store_->MailStillDue(job("reply", rid('z'))));
}

TEST_F(MailLogStore, OptOutsFoldAsciiAtSendingTime) {
  add('a', "Ann@Example.ORG");
  add('b', "");
  add('c', "ÄNN@EXAMPLE.ORG");
  add('d', "ann@example.org");

  // Without all: only the report's flag.
  ASSERT_TRUE(store_->OptOutReport(rid('b'), true).has_value());
  EXPECT_EQ(of('b', "mail_optout"), "1");
  EXPECT_EQ(q("SELECT COUNT(*) FROM mail_optouts"), "0");
  ASSERT_TRUE(store_->OptOutReport(rid('a'), false).has_value());
  EXPECT_EQ(q("SELECT COUNT(*) FROM mail_optouts"), "0");
  // The fallback of value_or is the opposite of the expected answer, so an error fails the check
  // too. Report d shares a's address in another letter case, yet a flag on a does not reach it.
  EXPECT_TRUE(store_->MailOptedOut(rid('a')).value_or(false));
  EXPECT_FALSE(store_->MailOptedOut(rid('d')).value_or(true));

  // With all, twice: one row, ASCII-folded; every letter case of it matches.
  ASSERT_TRUE(store_->OptOutReport(rid('a'), true).has_value());
  ASSERT_TRUE(store_->OptOutReport(rid('a'), true).has_value());
  EXPECT_EQ(q("SELECT group_concat(email) FROM mail_optouts"), "ann@example.org");
  // d was never opted out itself; it matches through the address stored for a.
  EXPECT_TRUE(store_->MailOptedOut(rid('d')).value_or(false));
  EXPECT_TRUE(apierr::Is(store_->MailOptedOut(rid('z')).error(), errs::notFound));

  // Non-ASCII capitals: stored ASCII-folded as "Änn@...", which the sending-time
  // check matches, while queueing folds in full ("änn@...") and lets the mail
  // through; the worker then skips it.
  ASSERT_TRUE(store_->OptOutReport(rid('c'), true).has_value());
  EXPECT_EQ(q("SELECT email FROM mail_optouts WHERE email <> 'ann@example.org'"),
            "Änn@example.org");
  // Clears the flags of the reports, so that from here on the stored address alone can stop a mail
  // to c.
  run(*store_, "UPDATE reports SET mail_optout = 0");
  EXPECT_TRUE(store_->MailOptedOut(rid('c')).value_or(false));
  ASSERT_TRUE(enqueue('c', kMailReply, 1).has_value());
  EXPECT_EQ(queued('c', "reply"), "1");
}

TEST_F(MailLogStore, RepliesAreNotesWithTheirMail) {
  add('a', "a@example.org");
  add('b', "b@example.org");
  // User 1 is the author of some replies below, and report b is opted out before its reply is
  // written.
  run(*store_,
      "INSERT INTO users (id, username, password_hash, created_at) VALUES "
      "(1, 'ann', 'x', 1); UPDATE reports SET mail_optout = 1 WHERE id = '" +
          rid('b') + "'");
  now_ += 50;
  auto first = store_->AddReply(rid('a'), "Fixed, thanks", Actor{1, "ann"});
  auto second = store_->AddReply(rid('a'), "Really", Actor{0, "Token: ci"});
  ASSERT_TRUE(first.has_value() && second.has_value());
  auto note = store_->GetNote(*second);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->kind, "reply");
  // User id 0 is stored as no user at all; the author's name alone tells who replied.
  EXPECT_EQ(note->user_id, std::nullopt);
  EXPECT_EQ(note->author, "Token: ci");
  EXPECT_EQ(store_->GetNote(*first)->user_id, 1);
  EXPECT_EQ(of('a', "tester_updated_at"), std::to_string(kNow + 50));
  // A reply stamps just the time shown to the tester. Both states remain new and updated_at keeps
  // its 0.
  EXPECT_EQ(of('a', "status") + of('a', "tester_status") + of('a', "updated_at"), "newnew0");
  // Both replies are queued, one mail for each note and in the order they were written.
  EXPECT_EQ(q("SELECT group_concat(note_id, ',') FROM (SELECT note_id FROM mail_queue "
              "ORDER BY id)"),
            std::to_string(*first) + "," + std::to_string(*second));

  // Opted out: the reply and stamp stay, no mail.
  ASSERT_TRUE(store_->AddReply(rid('b'), "x", Actor{1, "ann"}).has_value());
  EXPECT_EQ(queued('b', "reply"), "0");
  EXPECT_EQ(of('b', "tester_updated_at"), std::to_string(kNow + 50));

  EXPECT_TRUE(apierr::Is(store_->AddReply(rid('z'), "x", Actor{1, "ann"}).error(), errs::notFound));
  // A mail that cannot be queued takes the reply with it.
  run(*store_,
      "CREATE TRIGGER no_mail BEFORE INSERT ON mail_queue BEGIN SELECT RAISE(ABORT, 'disk'); END");
  // The trigger makes every insert into mail_queue fail, so the call fails as a whole and the text
  // of the note must not be found afterwards.
  EXPECT_FALSE(store_->AddReply(rid('a'), "lost", Actor{1, "ann"}).has_value());
  EXPECT_EQ(q("SELECT COUNT(*) FROM report_notes WHERE text = 'lost'"), "0");
}

}  // namespace
}  // namespace tvn
