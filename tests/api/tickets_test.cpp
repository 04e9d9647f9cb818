/*
 * Sends requests to the ticket routes and checks the status, the error code, the returned JSON
 * and, where the response does not show an effect, the rows in the store. The fixture seeds
 * projects and reports by SQL, while its helpers make tickets through the route and boil responses
 * down to short strings, so that a table of cases can compare a whole outcome in one go. The tests
 * lean on ticket ids counting up from 1 in a fresh store. Within a test the requests build on each
 * other: later expectations include the tickets, comments and history entries that earlier calls
 * left behind.
 */
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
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

// Two projects with reports a..d, two accounts with sessions, a read-only and
// a write token.
class TicketsAPI : public test::DashboardAPI {
 protected:
  // If signIn fails fatally, the seeding is skipped. The reports differ on purpose: only a has a
  // release, b has the status done of its own, and d belongs to the other project, which is what
  // the mismatch checks need.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(signIn(true));
    run(app_.store(),
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1), (2, 'Blog', 'k2', 1, 1);"
        "INSERT INTO reports (id, project_id, kind, status, name, comment, release, created_at) "
        "VALUES ('" +
            rid('a') + "', 1, 'bug', 'new', '', '', '1.0', 10), ('" + rid('b') +
            "', 1, 'bug', 'done', '', '', '', 20), ('" + rid('c') +
            "', 1, 'bug', 'new', '', '', '', 30), ('" + rid('d') +
            "', 2, 'bug', 'new', '', '', '', 40)");
  }

  // Creates a ticket through the route; its id.
  std::int64_t create(const std::string& body) {
    // The body is sent as it stands, so callers put the JSON together themselves.
    auto res = call("POST", "/api/v1/tickets", writeToken_, body);
    // An EXPECT and not an ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. On failure the id is 0, which the ticket routes refuse as invalid, so later
    // steps fail visibly too.
    EXPECT_EQ(res.status, 201) << res.body;
    return res.status == 201 ? parse(res).at("id").as_int64() : 0;
  }

  // "status code" of a refusal, or "200"/"201"/"204".
  static std::string outcome(const test::RawResponse& res) {
    // A success has no error code to read, so the status stands alone.
    if (res.status < 300) return std::to_string(res.status);
    return std::to_string(res.status) + " " + codeOf(res);
  }

  // The ids of the board list, or the refusal.
  std::string board(const std::string& query, const std::vector<std::string>& caller) {
    // The query is appended unchanged: it has to start with "?" and be percent-encoded already.
    // The ids come back in the order of the response, so a comparison checks the sorting as well,
    // and an empty board gives "".
    auto res = call("GET", "/api/v1/tickets" + query, caller);
    if (res.status != 200) return outcome(res);
    std::string out;
    // The parsed value needs a name of its own. Looping over a part of a temporary would leave the
    // loop with a reference into a destroyed value.
    const bj::value v = parse(res);
    for (const auto& t : v.at("tickets").as_array())
      out += (out.empty() ? "" : " ") + std::to_string(t.at("id").as_int64());
    return out;
  }

  // The kinds of a ticket's history entries in the order the route lists them, joined by commas.
  // Comments appear among them, since both come from the same list.
  std::string kinds(std::int64_t id) {
    auto res = call("GET", "/api/v1/tickets/" + std::to_string(id) + "/events", readToken_);
    EXPECT_EQ(res.status, 200) << res.body;
    std::string out;
    const bj::value v = parse(res);
    for (const auto& e : v.as_array())
      out += (out.empty() ? "" : ",") + std::string(e.at("kind").as_string());
    return out;
  }
};

