// The error-group and release tools: exact result texts, the "(no release)"
// row, the latest example's time line, status changes as the token, and the
// whole tool catalogue of both sets.
#include <gtest/gtest.h>

#include "unit/server/assistant/assistant_fixture.h"

namespace tvn::testing {
namespace {

namespace bj = boost::json;

// Builds error data by writing rows straight into the store's tables, because the tests need exact
// counts and times. The three helpers are independent: a tally or an example does not change the
// count or times of its group, so a test has to choose numbers that fit together.
class ErrorTools : public AssistantFixture {
 protected:
  // A group of p with count occurrences, seen from first to last.
  void group(std::int64_t id, const Project& p, std::string status, std::int64_t count,
             std::int64_t first, std::int64_t last, std::string extra = "") {
    // The fingerprint is made from the ID ('f4' for group 4), so groups of one project stay
    // distinct. The last parameter ends up in last_release. Users is fixed at 2 and both record
    // times at 1, which the expected texts rely on.
    run(*store_,
        "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, culprit, message, "
        "status, count, users, first_seen, last_seen, last_release, created_at, updated_at) "
        "VALUES (" +
            std::to_string(id) + ", " + std::to_string(p.id) + ", 'f" + std::to_string(id) +
            "', 'error', 'TypeError: x', 'app.js in pay', 'x is undefined (card ida@example.net)', "
            "'" +
            status + "', " + std::to_string(count) + ", 2, " + std::to_string(first) + ", " +
            std::to_string(last) + ", '" + extra + "', 1, 1)");
  }
  void tally(std::int64_t group, std::string release, std::int64_t count, std::int64_t first,
             std::int64_t last) {
    // No columns are named here, so the values must follow the table's column order: group,
    // release, count, first seen, last seen. A change to that table has to be matched here.
    run(*store_, "INSERT INTO error_group_releases VALUES (" + std::to_string(group) + ", '" +
                     release + "', " + std::to_string(count) + ", " + std::to_string(first) + ", " +
                     std::to_string(last) + ")");
  }
  void example(std::int64_t group, std::int64_t at, std::string release, std::string context,
               std::string request = "") {
    // The page address has a query value and the identify data has a user ID, so that the tests
    // can see what the tools mask or leave out. Context and request go in as JSON text, and an
    // empty request stands for none.
    run(*store_,
        "INSERT INTO error_events (group_id, created_at, release, message, stack, page_url, "
        "user_agent, identify, request, context) VALUES (" +
            std::to_string(group) + ", " + std::to_string(at) + ", '" + release +
            "', 'x is undefined', 'TypeError: x\n    at pay (https://shop.example/app.js:1:5)', "
            "'https://shop.example/pay?card=4111', 'Firefox/130', "
            "'{\"id\":\"u-7\",\"email\":\"ida@example.net\"}', '" +
            request + "', '" + context + "')");
  }
};

TEST_F(ErrorTools, SearchDefaultsToOpenGroups) {
  Project p = project("Shop");
  // Times are offsets from the fixed clock at 10:00:00: 7200 seconds earlier is 08:00:00 and 30
  // seconds earlier is 09:59:30. Group 2 has the higher count but is resolved, so the default
  // search must leave it out.
  group(1, p, "open", 5, kToolClock - 7200, kToolClock - 30, "1.2");
  group(2, p, "resolved", 9, kToolClock - 7200, kToolClock - 60);
  EXPECT_EQ(ok("search_error_groups"), R"({
 "error_groups": [
  {
   "count": 5,
   "first_seen": "2026-11-10T08:00:00Z",
   "id": 1,
   "last_release": "1.2",
   "last_seen": "2026-11-10T09:59:30Z",
   "location": "app.js in pay",
   "project": "Shop",
   "status": "open",
   "title": "TypeError: x",
   "users": 2
  }
 ],
 "offset": 0,
 "total": 1
})");
  // By count, group 2 with 9 comes before group 1 with 5, the reverse of the order by last seen.
  // This shows that the sort field takes effect.
  auto all = bj::parse(ok("search_error_groups", {{"status", "all"}, {"sort", "count"}}));
  EXPECT_EQ(all.at("total"), 2);
  EXPECT_EQ(all.at("error_groups").at(0).at("id"), 2);
  // An unknown status matches nothing; it does not fall back to the open groups.
  EXPECT_EQ(bj::parse(ok("search_error_groups", {{"status", "closed"}})).at("total"), 0);
  // An order the list does not know is never handed on.
  auto odd = bj::parse(ok("search_error_groups",
                          {{"status", "all"}, {"sort", "count; DROP TABLE x"}, {"offset", -4}}));
  // Group 1 was seen 30 seconds before the clock and group 2 60 seconds before, so the fallback
  // order puts 1 first although its count is lower.
  EXPECT_EQ(odd.at("error_groups").at(0).at("id"), 1) << "by last seen";
  // A negative offset is raised to 0, and the answer reports the value that was used.
  EXPECT_EQ(odd.at("offset"), 0);
}

TEST_F(ErrorTools, GetGroupWithReleasesHistoryAndExamples) {
  Project p = project("Shop", {.log_link = std::string("https://logs.example/?q={id}")});
  group(4, p, "open", 5, kToolClock - 7200, kToolClock - 60, "1.2");
  // The release accounts for 3 of the group's 5 occurrences. The remaining 2 must show up as the
  // "(no release)" row, which carries the group's own first and last times, 08:00 and 09:59.
  tally(4, "1.2", 3, kToolClock - 3600, kToolClock - 120);
  // The change goes through the store and not through SQL, because that is what writes the history
  // line expected below, stamped with the fixed clock.
  ASSERT_TRUE(store_->SetErrorStatus(std::vector<std::int64_t>{4}, "ignored", Actor{0, "Ann"}));
  // The older example has no release, request or context. Its record below therefore lacks those
  // keys, and the time line and request IDs with them.
  example(4, kToolClock - 600, "", "");
  // Step times are in milliseconds while the example's own time is in seconds. 1794304679000 is
  // one second before the example at 09:58:00, hence 09:57:59.000 in the time line. The space in
  // the request ID shows that the log link encodes it as abc+1 while the ID itself stays as it
  // was.
  example(4, kToolClock - 120, "1.2",
          R"({"steps":[{"t":1794304679000,"type":"click","tag":"button","text":"Pay"}],)"
          R"("network":[{"t":1794304679500,"type":"fetch","method":"POST","url":"/api/pay",)"
          R"("status":500,"duration":12,"rid":"abc 1"}],"console":[]})",
          R"({"method":"POST","url":"/api/pay","status":500})");
  const std::string got = ok("get_error_group", {{"group_id", 4}});
  // The whole text is compared, so indentation, key order and the newest-first order of the
  // examples are all part of the contract. The stored request keeps its own key order (method,
  // url, status), while the keys around it are alphabetical. The query value of the page address
  // is replaced by an ellipsis, but the group's message is passed on unchanged.
  EXPECT_EQ(got, R"J({
 "count": 5,
 "examples": [
  {
   "at": "2026-11-10T09:58:00Z",
   "browser": "Firefox/130",
   "message": "x is undefined",
   "page": "https://shop.example/pay?card=…",
   "release": "1.2",
   "request": {
    "method": "POST",
    "url": "/api/pay",
    "status": 500
   },
   "request_ids": [
    {
     "at": "2026-11-10T09:57:59.500Z",
     "id": "abc 1",
     "log_url": "https://logs.example/?q=abc+1",
     "request": "POST /api/pay",
     "status": 500
    }
   ],
   "stack": "TypeError: x\n    at pay (https://shop.example/app.js:1:5)",
   "timeline": [
    "2026-11-10T09:57:59.000Z  click button \"Pay\"",
    "2026-11-10T09:57:59.500Z  fetch POST /api/pay → 500 (12ms) rid=abc 1"
   ]
  },
  {
   "at": "2026-11-10T09:50:00Z",
   "browser": "Firefox/130",
   "message": "x is undefined",
   "page": "https://shop.example/pay?card=…",
   "stack": "TypeError: x\n    at pay (https://shop.example/app.js:1:5)"
  }
 ],
 "first_seen": "2026-11-10T08:00:00Z",
 "history": [
  "2026-11-10T10:00:00Z  status open → ignored (Ann)"
 ],
 "id": 4,
 "kind": "error",
 "last_seen": "2026-11-10T09:59:00Z",
 "location": "app.js in pay",
 "message": "x is undefined (card ida@example.net)",
 "project": {
  "id": )J" + std::to_string(p.id) +
                     R"J(,
  "name": "Shop"
 },
 "releases": [
  {
   "count": 2,
   "first_seen": "2026-11-10T08:00:00Z",
   "last_seen": "2026-11-10T09:59:00Z",
   "release": "(no release)"
  },
  {
   "count": 3,
   "first_seen": "2026-11-10T09:00:00Z",
   "last_seen": "2026-11-10T09:58:00Z",
   "release": "1.2"
  }
 ],
 "status": "ignored",
 "title": "TypeError: x",
 "users": 2
})J");
  // Searches for the user's ID and not the address, because the same address also stands in the
  // group's message and is expected there.
  EXPECT_EQ(got.find("u-7"), std::string::npos) << "the site's user stays out";

  auto one =
      bj::parse(ok("get_error_group", {{"group_id", 4}, {"examples", 1}, {"max_timeline", 1}}));
  // With one example allowed, the newest is kept, which is the one that has a time line. Cutting
  // that to one line still leaves its request ID in the answer.
  EXPECT_EQ(one.at("examples").as_array().size(), 1u);
  EXPECT_EQ(one.at("examples").at(0).at("timeline").as_array().size(), 1u);
  EXPECT_EQ(one.at("examples").at(0).at("request_ids").as_array().size(), 1u);

  // A group without examples answers null for them, not an empty list, and has no history key.
  // With no tally, its whole count falls to the "(no release)" row.
  group(5, p, "open", 1, kToolClock, kToolClock);
  // Parsing and serializing again drops the indentation, so the expected text can be written in
  // compact form.
  EXPECT_EQ(bj::serialize(bj::parse(ok("get_error_group", {{"group_id", 5}}))),
            R"({"count":1,"examples":null,"first_seen":"2026-11-10T10:00:00Z","id":5,)"
            R"("kind":"error","last_seen":"2026-11-10T10:00:00Z","location":"app.js in pay",)"
            R"x("message":"x is undefined (card ida@example.net)","project":{"id":)x" +
                std::to_string(p.id) +
                R"(,"name":"Shop"},"releases":[{"count":1,"first_seen":"2026-11-10T10:00:00Z",)"
                R"x("last_seen":"2026-11-10T10:00:00Z","release":"(no release)"}],)x"
                R"("status":"open","title":"TypeError: x","users":2})");
  EXPECT_EQ(fails("get_error_group", {{"group_id", 99}}), "common.notFound: not found");
}

