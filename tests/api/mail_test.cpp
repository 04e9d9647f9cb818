/*
 * Talks to the API as a dashboard caller and reads the mail log afterwards to see which mails were
 * queued. Each test starts from the two seeded reports. Replies and status changes go through the
 * report routes, and the log entries are then matched with them one by one. The last test writes
 * its queue rows straight into the store, which gives it sent and failed mails without any
 * delivery.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "accounts_support.h"
#include "dashboard_support.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::codeOf;
using test::kNow;
using test::parse;
using test::rid;
using testing::run;
using testing::scalar;
namespace bj = boost::json;

// Project 1 mails its testers, project 2 does not. Report a (project 1) and
// b (project 2) have addresses; a's tester name holds a line break.
class MailAPI : public test::DashboardAPI {
 protected:
  // A fatal assertion only leaves the function it stands in, so the macro around signIn is what
  // ends SetUp, and with it the test, when signing in fails. The line break is built with char(13,
  // 10) because SQL string literals have no escapes. tester_updated_at starts at 1 so that a later
  // move to kNow shows.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(signIn(false));
    run(app_.store(),
        "INSERT INTO projects (id, name, key, features, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', '{\"tester_email\":true}', 1, 1), (2, 'Blog', 'k2', '{}', 1, 1);"
        "INSERT INTO reports (id, project_id, kind, status, email, lang, name, comment, "
        "created_at, tester_updated_at) VALUES ('" +
            rid('a') +
            "', 1, 'bug', 'new', 'Tess@Example.org', 'fr', 'Tess' || char(13, 10) || "
            "'Bcc: x@evil.test', 'c', 1, 1), ('" +
            rid('b') + "', 2, 'bug', 'new', 'b@example.org', 'de', 'B', 'c', 1, 1)");
  }

  // The log arrives newest first, so the oldest entry has the highest index. The status check is
  // an EXPECT because ASSERT macros need a function that returns void.
  bj::array log() {
    auto res = call("GET", "/api/v1/mail/log", readToken_);
    EXPECT_EQ(res.status, 200);
    return parse(res).as_array();
  }
};

TEST_F(MailAPI, RepliesAreStoredAsNotesAndQueueTheirMail) {
  const std::string replies = "/api/v1/reports/" + rid('a') + "/replies";
  auto byAnn = call("POST", replies, ann_, R"({"text":"  Fixed in 1.2  "})");
  ASSERT_EQ(byAnn.status, 201) << byAnn.body;
  const auto note = parse(byAnn).as_object();
  EXPECT_EQ(note.at("kind").as_string(), "reply");
  EXPECT_EQ(note.at("text").as_string(), "Fixed in 1.2");
  EXPECT_EQ(note.at("author").as_string(), "ann");
  EXPECT_EQ(note.at("user_id").as_int64(), annID_);
  // A token has no account behind it: user_id is null and the author is the token's name with a
  // prefix.
  auto byToken = call("POST", replies, writeToken_, R"({"text":"again"})");
  ASSERT_EQ(byToken.status, 201);
  EXPECT_TRUE(parse(byToken).at("user_id").is_null());
  EXPECT_EQ(parse(byToken).at("author").as_string(), "Token: ci");

  struct Case {
    std::string path;
    std::vector<std::string> caller;
    std::string body;
    int status;
    std::string code;
  };
  const auto text = [](std::size_t n) { return R"({"text":")" + std::string(n, 'r') + "\"}"; };
  // An empty code means that only the status is checked. The lengths sit on the edges: 5000
  // letters pass, 5001 break the reply limit, and 10001 break the note limit too, which is then
  // the one reported. Only the first row stores anything, and it adds the third reply counted
  // below.
  const std::vector<Case> cases = {
      {replies, ann_, text(5000), 201, ""},
      {replies, ann_, text(5001), 400, "reply.tooLong"},
      {replies, ann_, text(10001), 400, "note.tooLong"},
      {replies, ann_, R"({"text":" \n "})", 400, "note.textRequired"},
      {replies, readToken_, R"({"text":"x"})", 403, ""},
      {"/api/v1/reports/r_zzzzzzzzzzzzzzzz/replies", ann_, R"({"text":"x"})", 404,
       "common.notFound"},
      {"/api/v1/reports/r_BAD/replies", ann_, R"({"text":"x"})", 404, "common.notFound"},
  };
  for (const Case& c : cases) {
    auto res = call("POST", c.path, c.caller, c.body);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.body.substr(0, 20);
    if (!c.code.empty()) {
      EXPECT_EQ(codeOf(res), c.code) << c.body.substr(0, 20);
    }
  }
  // The error carries the limit itself, so a client can show it without knowing the number.
  EXPECT_EQ(parse(call("POST", replies, ann_, text(5001))).at("params").at("max").as_int64(), 5000);

  // Three replies, three mails, each with its note; the report's own status stays.
  const auto entries = log();
  // Two replies from the start and the 5000-letter one make three; the refused calls queued
  // nothing. The assertion is fatal because index 2 is read next.
  ASSERT_EQ(entries.size(), 3u);
  const auto& first = entries[2].as_object();
  EXPECT_EQ(first.at("kind").as_string(), "reply");
  EXPECT_EQ(first.at("note_id").as_int64(), note.at("id").as_int64());
  EXPECT_EQ(first.at("to").as_string(), "Tess@Example.org");
  EXPECT_EQ(first.at("lang").as_string(), "fr");
  EXPECT_EQ(first.at("project_name").as_string(), "Shop");
  EXPECT_EQ(first.at("status").as_string(), "pending");
  // Members without a value are left out of an entry, not sent as null or zero.
  EXPECT_FALSE(first.contains("sent_at") || first.contains("last_error") ||
               first.contains("ticket_id") || first.contains("affected_id"));
  auto report = parse(call("GET", "/api/v1/reports/" + rid('a'), readToken_)).as_object();
  EXPECT_EQ(report.at("status").as_string(), "new");
  EXPECT_EQ(report.at("tester_status").as_string(), "new");
  // A reply counts as news for the tester, so this time moves from 1 to kNow although both
  // statuses stay as they were.
  EXPECT_EQ(report.at("tester_updated_at").as_int64(), kNow);
  EXPECT_EQ(
      parse(call("GET", "/api/v1/reports/" + rid('a') + "/notes", readToken_)).as_array().size(),
      3u);
}

TEST_F(MailAPI, StatusChangesSetTheTesterStatusAndQueueOneDoneMail) {
  const std::string a = "/api/v1/reports/" + rid('a');
  auto done = call("PATCH", a, writeToken_, R"({"status":"done"})");
  ASSERT_EQ(done.status, 200);
  EXPECT_EQ(parse(done).at("tester_status").as_string(), "done");
  // Going back to new makes the bulk call below a real change for report a, which would otherwise
  // be done already.
  ASSERT_EQ(call("PATCH", a, writeToken_, R"({"status":"new"})").status, 200);
  // b's project sends no mail; a's first "done" mail is still pending.
  auto bulk = call(
      "POST", "/api/v1/reports/bulk", writeToken_,
      R"({"ids":[")" + rid('a') + R"(",")" + rid('b') + R"("],"action":"status","status":"done"})");
  // Both reports count as changed, although this call adds no mail for either of them.
  EXPECT_EQ(bulk.body, "{\"changed\":2}\n");
  EXPECT_EQ(scalar(app_.store(), "SELECT tester_status FROM reports WHERE id = '" + rid('b') + "'"),
            "done");
  const auto entries = log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("kind").as_string(), "done");
  EXPECT_EQ(entries[0].at("report_id").as_string(), rid('a'));
  EXPECT_FALSE(entries[0].as_object().contains("note_id"));
}

TEST_F(MailAPI, LogListsNewestFirstAndRetryRequeuesFailedOrSkipped) {
  EXPECT_EQ(call("GET", "/api/v1/mail/log", readToken_).body, "[]\n");
  // The rows cover one state each: 1 sent, 2 failed, 3 pending. Their created_at values 5, 7 and 8
  // rise with the ids, so row 3 has to come first in the log.
  run(app_.store(),
      "INSERT INTO mail_queue (id, report_id, project_id, kind, to_addr, status, attempts, "
      "next_at, last_error, created_at, sent_at) VALUES "
      "(1, '" +
          rid('a') + "', 1, 'done', 'a@x', 'sent', 1, 5, '', 5, 6), (2, '" + rid('a') +
          "', 1, 'reply', 'a@x', 'failed', 3, 5, 'refused', 7, 0), (3, '" + rid('a') +
          "', 1, 'reply', 'a@x', 'pending', 0, 5, '', 8, 0)");
  const auto entries = log();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].at("id").as_int64(), 3);
  EXPECT_EQ(entries[2].at("sent_at").as_int64(), 6);

  struct Case {
    std::string path;
    std::vector<std::string> caller;
    int status;
    std::string code;
  };
  // A mail that exists but is in the wrong state gets the same 404 as an unknown id, while an id
  // that is no positive number gets 400. The refused read-only call leaves row 2 failed for the
  // retry below.
  const std::vector<Case> cases = {
      {"/api/v1/mail/log/1/retry", writeToken_, 404, "common.notFound"},  // sent
      {"/api/v1/mail/log/3/retry", writeToken_, 404, "common.notFound"},  // pending
      {"/api/v1/mail/log/99/retry", writeToken_, 404, "common.notFound"},
      {"/api/v1/mail/log/abc/retry", writeToken_, 400, "common.invalidID"},
      {"/api/v1/mail/log/0/retry", writeToken_, 400, "common.invalidID"},
      {"/api/v1/mail/log/2/retry", readToken_, 403, ""},
  };
  for (const Case& c : cases) {
    auto res = call("POST", c.path, c.caller);
    EXPECT_EQ(res.status, c.status) << c.path;
    if (!c.code.empty()) {
      EXPECT_EQ(codeOf(res), c.code) << c.path;
    }
  }
  // This has to follow the table, because a successful retry makes row 2 pending. Attempts drop
  // from 3 to 0 and next_at moves from 5 to kNow, but the last error stays readable.
  auto retried = call("POST", "/api/v1/mail/log/2/retry", ann_);
  ASSERT_EQ(retried.status, 200) << retried.body;
  const auto job = parse(retried).as_object();
  EXPECT_EQ(job.at("status").as_string(), "pending");
  EXPECT_EQ(job.at("attempts").as_int64(), 0);
  EXPECT_EQ(job.at("next_at").as_int64(), kNow);
  EXPECT_EQ(job.at("last_error").as_string(), "refused");
  EXPECT_EQ(call("GET", "/api/v1/mail/log", test::kJSON).status, 401);
}

}  // namespace
}  // namespace tvn