// Ticket 1 is open, high, Ann's and past its deadline, with report a. Ticket 2 is in test, with no
// assignee and report b. Ticket 3 is in project 2, Ann's and past the same deadline, but done.
TEST_F(TicketsAPI, BoardFiltersAndCounts) {
  const std::string a = std::to_string(annID_);
  create(R"({"project_id":1,"title":"Cart 50% off","priority":"high","assignee_id":)" + a +
         R"(,"deadline":"2000-01-01","report_ids":[")" + rid('a') + R"("]})");
  create(R"({"project_id":1,"title":"Plain","column":"test","report_ids":[")" + rid('b') +
         R"("]})");
  create(R"({"project_id":2,"title":"Blog 50 ideas","column":"done","assignee_id":)" + a +
         R"(,"deadline":"2000-01-01"})");
  struct Case {
    std::string query;
    std::string want;
  };
  // Project 0 means no filter, while -1 is refused. Only "1" switches the overdue filter on;
  // "true" is ignored and lists everything. A search for "#2" finds a ticket by its number. "50%"
  // matches ticket 1 alone although "50" matches 1 and 3, so the percent sign is no wildcard. The
  // search text may have 200 characters, and a trailing space counts as the 201st. Release "~"
  // finds ticket 2, whose report has an empty release, but not ticket 3, which has no reports.
  const std::vector<Case> cases = {
      {"", "1 2 3"},
      {"?project=2", "3"},
      {"?project=0", "1 2 3"},
      {"?project=-1", "400 ticket.filterInvalid"},
      {"?assignee=none", "2"},
      {"?assignee=" + a, "1 3"},
      {"?assignee=0", "400 ticket.filterInvalid"},
      {"?priority=high", "1"},
      {"?priority=urgent", "400 ticket.filterInvalid"},
      {"?column=done", "3"},
      {"?column=later", "400 ticket.filterInvalid"},
      {"?overdue=1", "1"},
      {"?overdue=true", "1 2 3"},
      {"?q=%2312", ""},
      {"?q=%232", "2"},
      {"?q=50%25", "1"},
      {"?q=50", "1 3"},
      {"?q=%00", ""},  // a NUL is searched for like any other character
      {"?q=50%00", ""},
      {"?q=" + std::string(200, 'x'), ""},
      {"?q=" + std::string(200, 'x') + "%20", "400 ticket.filterInvalid"},
      {"?release=1.0", "1"},
      {"?release=~", "2"},
      {"?public=1", ""},
      {"?project=x&priority=bad", "400 ticket.filterInvalid"},
  };
  // The query is printed with a failure, since the loop gives no other hint of which case it was.
  for (const Case& c : cases) EXPECT_EQ(board(c.query, readToken_), c.want) << c.query;

  // The parameter named in the refusal is the first bad one.
  auto bad = call("GET", "/api/v1/tickets?priority=bad&project=x", readToken_);
  // The query string has priority first, yet project is named: the order is that of the server's
  // checks, not that of the parameters.
  EXPECT_EQ(parse(bad).at("params").at("filter").as_string(), "project");
  EXPECT_EQ(parse(bad).at("error").as_string(), "invalid filter project");

  // "me" needs a signed-in user.
  EXPECT_EQ(board("?assignee=me", ann_), "1 3");
  // A token has no account that "me" could stand for, so the filter is refused instead of giving
  // an empty board.
  EXPECT_EQ(board("?assignee=me", readToken_), "400 ticket.filterInvalid");

  // List entries are the light form of a ticket: reports and affected are null and the rendered
  // description is left out, while the report count is still there. GetTicket below checks the
  // full form.
  auto res = call("GET", "/api/v1/tickets", readToken_);
  const bj::object o = parse(res).as_object();
  EXPECT_EQ(bj::serialize(o.at("columns")), R"(["open","in_progress","test","done"])");
  const bj::object& t = o.at("tickets").as_array()[0].as_object();
  EXPECT_TRUE(t.at("reports").is_null());
  EXPECT_TRUE(t.at("affected").is_null());
  EXPECT_FALSE(t.contains("description_html"));
  EXPECT_TRUE(t.at("overdue").as_bool());
  EXPECT_EQ(t.at("report_count").as_int64(), 1);

  // Ann is assigned tickets 1 and 3, but 3 is done and counts neither as hers nor as overdue. A
  // token has no tickets of its own and gets zeros, not a refusal. The whole body is compared,
  // including the newline at its end.
  auto mine = call("GET", "/api/v1/tickets/counts", ann_);
  EXPECT_EQ(mine.body, "{\"mine\":1,\"overdue\":1}\n");
  auto token = call("GET", "/api/v1/tickets/counts", readToken_);
  EXPECT_EQ(token.body, "{\"mine\":0,\"overdue\":0}\n");
}

