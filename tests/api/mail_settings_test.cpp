// The mail settings, test mail, delivery log and retry routes, the unsubscribe
// pages, and the worker delivering to a real SMTP server on loopback.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "api/accounts_support.h"
#include "api/dashboard_support.h"
#include "server/all/server.h"
#include "smtp/client.h"
#include "support/live_app.h"
#include "support/smtp_peer.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

namespace bj = boost::json;
using test::codeOf;
using test::kJSON;
using test::kNow;
using test::parse;
using test::with;
using testing::run;
using testing::scalar;
using testing::SmtpPeer;

// Plays both ends of the mail feature: requests change settings, queue rows and opt-outs through
// the routes, and the results are read back from the replies, from the database and from what an
// SMTP peer received. SetUp supplies two callers, a signed-in account and an API token, plus
// project 1, which the report and queue rows refer to. Rows are often inserted with plain SQL, so
// a test can start from a state such as a failed delivery without going through it.
class MailSettingsAPI : public ::testing::Test {
 protected:
  // The default argument lets the test framework build the fixture without parameters. Setting
  // publicURL in the config is what makes public_url_fixed true in the replies, and the pinned
  // clock lets times be compared exactly with kNow.
  explicit MailSettingsAPI(std::string publicURL = "http://fb.example")
      : app_([publicURL](Config& c) {
          c.publicURL = publicURL;
          c.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
        }) {}