TEST_F(ErrorTools, SetStatusAsTheToken) {
  Project p = project("Shop");
  group(4, p, "open", 1, 1, 1);
  EXPECT_EQ(ok("set_error_group_status", {{"group_id", 4}, {"status", "resolved"}}),
            "{\n \"group_id\": 4,\n \"status\": \"resolved\"\n}");
  EXPECT_EQ(scalar(*store_, "SELECT status FROM error_groups WHERE id = 4"), "resolved");
  // The author is built from the token's name, which the fixture sets to "ci".
  EXPECT_EQ(scalar(*store_, "SELECT author FROM error_group_history WHERE group_id = 4"),
            "Token: ci");
  // The stored status again changes nothing.
  ok("set_error_group_status", {{"group_id", 4}, {"status", "resolved"}});
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM error_group_history"), "1");
  // ID 0 and an unused ID give the same answer, and an unknown status is refused with the list of
  // valid ones. These calls come after the count of history rows, so that check does not cover
  // them.
  const struct {
    bj::object args;
    std::string text;
  } errors[] = {
      {{{"group_id", 4}, {"status", "done"}},
       "error.statusInvalid: status must be open, ignored or resolved"},
      {{{"group_id", 0}, {"status", "open"}}, "common.notFound: not found"},
      {{{"group_id", 99}, {"status", "open"}}, "common.notFound: not found"},
  };
  for (const auto& e : errors) EXPECT_EQ(fails("set_error_group_status", e.args), e.text);
  // The write set is used with a token that may only read. The refusal shows that write access is
  // checked at the call and not just when the set is chosen.
  EXPECT_EQ(call("set_error_group_status", {{"group_id", 4}, {"status", "open"}}, true, false).text,
            "auth.readOnlyToken: this token can only read");
}