// The full form of a single ticket: the title comes back trimmed, the description is rendered from
// Markdown, and reports and affected are arrays even when they are empty.
TEST_F(TicketsAPI, GetTicket) {
  const std::int64_t id = create(R"({"project_id":1,"title":" Hi ","description":"**bold**",)"
                                 R"("report_ids":[")" +
                                 rid('a') + R"("]})");
  auto res = call("GET", "/api/v1/tickets/" + std::to_string(id), readToken_);
  ASSERT_EQ(res.status, 200);
  const bj::object t = parse(res).as_object();
  EXPECT_EQ(t.at("title").as_string(), "Hi");
  EXPECT_EQ(t.at("description_html").as_string(), "<p><strong>bold</strong></p>\n");
  EXPECT_EQ(t.at("reports").as_array().size(), 1u);
  EXPECT_EQ(t.at("affected").as_array().size(), 0u);
  EXPECT_EQ(bj::serialize(t.at("public_paths")), "[]");
  // A ticket made with a token has no account as its creator, so the id is null and only the name
  // tells where it came from.
  EXPECT_EQ(t.at("created_by_name").as_string(), "Token: ci");
  EXPECT_TRUE(t.at("created_by").is_null());

  // A well-formed id without a ticket is a 404. Zero and text are not ids at all and give a 400.
  EXPECT_EQ(outcome(call("GET", "/api/v1/tickets/99", readToken_)), "404 common.notFound");
  EXPECT_EQ(outcome(call("GET", "/api/v1/tickets/0", readToken_)), "400 common.invalidID");
  EXPECT_EQ(outcome(call("GET", "/api/v1/tickets/x1", readToken_)), "400 common.invalidID");
}