  void SetUp() override {
    auto ann = app_.store().CreateUser("ann", "password1");
    ASSERT_TRUE(ann);
    ann_ = {test::sessionFor(app_.store(), ann->id), "X-TVN-CSRF: 1"};
    token_ = {test::bearerFor(app_.store(), "ci", true)};
    run(app_.store(),
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES (1, 'Shop', 'k1', 1, "
        "1)");
  }

  test::RawResponse call(std::string_view method, std::string_view target,
                         std::string_view body = {},
                         const std::vector<std::string>* caller = nullptr) {
    // Without a caller the request goes out as ann. The JSON content type is added only when there
    // is a body, so a bare POST such as the retry carries none.
    const auto& who = caller ? *caller : ann_;
    return app_.call(method, target, body.empty() ? who : with(kJSON, who), body);
  }

  test::RawResponse put(const std::string& body) {
    return call("PUT", "/api/v1/settings/mail", body);
  }

  // The values are pasted into the SQL as they are, so they must not contain a single quote. The
  // project id is fixed to 1, the row made in SetUp.
  void report(const std::string& id, const std::string& email, const std::string& lang) {
    run(app_.store(),
        "INSERT INTO reports (id, project_id, kind, name, comment, email, lang, "
        "tester_status, created_at) VALUES ('" +
            id + "', 1, 'bug', 'n', 'c', '" + email + "', '" + lang + "', 'done', 1699990000)");
  }

  test::LiveApp app_;
  std::vector<std::string> ann_;
  std::vector<std::string> token_;
};

TEST_F(MailSettingsAPI, SettingsValidationAndTheWriteOnlyPassword) {
  struct Case {
    const char* body;
    int status;
    // An empty code marks a case that should succeed, and the loop then skips the error check.
    const char* code;
  };
  // The accepted body has to come first: the read after the loop expects its values, which also
  // shows that the refused bodies changed nothing. Port 0 is allowed, while -1 and 65536 fall
  // outside the range. When the sender and another field are both wrong, the sender is the one
  // reported.
  const Case cases[] = {
      {R"({"host":"mail.example","port":0,"user":"u","password":"pw","from":"Team <t@shop.example>"})",
       200, ""},
      {R"({"host":"mail.example","port":65536,"from":"t@shop.example"})", 400, "mail.portInvalid"},
      {R"({"host":"mail.example","port":-1,"from":"t@shop.example"})", 400, "mail.portInvalid"},
      {R"({"host":"mail.example:25","port":25,"from":"t@shop.example"})", 400, "mail.hostInvalid"},
      {R"({"host":"a b","port":25,"from":"nope"})", 400, "mail.fromInvalid"},  // sender first
      {R"({"host":"x","port":99999,"from":"nope"})", 400, "mail.fromInvalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto res = put(c.body);
    EXPECT_EQ(res.status, c.status) << res.body;
    if (*c.code) {
      EXPECT_EQ(codeOf(res), c.code);
    }
  }
  auto got = call("GET", "/api/v1/settings/mail");
  ASSERT_EQ(got.status, 200);
  // Compared byte for byte: keys in alphabetical order, angle brackets escaped, a newline at the
  // end. The password appears only as the has_password flag.
  EXPECT_EQ(got.body,
            R"({"configured":true,"from":"Team \u003ct@shop.example\u003e","has_password":true,)"
            R"("host":"mail.example","port":0,"public_url":"http://fb.example",)"
            R"("public_url_fixed":true,"user":"u"})"
            "\n");
  // instr gives the position of a match counted from 1, so 0 means the password is not readable in
  // the stored value.
  EXPECT_EQ(scalar(app_.store(), "SELECT instr(value, 'pw\"') FROM settings WHERE key = 'smtp'"),
            "0");

  // Same host and port, new user: the password stays (re-encrypted for the user).
  auto same = put(R"({"host":"mail.example","port":0,"user":"v","from":"t@shop.example"})");
  EXPECT_EQ(parse(same).at("has_password").as_bool(), true);
  EXPECT_EQ(parse(call("GET", "/api/v1/settings/mail")).at("has_password").as_bool(), true);
  // Another port: dropped.
  auto moved = put(R"({"host":"mail.example","port":2525,"user":"v","from":"t@shop.example"})");
  EXPECT_EQ(parse(moved).at("has_password").as_bool(), false);
  put(R"({"host":"::1","port":25,"user":"v","password":"pw","from":"t@shop.example"})");
  // An empty password differs from a missing one: leaving the field out keeps the stored password
  // for the same host and port, sending it empty clears it. The call before stores one so that
  // there is something to clear.
  auto cleared =
      put(R"({"host":"::1","port":25,"user":"v","password":"","from":"t@shop.example"})");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(parse(cleared).at("has_password").as_bool(), false);
  auto empty = put(R"({"host":"","port":0,"user":"","from":""})");
  EXPECT_EQ(parse(empty).at("configured").as_bool(), false);
  // The token may read the status route, although the settings route below turns it away with 401.
  EXPECT_EQ(parse(call("GET", "/api/v1/mail/status", {}, &token_)).at("configured").as_bool(),
            false);

  // Settings are for signed-in accounts only.
  EXPECT_EQ(call("GET", "/api/v1/settings/mail", {}, &token_).status, 401);
}

TEST_F(MailSettingsAPI, TestMailThroughARealServer) {
  // Nothing is configured yet, but a bad recipient is still reported as such, so the address is
  // checked before the settings. The valid address that follows gets as far as mail.notConfigured.
  EXPECT_EQ(codeOf(call("POST", "/api/v1/settings/mail/test", R"({"to":"not an address"})")),
            "mail.toInvalid");
  auto unset = call("POST", "/api/v1/settings/mail/test", R"({"to":"a@example.org"})");
  EXPECT_EQ(unset.status, 502);
  EXPECT_EQ(codeOf(unset), "mail.notConfigured");

  SmtpPeer peer = SmtpPeer::real("plain");
  put(R"({"host":"127.0.0.1","port":)" + std::to_string(peer.port()) +
      R"(,"user":"tester","password":"secret pass","from":"Talvenor <mail@shop.example>"})");
  // The recipient has outer spaces and a display name; the envelope and the To header should carry
  // only the bare address. The language de-AT falls back to the German text.
  auto sent = call("POST", "/api/v1/settings/mail/test",
                   R"({"to":" Ann Example <ann@example.org> ","lang":"de-AT"})");
  EXPECT_EQ(sent.status, 204) << sent.body;
  auto mails = peer.mails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].to, std::vector<std::string>{"ann@example.org"});
  EXPECT_EQ(mails[0].from, "mail@shop.example");
  EXPECT_EQ(mails[0].login, "tester");
  EXPECT_NE(mails[0].data.find("\r\nTo: ann@example.org\r\n"), std::string::npos);
  EXPECT_NE(mails[0].data.find("\r\nSubject: Test von Talvenor\r\n"), std::string::npos);
  // The sentence must directly follow a blank line and end the message, so no footer may come
  // after it.
  EXPECT_TRUE(mails[0].data.ends_with("\r\n\r\nDer E-Mail-Versand von Talvenor funktioniert.\r\n"));
  EXPECT_EQ(mails[0].data.find("List-Unsubscribe"), std::string::npos);