TEST_F(ErrorTools, TicketListsItsGroupsAsRecords) {
  Project p = project("Shop");
  group(4, p, "open", 3, 1, kToolClock - 60);
  group(5, p, "ignored", 7, 1, kToolClock - 30);
  // Group 4 is linked by the ticket tool itself and group 5 afterwards through the store, so the
  // ticket ends up with two groups.
  auto t = bj::parse(ok("create_ticket", {{"title", "Crash"}, {"error_group_id", 4}}));
  const std::int64_t id = t.at("id").as_int64();
  ASSERT_TRUE(store_->SetErrorTicket(5, id, Actor{0, "Ann"}));
  const std::string got = ok("get_ticket", {{"ticket_id", id}, {"history", false}});
  // Looks for a part of the indented text because the key order inside a record matters here: id,
  // title, status, count. Parsing first would not show a wrong layout. The ignored group is listed
  // as well, so linked groups are not filtered by status.
  EXPECT_NE(got.find(R"( "error_groups": [
  {
   "id": 5,
   "title": "TypeError: x",
   "status": "ignored",
   "count": 7
  },
  {
   "id": 4,
   "title": "TypeError: x",
   "status": "open",
   "count": 3
  }
 ],)"),
            std::string::npos)
      << got;
}

TEST_F(ErrorTools, ReleasesAndOneRelease) {
  Project p = project("Shop");
  Report in;
  // One character over the 150 that a release shows of a comment, so the expected text below is
  // 150 characters and an ellipsis.
  in.comment = std::string(151, 'c');
  in.release = "1.2";
  Report a = report(p, kToolClock - 3000, in);
  // This report names no release, so it must be counted under "~", the name these tools give to
  // everything without one.
  Report later;
  later.kind = "idea";
  Report none = report(p, kToolClock - 2000, later);
  // Of the 5 occurrences, 3 are tallied to release 1.2, which leaves 2 for "~". That remainder is
  // what creates the second entry in the list.
  group(4, p, "open", 5, kToolClock - 3600, kToolClock - 60);
  tally(4, "1.2", 3, kToolClock - 3600, kToolClock - 120);
  // The group helper does not set the first release. Without this line, the group would not count
  // as new in 1.2.
  run(*store_, "UPDATE error_groups SET first_release = '1.2' WHERE id = 4");

  auto list = bj::parse(ok("list_releases", {{"project_id", p.id}}));
  EXPECT_EQ(list.at("total"), 2);
  // The times come from the tally, 3600 and 120 seconds before the clock. The report at 09:10 lies
  // between them and does not widen the range.
  EXPECT_EQ(bj::serialize(list.at("releases").at(0)),
            R"({"affected_users":0,"error_occurrences":3,"first_seen":"2026-11-10T09:00:00Z",)"
            R"("last_seen":"2026-11-10T09:58:00Z","name":"1.2","new_error_groups":1,)"
            R"("regressions":0,"reports":1,"source_maps":0})");
  EXPECT_EQ(list.at("releases").at(1).at("name"), "~");
  EXPECT_EQ(bj::parse(ok("list_releases", {{"project_id", p.id}, {"limit", 1}}))
                .at("releases")
                .as_array()
                .size(),
            1u);
  // The test creates a single project, so an ID 9 higher belongs to none.
  EXPECT_EQ(fails("list_releases", {{"project_id", p.id + 9}}), "common.notFound: not found");

  auto one = bj::parse(ok("get_release", {{"project_id", p.id}, {"name", "1.2"}}));
  // in_release is the tallied part, 3, while total is the count of the whole group, 5.
  EXPECT_EQ(
      bj::serialize(one.at("error_groups")),
      R"([{"id":4,"in_release":3,"new":true,"status":"open","title":"TypeError: x","total":5}])");
  EXPECT_EQ(bj::serialize(one.at("reports")), R"([{"comment":")" + std::string(150, 'c') +
                                                  R"(…","id":")" + a.id +
                                                  R"(","kind":"bug","status":"new"}])");
  EXPECT_EQ(one.at("reports_total"), 1);

  auto without = bj::parse(ok("get_release", {{"project_id", p.id}, {"name", "~"}}));
  EXPECT_EQ(without.at("name"), "~");
  EXPECT_EQ(without.at("reports").at(0).at("id").as_string(), none.id);
  EXPECT_EQ(without.at("error_groups").at(0).at("in_release"), 2);
  // The key is left out altogether, not set to false, when the group is not new in the release
  // asked for.
  EXPECT_FALSE(without.at("error_groups").at(0).as_object().contains("new"));
  EXPECT_EQ(fails("get_release", {{"project_id", p.id}, {"name", "9.9"}}),
            "common.notFound: not found");
}