TEST_F(TicketsAPI, CommentsAndOwnerRule) {
  const std::int64_t id = create(R"({"project_id":1,"title":"t"})");
  const std::string path = "/api/v1/tickets/" + std::to_string(id) + "/comments";
  struct Case {
    std::string name;
    std::vector<std::string> caller;
    std::string body;
    std::string want;
  };
  // Only the last case stores a comment. It stays to the end of the test and is the one that the
  // final history check finds. The length limit is inclusive: 10000 passes and 10001 does not.
  const std::vector<Case> cases = {
      {"token may not comment", writeToken_, R"({"text":"x"})", "401 auth.sessionRequired"},
      {"spaces only", ann_, R"({"text":"   "})", "400 note.textRequired"},
      {"10001 code points", ann_, R"({"text":")" + std::string(10001, 'x') + R"("})",
       "400 note.tooLong"},
      {"10000 code points", ann_, R"({"text":")" + std::string(10000, 'x') + R"("})", "201"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(call("POST", path, c.caller, c.body)), c.want) << c.name;
  EXPECT_EQ(outcome(call("POST", "/api/v1/tickets/99/comments", ann_, R"({"text":"x"})")),
            "404 common.notFound");

  // The text is stored without the blanks around it, and updated_at is left out until the comment
  // is edited for the first time.
  auto added = call("POST", path, ann_, R"({"text":"  ann's note  "})");
  ASSERT_EQ(added.status, 201);
  const bj::object c = parse(added).as_object();
  EXPECT_EQ(c.at("text").as_string(), "ann's note");
  EXPECT_EQ(c.at("author").as_string(), "ann");
  EXPECT_FALSE(c.contains("updated_at"));
  // Comments are addressed by their own id, without the ticket in the path.
  const std::string cpath = "/api/v1/ticket-comments/" + std::to_string(c.at("id").as_int64());

  // Bob is signed in but is not the author, so he gets a 403. The write token gets a 401 because
  // it has no session, before ownership matters.
  EXPECT_EQ(outcome(call("PUT", cpath, bob_, R"({"text":"bob"})")), "403 comment.notOwn");
  EXPECT_EQ(outcome(call("DELETE", cpath, bob_)), "403 comment.notOwn");
  EXPECT_EQ(outcome(call("PUT", cpath, writeToken_, R"({"text":"t"})")),
            "401 auth.sessionRequired");
  auto changed = call("PUT", cpath, ann_, R"({"text":"changed"})");
  ASSERT_EQ(changed.status, 200);
  EXPECT_EQ(parse(changed).at("updated_at").as_int64(), kNow);

  // A history entry is not a comment.
  const std::string created =
      scalar(app_.store(), "SELECT id FROM ticket_events WHERE kind = 'created'");
  // Comments and history entries share the ticket_events table, so the id exists there. The route
  // has to look at the kind too, or history could be rewritten through it.
  EXPECT_EQ(outcome(call("PUT", "/api/v1/ticket-comments/" + created, ann_, R"({"text":"x"})")),
            "404 common.notFound");
  EXPECT_EQ(outcome(call("PUT", "/api/v1/ticket-comments/abc", ann_, R"({"text":"x"})")),
            "400 common.invalidID");

  // A comment without an account (an API token's) is open to every signed-in user.
  ASSERT_TRUE(app_.store().AddTicketComment(id, "from a token", {0, "Token: ci"}).has_value());
  // The token's comment was added last, so it has the highest id. It had to go in through the
  // store, because the route turns tokens away.
  const std::string tokenC = scalar(app_.store(), "SELECT MAX(id) FROM ticket_events");
  EXPECT_EQ(outcome(call("DELETE", "/api/v1/ticket-comments/" + tokenC, bob_)), "204");

  EXPECT_EQ(outcome(call("DELETE", cpath, ann_)), "204");
  EXPECT_EQ(outcome(call("DELETE", cpath, ann_)), "404 common.notFound");
  // The deleted comments have left the history, and the deletions added no entries. The comment
  // that remains is the one with 10000 characters.
  EXPECT_EQ(kinds(id), "created,comment");
  EXPECT_EQ(outcome(call("GET", "/api/v1/tickets/99/events", readToken_)), "404 common.notFound");
}

TEST_F(TicketsAPI, MovesLinksAndDeletion) {
  const std::int64_t one = create(R"({"project_id":1,"title":"one"})");
  const std::int64_t two = create(R"({"project_id":2,"title":"two"})");
  const std::int64_t three = create(R"({"project_id":1,"title":"three"})");
  // Returns the raw response, because some callers look at the ticket in it and others only at the
  // outcome.
  auto move = [&](std::int64_t id, const std::string& body) {
    return call("POST", "/api/v1/tickets/" + std::to_string(id) + "/move", writeToken_, body);
  };
  // One "id:column:position" for each ticket. The inner SELECT puts the rows in id order before
  // they are joined.
  auto positions = [&] {
    return scalar(app_.store(),
                  "SELECT group_concat(id || ':' || col || ':' || position, ' ') FROM "
                  "(SELECT * FROM tickets ORDER BY id)");
  };
  // Positions are counted per column across projects: moving ticket 3 to the front of open pushes
  // ticket 2, of the other project, to position 2.
  auto moved = move(three, R"({"column":"open","index":0})");
  ASSERT_EQ(moved.status, 200);
  EXPECT_EQ(parse(moved).at("position").as_int64(), 0);
  EXPECT_TRUE(parse(moved).as_object().contains("description_html") ||
              parse(moved).at("description").as_string().empty());
  EXPECT_EQ(positions(), "1:open:1 2:open:2 3:open:0");
  // A null index is accepted like a missing one, and in the empty test column the ticket lands at
  // 0. The column it left is not renumbered: open keeps 0 and 2, so positions give an order but
  // may have gaps.
  EXPECT_EQ(outcome(move(one, R"({"column":"test","index":null})")), "200");
  EXPECT_EQ(positions(), "1:test:0 2:open:2 3:open:0");
  EXPECT_EQ(outcome(move(one, R"({"column":"later"})")), "400 ticket.columnInvalid");
  EXPECT_EQ(outcome(move(99, R"({"column":"open"})")), "404 common.notFound");
  EXPECT_EQ(outcome(move(one, R"({"column":"open","index":"first"})")), "400 common.invalidJSON");
  // The three refused moves left no entry. Just the real change of column is recorded.
  EXPECT_EQ(kinds(one), "created,column");
  (void)two;

  const std::string links = "/api/v1/tickets/" + std::to_string(one) + "/reports";
  std::string many = "[";
  // The same id 501 times: the limit counts the entries of the list, not the distinct reports.
  for (int i = 0; i < 501; ++i) many += std::string(i ? "," : "") + "\"" + rid('a') + "\"";
  many += "]";
  // Ticket 99 does not exist, but the empty list is refused first, so the body is checked before
  // the ticket is looked up.
  EXPECT_EQ(
      outcome(call("POST", "/api/v1/tickets/99/reports", writeToken_, R"({"report_ids":[]})")),
      "400 report.bulkInvalid");
  EXPECT_EQ(outcome(call("POST", links, writeToken_, R"({"report_ids":)" + many + "}")),
            "400 report.bulkInvalid");
  // Report d is from project 2. The request fails as a whole: report a is not linked by it, or the
  // history below would look different.
  EXPECT_EQ(outcome(call("POST", links, writeToken_,
                         R"({"report_ids":[")" + rid('a') + R"(",")" + rid('d') + R"("]})")),
            "400 ticket.projectMismatch");
  // The id in the body is bad too, but the token's missing write right is reported first.
  EXPECT_EQ(outcome(call("POST", links, readToken_, R"({"report_ids":["x"]})")),
            "403 auth.tokenReadOnly");
  auto linked = call("POST", links, writeToken_,
                     R"({"report_ids":[")" + rid('a') + R"(",")" + rid('b') + R"("]})");
  ASSERT_EQ(linked.status, 200) << linked.body;
  EXPECT_EQ(parse(linked).at("report_count").as_int64(), 2);
  EXPECT_EQ(parse(linked).at("reports").as_array().size(), 2u);
  // "test" is not done: the testers see their reports in progress.
  EXPECT_EQ(scalar(app_.store(),
                   "SELECT group_concat(tester_status) FROM reports WHERE ticket_id "
                   "IS NOT NULL"),
            "in_progress,in_progress");

  EXPECT_EQ(outcome(call("DELETE", links + "/" + rid('a'), writeToken_)), "204");
  EXPECT_EQ(outcome(call("DELETE", links + "/" + rid('a'), writeToken_)), "404 common.notFound");
  // Linking two reports writes two entries, one for each report. The second, failed removal writes
  // none.
  EXPECT_EQ(kinds(one), "created,column,link,link,unlink");

  // Deletion: the reports show their own status again.
  const std::string del = "/api/v1/tickets/" + std::to_string(one);
  EXPECT_EQ(outcome(call("DELETE", del, writeToken_)), "204");
  // In SQL, joining NULL with text gives NULL, so this result proves that the ticket id is gone.
  // Report b was still linked when its ticket was deleted.
  EXPECT_EQ(
      scalar(app_.store(),
             "SELECT ticket_id || '/' || tester_status FROM reports WHERE id = '" + rid('b') + "'"),
      "NULL");
  // Report b showed in_progress while it was linked and now falls back to the done it was seeded
  // with.
  EXPECT_EQ(scalar(app_.store(), "SELECT tester_status FROM reports WHERE id = '" + rid('b') + "'"),
            "done");
  EXPECT_EQ(outcome(call("DELETE", del, writeToken_)), "404 common.notFound");
}

TEST_F(TicketsAPI, CreateFromReportsAndAssigneeValues) {
  struct Case {
    std::string assignee;  // the raw JSON member value, "" to leave it out
    std::string want;
  };
  // Wrong types, numbers below 1 and unknown accounts share one code instead of being reported as
  // broken JSON. 1e0 equals 1 but is parsed as a floating-point number, and only integers are
  // taken. A null means nobody, the same as leaving the member out.
  const std::vector<Case> cases = {
      {"0", "400 ticket.assigneeUnknown"},
      {"-3", "400 ticket.assigneeUnknown"},
      {"2.5", "400 ticket.assigneeUnknown"},
      {"\"7\"", "400 ticket.assigneeUnknown"},
      {"1e0", "400 ticket.assigneeUnknown"},
      {"{}", "400 ticket.assigneeUnknown"},
      {"999", "400 ticket.assigneeUnknown"},
      {" null ", "201"},
      {"", "201"},
  };
  for (const Case& c : cases) {
    // The value is pasted in without quotes, so a case can hold any JSON type, spaces included.
    const std::string member = c.assignee.empty() ? "" : R"(,"assignee_id":)" + c.assignee;
    auto res = call("POST", "/api/v1/tickets", writeToken_,
                    R"({"project_id":1,"title":"t")" + member + "}");
    EXPECT_EQ(outcome(res), c.want) << c.assignee;
  }

  std::string many = "[";
  for (int i = 0; i < 501; ++i) many += std::string(i ? "," : "") + "\"" + rid('a') + "\"";
  many += "]";
  auto tooMany = call("POST", "/api/v1/tickets", writeToken_,
                      R"({"project_id":1,"title":"t","report_ids":)" + many + "}");
  EXPECT_EQ(outcome(tooMany), "400 report.bulkInvalid");
  EXPECT_EQ(parse(tooMany).at("error").as_string(), "too many reports");

  // A ticket can start in any column with its reports already linked. This one is created by a
  // session, so created_by holds Ann's id, and the deadline is trimmed.
  auto res = call("POST", "/api/v1/tickets", ann_,
                  R"({"project_id":1,"title":"From reports","deadline":" 2025-03-01 ",)"
                  R"("column":"done","report_ids":[")" +
                      rid('a') + R"(",")" + rid('c') + R"("]})");
  ASSERT_EQ(res.status, 201) << res.body;
  const bj::object t = parse(res).as_object();
  EXPECT_EQ(t.at("deadline").as_string(), "2025-03-01");
  EXPECT_EQ(t.at("created_by").as_int64(), annID_);
  EXPECT_EQ(t.at("report_count").as_int64(), 2);
  // Both reports have the status new of their own, but they take over done from the column their
  // ticket was created in.
  EXPECT_EQ(
      scalar(app_.store(), "SELECT group_concat(tester_status) FROM reports WHERE ticket_id = " +
                               std::to_string(t.at("id").as_int64())),
      "done,done");
  EXPECT_EQ(outcome(call("POST", "/api/v1/tickets", writeToken_,
                         R"({"project_id":1,"title":"x","report_ids":[")" + rid('d') + R"("]})")),
            "400 ticket.projectMismatch");
  // A project that does not exist is a 404, unlike the 400 for a report of the wrong project.
  EXPECT_EQ(
      outcome(call("POST", "/api/v1/tickets", writeToken_, R"({"project_id":5,"title":"x"})")),
      "404 common.notFound");
}