  // A wrong password shows only its category.
  put(R"({"host":"127.0.0.1","port":)" + std::to_string(peer.port()) +
      R"(,"user":"tester","password":"wrong","from":"mail@shop.example"})");
  auto refused = call("POST", "/api/v1/settings/mail/test", R"({"to":"a@example.org"})");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(codeOf(refused), "mail.authFailed");
  // 535 is the SMTP reply code for refused credentials. Its absence shows that the mail server's
  // own answer is not passed on to the caller.
  EXPECT_EQ(refused.body.find("535"), std::string::npos);
}

TEST_F(MailSettingsAPI, LogAndRetry) {
  EXPECT_EQ(call("GET", "/api/v1/mail/log", {}, &token_).body, "[]\n");
  report("r_aaaaaaaaaaaaaaaa", "t@example.org", "en");
  // One job that has used up six attempts and one already sent, so the same route can be tried on
  // both states.
  run(app_.store(),
      "INSERT INTO mail_queue (id, report_id, project_id, kind, to_addr, status, attempts, "
      "next_at, last_error, created_at) VALUES "
      "(1, 'r_aaaaaaaaaaaaaaaa', 1, 'done', 't@example.org', 'failed', 6, 5, 'boom', 1),"
      "(2, 'r_aaaaaaaaaaaaaaaa', 1, 'reply', 't@example.org', 'sent', 1, 5, '', 1)");
  // A retry sets the attempts back to 0 and makes the job due at the pinned time, but keeps the
  // last error in the log.
  auto retried = call("POST", "/api/v1/mail/log/1/retry", {}, &token_);
  ASSERT_EQ(retried.status, 200) << retried.body;
  const bj::object job = parse(retried).as_object();
  EXPECT_EQ(job.at("status").as_string(), "pending");
  EXPECT_EQ(job.at("attempts").as_int64(), 0);
  EXPECT_EQ(job.at("next_at").as_int64(), kNow);
  EXPECT_EQ(job.at("last_error").as_string(), "boom");
  // A sent job exists but cannot be retried, and the reply is a 404. An id that is not a number
  // gets its own code instead.
  EXPECT_EQ(call("POST", "/api/v1/mail/log/2/retry", {}, &token_).status, 404);
  EXPECT_EQ(codeOf(call("POST", "/api/v1/mail/log/x/retry", {}, &token_)), "common.invalidID");
  auto log = parse(call("GET", "/api/v1/mail/log", {}, &token_)).as_array();
  ASSERT_EQ(log.size(), 2u);
  // Both rows share the same created_at, so the order shown here is the higher id first.
  EXPECT_EQ(log[0].at("id").as_int64(), 2);
}

TEST_F(MailSettingsAPI, BaseRouteKeepsAConfiguredPublicURL) {
  auto res = call("POST", "/api/v1/settings/mail/base");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(parse(res).at("public_url").as_string(), "http://fb.example");
  EXPECT_EQ(parse(res).at("public_url_fixed").as_bool(), true);
}

// The path of a link, for calls to the app.
std::string pathOf(const std::string& link) {
  // Cuts by length without comparing, so the link must begin with the fixture's public URL. That
  // is 17 characters, and what remains starts at the slash.
  return link.substr(std::string("http://fb.example").size());
}