// Both sets list their tools in catalogue order; a read token sees no write tool.
TEST_F(ErrorTools, Catalogue) {
  // Returns the tool names in the order the server sends them. A failed call gives an empty list,
  // which then fails the comparison with the expected names.
  auto names = [&](bool write) {
    const mcp::Server& s = write ? api_->writeServer() : api_->readServer();
    auto list = s.call("tools/list", bj::object{}, token(write));
    std::vector<std::string> out;
    if (!list) return out;
    for (const bj::value& t : list->at("tools").as_array())
      out.emplace_back(t.at("name").as_string());
    return out;
  };
  const std::vector<std::string> read = {
      "list_projects",  "search_reports", "get_report",          "get_report_screenshot",
      "search_tickets", "get_ticket",     "search_error_groups", "get_error_group",
      "list_releases",  "get_release",    "list_test_tasks",     "get_embed_code"};
  EXPECT_EQ(names(false), read);
  // The write set starts with the complete read list in the same order and adds its own tools
  // after it. A new read tool therefore has to be added to the one list above, at its place in the
  // catalogue.
  std::vector<std::string> write = read;
  for (const char* n : {"create_ticket", "update_ticket", "comment_ticket", "add_report_note",
                        "set_report_status", "set_error_group_status", "create_project",
                        "update_project", "create_test_task", "update_test_task"})
    write.emplace_back(n);
  EXPECT_EQ(names(true), write);
}

}  // namespace
}  // namespace tvn::testing