TEST_F(TicketsAPI, PatchNullAndAbsent) {
  const std::string a = std::to_string(annID_);
  const std::int64_t id =
      create(R"({"project_id":1,"title":"t","assignee_id":)" + a + R"(,"deadline":"2025-03-01"})");
  const std::string path = "/api/v1/tickets/" + std::to_string(id);
  struct Case {
    std::string body;
    std::string want;  // title|priority|assignee|deadline|column, or the refusal
  };
  // The cases run in order on one ticket, and each starts from what the one before left. A null
  // title, priority or column changes nothing, while a null assignee or a blank deadline clears
  // the field. The title sent along with the column "nowhere" is not kept: the later cases still
  // see "t", so a refused patch changes nothing.
  const std::vector<Case> cases = {
      {R"({"title":null,"priority":null,"column":null})", "t|normal|" + a + "|2025-03-01|open"},
      {R"({"priority":"normal"})", "t|normal|" + a + "|2025-03-01|open"},
      {R"({"priority":""})", "400 ticket.priorityInvalid"},
      {R"({"column":""})", "400 ticket.columnInvalid"},
      {R"({"title":"New","column":"nowhere"})", "400 ticket.columnInvalid"},
      {R"({"assignee_id":0})", "400 ticket.assigneeUnknown"},
      {R"({"assignee_id":null})", "t|normal||2025-03-01|open"},
      {R"({"deadline":" "})", "t|normal|||open"},
      {R"({"title":" New ","priority":"high","column":"test"})", "New|high|||test"},
  };
  for (const Case& c : cases) {
    auto res = call("PATCH", path, writeToken_, c.body);
    if (res.status != 200) {
      EXPECT_EQ(outcome(res), c.want) << c.body;
      continue;
    }
    const bj::object t = parse(res).as_object();
    // A cleared assignee is null in the JSON and has to be tested before it is read as a number. A
    // cleared deadline is an empty string and needs no such care.
    const std::string assignee =
        t.at("assignee_id").is_null() ? "" : std::to_string(t.at("assignee_id").as_int64());
    EXPECT_EQ(std::string(t.at("title").as_string()) + "|" +
                  std::string(t.at("priority").as_string()) + "|" + assignee + "|" +
                  std::string(t.at("deadline").as_string()) + "|" +
                  std::string(t.at("column").as_string()),
              c.want)
        << c.body;
    EXPECT_TRUE(t.contains("description_html") || t.at("description").as_string().empty());
  }
  // Patches that set a value to what it was leave no entry, and neither does the new title. The
  // last patch changes three fields but adds only priority and column.
  EXPECT_EQ(kinds(id), "created,assign,deadline,priority,column");
  auto events = parse(call("GET", path + "/events", readToken_)).as_array();
  // The assign entry holds the account's name, not its id. Nobody was assigned afterwards, so "to"
  // is missing.
  EXPECT_EQ(events[1].at("from").as_string(), "ann");
  EXPECT_FALSE(events[1].as_object().contains("to"));
  EXPECT_EQ(outcome(call("PATCH", "/api/v1/tickets/99", writeToken_, R"({"title":"x"})")),
            "404 common.notFound");
}

}  // namespace
}  // namespace tvn