TEST_F(MailSettingsAPI, UnsubscribePages) {
  report("r_aaaaaaaaaaaaaaaa", "Tester@Example.ORG", "de-CH");
  // The link comes from the server itself, so it carries a signature that the routes accept.
  const std::string link = pathOf(*app_.server().mail().unsubscribeURL("r_aaaaaaaaaaaaaaaa"));

  auto page = app_.call("GET", link);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(page.body.find("value=\"all\""), std::string::npos);
  EXPECT_NE(page.body.find("Keine Mails mehr zu dieser Meldung"), std::string::npos);
  // Opening the page must not opt anyone out, since mail scanners and previews fetch links too.
  // Only the POST below changes the row.
  EXPECT_EQ(scalar(app_.store(), "SELECT mail_optout FROM reports"), "0");
  // Counted by hand because looking up one header by name would not show a duplicate. Browsers
  // enforce several policies together, so a second one could block the form or its inline style.
  int policies = 0;
  for (const auto& [name, value] : page.headers)
    if (name == "Content-Security-Policy") ++policies;
  EXPECT_EQ(policies, 1);
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors "
            "'none'; base-uri 'none'");
  EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");

  const std::vector<std::string> form = {"Content-Type: application/x-www-form-urlencoded"};
  // The body is 5014 bytes long. The reply is still 200, but its scope=all is not acted on: no
  // address is added to mail_optouts.
  auto big = app_.call("POST", link, form, "scope=all&pad=" + std::string(5000, 'x'));
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(scalar(app_.store(), "SELECT count(*) FROM mail_optouts"), "0");
  // The one-click body names no scope, so it covers this report only. The scope=all post after it
  // covers the project.
  auto oneClick = app_.call("POST", link, form, "List-Unsubscribe=One-Click");
  EXPECT_NE(oneClick.body.find("du bekommst keine Mails mehr zu dieser Meldung"),
            std::string::npos);
  EXPECT_EQ(scalar(app_.store(), "SELECT mail_optout FROM reports"), "1");
  auto all = app_.call("POST", link, form, "scope=all");
  EXPECT_NE(all.body.find("von diesem Projekt"), std::string::npos);
  EXPECT_EQ(scalar(app_.store(), "SELECT email FROM mail_optouts"), "tester@example.org");

  const std::string sig = link.substr(link.rfind('/') + 1);
  run(app_.store(),
      "INSERT INTO tickets (id, project_id, title, col, created_at, updated_at) VALUES "
      "(3, 1, 't', 'done', 1, 1);"
      "INSERT INTO ticket_affected (id, ticket_id, project_id, tester_ref, email, lang, "
      "created_at) VALUES (5, 3, 1, 'ref', 'x@example.org', 'it', 1)");
  // The second kind of link is made for a row of ticket_affected, here id 5, and not for the
  // ticket with id 3.
  const std::string known = pathOf(*app_.server().mail().unsubscribeKnownURL(5));
  const std::string knownSig = known.substr(known.rfind('/') + 1);
  // Signatures are bound to the exact id and to the kind of link: changing the case of one letter,
  // or using the signature of the other kind, is refused. The id 05 is refused although row 5
  // exists and the signature belongs to it, so only the plain spelling of a number counts.
  for (const std::string& bad : std::vector<std::string>{
           "/api/v1/public/unsubscribe/r_aaaaaaaaaaaaaaaA/" + sig,
           "/api/v1/public/unsubscribe/r_aaaaaaaaaaaaaaaa/" + knownSig,  // the entry label
           std::string("/api/v1/public/unsubscribe/r_aaaaaaaaaaaaaaaa/x"),
           "/api/v1/public/unsubscribe-known/0/" + knownSig,
           "/api/v1/public/unsubscribe-known/-5/" + knownSig,
           "/api/v1/public/unsubscribe-known/abc/" + knownSig,
           "/api/v1/public/unsubscribe-known/05/" + knownSig,
           // cut short: an empty signature, no signature segment, one segment too many
           std::string("/api/v1/public/unsubscribe/r_aaaaaaaaaaaaaaaa/"),
           std::string("/api/v1/public/unsubscribe/r_aaaaaaaaaaaaaaaa"),
           "/api/v1/public/unsubscribe/r_aaaaaaaaaaaaaaaa/" + sig + "/x",
           std::string("/api/v1/public/unsubscribe-known/5/"),
       }) {
    // Both methods have to give the same page, so a broken link reads alike whether it is opened
    // or posted to.
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + bad);
      auto res = app_.call(method, bad);
      EXPECT_EQ(res.status, 404);
      // No report language is applied here: the text is English even where the id in the link
      // belongs to a German report.
      EXPECT_NE(res.body.find("This link is invalid or the report no longer exists."),
                std::string::npos);
      EXPECT_EQ(res.header("Referrer-Policy"), "no-referrer");
      EXPECT_EQ(res.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(res.header("Content-Security-Policy").find("form-action 'self'"),
                std::string::npos);
    }
  }

  auto knownPage = app_.call("GET", known);
  EXPECT_NE(knownPage.body.find("Nessuna e-mail per questo problema"), std::string::npos);
  // An empty form is enough, because the link alone says which entry to opt out. Its language, it,
  // also picks the text of the page.
  auto knownDone = app_.call("POST", known, form, "");
  EXPECT_NE(knownDone.body.find("non riceverai più e-mail su questo problema"), std::string::npos);
  EXPECT_EQ(scalar(app_.store(), "SELECT mail_optout FROM ticket_affected"), "1");
  // The signature is still right after this; the link stops working because the row it points to
  // is gone.
  run(app_.store(), "DELETE FROM ticket_affected");
  EXPECT_EQ(app_.call("GET", known).status, 404);
}

