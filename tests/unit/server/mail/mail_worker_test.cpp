/*
 * Runs the mail worker against a real store on a temporary file, with a fixed clock and a fake in
 * place of SMTP delivery. Most tests write reports and queue entries with SQL, let ProcessMail
 * make one pass and read the queue row back; what was handed to delivery lands in sent_.
 * ProcessMail returns the number of mails sent, so skipped and failed entries show in their rows
 * and not in the count. RunMail repeats such passes on a thread of its own, which is why the
 * recording is guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "server/all/server.h"
#include "server/mail/mail_api.h"
#include "smtp/codes.h"
#include "store/all/store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
using testing::kNow;
using testing::run;
using testing::scalar;
using testing::TempDir;

// The second argument counts the attempts made before the one that just failed. Five retries
// follow a network error, 60 + 300 + 900 + 3600 + 10800 = 15660 seconds or 4 h 21 min of waiting
// in all, and -1 means no further try.
TEST(MailRetry, Ladder) {
  const apierr::Error network = apierr::Internal("SMTP 10.0.0.1:587: connection refused");
  const std::int64_t want[] = {60, 300, 900, 3600, 10800, -1, -1};
  for (std::int64_t attempts = 0; attempts < 7; ++attempts)
    EXPECT_EQ(mailRetryDelay(network, attempts), want[attempts]) << attempts;
  EXPECT_EQ(mailRetryDelay(smtp::noStartTLS(), 0), -1);
  // Wrapping must not hide the error's code, or a missing configuration would be retried like a
  // network error.
  EXPECT_EQ(mailRetryDelay(apierr::Wrap("mail 3", smtp::notConfigured()), 0), -1);
}

// A store and server on a temporary data directory with a fixed clock and a
// public URL; deliveries go to a recording fake.
class MailWorker : public ::testing::Test {
 protected:
  void SetUp() override { open("https://fb.example"); }
  void TearDown() override { (void)store_->Close(); }

  // Also called a second time by a test that reopens the same file, hence the OR IGNORE when the
  // project is inserted. The old server and store must be gone by then.
  void open(const std::string& publicURL) {
    auto s = Store::Open(dir_.file("talvenor.db"));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = std::move(*s);
    Config cfg;
    cfg.dataDir = dir_.path().string();
    cfg.publicURL = publicURL;
    // With time standing still, an entry put back by 60 seconds does not come due again within a
    // test.
    cfg.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    server_ = Server::New(*store_, std::move(cfg));
    server_->mail().sendMailFn = [this](std::stop_token, const smtp::Message& m) -> Result<void> {
      std::lock_guard lock(mu_);
      // The message is recorded before the failure is decided, so sent_ counts tries that fail as
      // well.
      sent_.push_back(m);
      if (failWith_) return Fail(*failWith_);
      return {};
    };
    run(*store_,
        "INSERT OR IGNORE INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1)");
  }

  void report(const std::string& id, const std::string& lang, const std::string& status,
              std::int64_t createdAt = kNow - 100) {
    run(*store_,
        "INSERT INTO reports (id, project_id, kind, name, comment, email, lang, "
        "tester_status, created_at) VALUES ('" +
            id + "', 1, 'bug', 'Private Name', 'secret comment', 't@example.org', '" + lang +
            "', '" + status + "', " + std::to_string(createdAt) + ")");
  }

  // A noteID of 0 is stored as NULL. max(id) is the row just added as long as nothing else inserts
  // into the queue meanwhile.
  std::int64_t queue(const std::string& reportID, const std::string& kind, std::int64_t noteID = 0,
                     std::int64_t attempts = 0, std::int64_t nextAt = kNow) {
    run(*store_,
        "INSERT INTO mail_queue (report_id, project_id, kind, note_id, to_addr, "
        "attempts, next_at, created_at) VALUES ('" +
            reportID + "', 1, '" + kind + "', " + (noteID ? std::to_string(noteID) : "NULL") +
            ", 't@example.org', " + std::to_string(attempts) + ", " + std::to_string(nextAt) +
            ", 1)");
    return std::stoll(scalar(*store_, "SELECT max(id) FROM mail_queue"));
  }

  // Gives status, attempts, seconds from kNow to next_at and the last error in one string:
  // "pending 1 60 ..." is one attempt made and the next due in 60 s. An empty error leaves a
  // trailing space, and a NULL column would make the whole SQL concatenation NULL.
  std::string row(std::int64_t id) {
    return scalar(*store_,
                  "SELECT status || ' ' || attempts || ' ' || (next_at - " + std::to_string(kNow) +
                      ") || ' ' || last_error FROM mail_queue WHERE id = " + std::to_string(id));
  }

  // Members are destroyed in reverse order, so the server goes before the store it uses, and the
  // store before its directory.
  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Server> server_;
  std::mutex mu_;
  std::vector<smtp::Message> sent_;
  std::optional<apierr::Error> failWith_;
};

TEST_F(MailWorker, ReplyMailInTheReportsLanguageWithoutAnythingTheSenderTyped) {
  report("r_aaaaaaaaaaaaaaaa", "en-GB", "new", 1699997400);  // 2023-11-14 21:30 UTC
  run(*store_,
      "INSERT INTO report_notes (id, report_id, kind, text, created_at) VALUES "
      "(7, 'r_aaaaaaaaaaaaaaaa', 'reply', 'First line\nsecond line', 1)");
  queue("r_aaaaaaaaaaaaaaaa", "reply", 7);
  EXPECT_EQ(server_->mail().ProcessMail({}), 1);
  ASSERT_EQ(sent_.size(), 1u);
  const smtp::Message& m = sent_[0];
  auto link = server_->mail().unsubscribeURL("r_aaaaaaaaaaaaaaaa");
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(
      link->starts_with("https://fb.example/api/v1/public/unsubscribe/r_aaaaaaaaaaaaaaaa/"));
  EXPECT_EQ(m.to, "t@example.org");
  EXPECT_EQ(m.subject, "Reply to your feedback on Shop");
  EXPECT_EQ(m.unsubscribe, *link);
  EXPECT_EQ(m.body,
            "Hello,\n\nthe team behind Shop has replied to your feedback:\n\n"
            "  First line\n  second line\n\n"
            "Your feedback: 2023-11-14 21:30 UTC\n\n"
            "You can see the status of your reports at any time in the feedback widget on the "
            "page (“My reports”).\n\n-- \n"
            "You are receiving this email because you entered your address when sending feedback. "
            "Unsubscribe:\n" +
                *link + "\n");
  // report() writes this name and comment into the row, so their absence shows that the mail
  // leaves them out.
  EXPECT_EQ(m.body.find("Private Name"), std::string::npos);
  EXPECT_EQ(m.body.find("secret comment"), std::string::npos);
  EXPECT_EQ(scalar(*store_, "SELECT status || attempts FROM mail_queue"), "sent1");
}

TEST_F(MailWorker, DoneMailLanguageAndSkips) {
  report("r_aaaaaaaaaaaaaaaa", "fr-CA", "done");
  report("r_bbbbbbbbbbbbbbbb", "en", "in_progress");  // no longer resolved
  report("r_cccccccccccccccc", "xx", "done");
  run(*store_, "UPDATE reports SET mail_optout = 1 WHERE id = 'r_cccccccccccccccc'");
  const std::int64_t fr = queue("r_aaaaaaaaaaaaaaaa", "done");
  const std::int64_t back = queue("r_bbbbbbbbbbbbbbbb", "done");
  // This reply names a note that was never inserted. It still ends as skipped and not failed, so
  // the opt-out takes effect before a missing note can.
  const std::int64_t out = queue("r_cccccccccccccccc", "reply", 1);
  EXPECT_EQ(server_->mail().ProcessMail({}), 1);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].subject, "Votre retour sur Shop a été traité");
  EXPECT_TRUE(sent_[0].body.starts_with("Bonjour,\n\nmerci pour votre retour sur Shop"));
  EXPECT_EQ(row(fr), "sent 1 0 ");
  EXPECT_EQ(row(back), "skipped 1 0 ");
  EXPECT_EQ(row(out), "skipped 1 0 ");
}

TEST_F(MailWorker, FailuresFollowTheLadderAndCodedOnesEndAtOnce) {
  struct Case {
    std::int64_t attempts;
    apierr::Error err;
    const char* after;
  };
  // The first number is the attempt count before the pass. 0 becomes 1 with the next try 60 s
  // away; 4 becomes 5 with the last delay of 10800; 5 becomes 6 with no delay left, so the entry
  // fails and next_at stays at kNow. The coded STARTTLS error fails on its first attempt. The row
  // holds a general text in place of the raw SMTP reply.
  const Case cases[] = {
      {0, apierr::Internal("SMTP x:587: refused"),
       "pending 1 60 could not talk to the SMTP server (address, port, firewall – details in the "
       "server log)"},
      {4, apierr::Internal("RCPT TO a: 451 later"),
       "pending 5 10800 the SMTP server rejected sender or recipient"},
      {5, apierr::Internal("login: 454"), "failed 6 0 the SMTP server rejected the login"},
      {0, smtp::noStartTLS(),
       "failed 1 0 the SMTP server does not offer STARTTLS – mails are not sent unencrypted"},
  };
  report("r_aaaaaaaaaaaaaaaa", "en", "done");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    run(*store_, "DELETE FROM mail_queue");
    const std::int64_t id = queue("r_aaaaaaaaaaaaaaaa", "done", 0, c.attempts);
    failWith_ = c.err;
    EXPECT_EQ(server_->mail().ProcessMail({}), 0);
    EXPECT_EQ(row(id), c.after);
  }
}

TEST_F(MailWorker, ReplyWithoutItsNoteFailsAtOnce) {
  report("r_aaaaaaaaaaaaaaaa", "en", "new");
  const std::int64_t id = queue("r_aaaaaaaaaaaaaaaa", "reply", 99);
  EXPECT_EQ(server_->mail().ProcessMail({}), 0);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(row(id), "failed 1 0 reply no longer exists");
}

TEST_F(MailWorker, TesterMailOfAVanishedReportFailsAtOnce) {
  // The queue skips such a mail before writing it; a report deleted in
  // between still ends the mail with its own reason, never a retry.
  for (const char* kind : {"done", "reply"}) {
    SCOPED_TRACE(kind);
    MailJob job;
    job.id = 1;
    job.report_id = "r_zzzzzzzzzzzzzzzz";
    job.kind = kind;
    job.note_id = 7;
    job.to = "t@example.org";
    // Calling composeTesterMail directly reaches the step behind the queue's own skip, with a
    // report id that has no row.
    auto m = server_->mail().composeTesterMail(job);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(smtp::mailErrorCategory(m.error()).msg, "report no longer exists");
    EXPECT_EQ(mailRetryDelay(m.error(), 0), -1);
  }
}

TEST_F(MailWorker, WithoutALinkBaseEveryMailFailsAtOnce) {
  (void)store_->Close();
  // The server was built on a reference to the store, so it is released first.
  server_.reset();
  store_.reset();
  open("");
  report("r_aaaaaaaaaaaaaaaa", "en", "done");
  const std::int64_t id = queue("r_aaaaaaaaaaaaaaaa", "done");
  EXPECT_EQ(server_->mail().ProcessMail({}), 0);
  EXPECT_EQ(row(id),
            "failed 1 0 the instance address for links is unknown – set TVN_PUBLIC_URL or open "
            "the dashboard once");
}

TEST_F(MailWorker, KnownIssueMail) {
  // Internal and public title differ so that the test can tell which one is mailed. There is no
  // report here: the language comes from the ticket_affected row, and a next_at of 1 makes the
  // entry long overdue.
  run(*store_,
      "INSERT INTO tickets (id, project_id, title, col, public_title, created_at, updated_at) "
      "VALUES (3, 1, 'internal', 'done', 'Login hangs', 1, 1);"
      "INSERT INTO ticket_affected (id, ticket_id, project_id, tester_ref, email, lang, "
      "created_at) VALUES (5, 3, 1, 'ref', 't@example.org', 'de', 1);"
      "INSERT INTO mail_queue (project_id, kind, affected_id, to_addr, next_at, created_at) "
      "VALUES (1, 'known_done', 5, 't@example.org', 1, 1)");
  EXPECT_EQ(server_->mail().ProcessMail({}), 1);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].subject, "Ein bekanntes Problem bei Shop ist behoben");
  EXPECT_NE(sent_[0].body.find("das Problem „Login hangs“ bei Shop"), std::string::npos);
  EXPECT_EQ(sent_[0].body.find("internal"), std::string::npos);
  EXPECT_TRUE(
      sent_[0].unsubscribe.starts_with("https://fb.example/api/v1/public/unsubscribe-known/5/"));
}

TEST_F(MailWorker, APassTakesTwentyEarliestFirst) {
  report("r_aaaaaaaaaaaaaaaa", "en", "done");
  // i % 5 spreads next_at over kNow - 25 to kNow - 21 with five entries each. Twenty entries use
  // up -25 to -22, which leaves the five at -21 pending.
  for (int i = 0; i < 25; ++i) queue("r_aaaaaaaaaaaaaaaa", "reply", 0, 0, kNow - 25 + (i % 5));
  // Replies without their notes: each tried entry fails at once.
  EXPECT_EQ(server_->mail().ProcessMail({}), 0);
  // The 20 with the earliest next_at (lowest id among equals) were tried.
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM mail_queue WHERE status = 'failed'"), "20");
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(next_at - " + std::to_string(kNow) +
                                ") FROM mail_queue WHERE status = 'pending'"),
            "-21,-21,-21,-21,-21");
}

TEST_F(MailWorker, RunMailPassesAtOnceThenOnEveryTickUntilStopped) {
  report("r_aaaaaaaaaaaaaaaa", "en", "done");
  queue("r_aaaaaaaaaaaaaaaa", "done");
  // The first entry is queued before the thread starts, so the immediate pass finds it. The lambda
  // uses the fixture, so the thread has to be joined before TearDown closes the store; jthread's
  // destructor would see to that too.
  std::jthread worker([this](std::stop_token stop) { server_->mail().RunMail(stop, 100ms); });
  auto waitFor = [this](std::size_t n) {
    // Measured in real time, since the server's clock stands still. The limit turns a mail that
    // never comes into a failure instead of a hang.
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        if (sent_.size() >= n) return true;
      }
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(5ms);
    }
  };
  EXPECT_TRUE(waitFor(1));
  run(*store_, "UPDATE reports SET tester_status = 'done'");
  // The note has to exist before its queue entry: a tick between the two would otherwise find a
  // reply without its note and fail it for good.
  run(*store_,
      "INSERT INTO report_notes (id, report_id, kind, text, created_at) VALUES "
      "(8, 'r_aaaaaaaaaaaaaaaa', 'reply', 'hi', 1)");
  queue("r_aaaaaaaaaaaaaaaa", "reply", 8);
  EXPECT_TRUE(waitFor(2));  // picked up on a later tick
  const auto stopAt = std::chrono::steady_clock::now();
  worker.request_stop();
  worker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);
}

}  // namespace
}  // namespace tvn