TEST_F(MailSettingsAPI, WorkerDeliversAQueuedMailOverStartTLS) {
  // The delivery is encrypted, so the client has to accept the peer's certificate. The authority
  // is set before ProcessMail runs and replaced right after it, so that it does not carry over
  // into other tests.
  smtp::trustForTests(SmtpPeer::caPEM());
  SmtpPeer peer = SmtpPeer::real("starttls");
  put(R"({"host":"localhost","port":)" + std::to_string(peer.port()) +
      R"(,"user":"tester","password":"secret pass","from":"Talvenor <mail@shop.example>"})");
  report("r_aaaaaaaaaaaaaaaa", "tester@example.org", "de");
  // The C++ escape puts a real line break into the project name. Copied unchanged into the
  // subject, it would start a Bcc header of its own.
  run(app_.store(), "UPDATE projects SET name = 'Größe\nBcc: x@evil.example' WHERE id = 1");
  run(app_.store(),
      "INSERT INTO mail_queue (report_id, project_id, kind, to_addr, next_at, "
      "created_at) VALUES ('r_aaaaaaaaaaaaaaaa', 1, 'done', 'tester@example.org', 1, 1)");
  // Called directly, so the test does not wait for a background run. The job has next_at 1, long
  // before the pinned clock, so it is due and counts as the one mail handled.
  EXPECT_EQ(app_.server().mail().ProcessMail({}), 1);
  smtp::trustForTests("");
  auto mails = peer.mails(1);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].tls);
  const std::string& d = mails[0].data;
  // Everything before the first blank line, so the header checks cannot be met by text from the
  // body.
  const std::string head = d.substr(0, d.find("\r\n\r\n"));
  // The subject is sent as an encoded word: ö becomes the bytes C3 B6, ß becomes C3 9F, and spaces
  // become underscores. The line break in the name has also turned into an underscore, which keeps
  // Bcc inside the subject.
  EXPECT_NE(
      head.find("Subject: =?utf-8?q?Deine_Meldung_zu_Gr=C3=B6=C3=9Fe_Bcc:_x@evil.example_ist_"),
      std::string::npos)
      << head;
  // The search includes the line break, as the word Bcc itself is expected within the subject.
  EXPECT_EQ(head.find("\nBcc"), std::string::npos);
  // Asking for the link again gives the same text that went into the mail, so it can be compared
  // with the header directly.
  const std::string link = *app_.server().mail().unsubscribeURL("r_aaaaaaaaaaaaaaaa");
  EXPECT_NE(head.find("\r\nList-Unsubscribe: <" + link + ">\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nList-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n"),
            std::string::npos);
  // This is the usual signature separator, two dashes and a space. The space ends the line and is
  // therefore written as =20 in quoted-printable.
  EXPECT_NE(d.find("\r\n--=20\r\n"), std::string::npos);
  // In the body the line ends right after the first part of the project name, where the name has
  // its break.
  EXPECT_NE(d.find("Hallo,\r\n\r\ndanke f=C3=BCr dein Feedback zu Gr=C3=B6=C3=9Fe\r\n"),
            std::string::npos)
      << d;
  EXPECT_EQ(scalar(app_.store(), "SELECT status FROM mail_queue"), "sent");

  // The mail program's one-click post to the link opts the report out.
  auto res = app_.call("POST", pathOf(link), {"Content-Type: application/x-www-form-urlencoded"},
                       "List-Unsubscribe=One-Click");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(scalar(app_.store(), "SELECT mail_optout FROM reports"), "1");
}

}  // namespace
}  // namespace tvn
