/*
 * Covers searching, reading, updating and commenting tickets through the assistant tools, plus
 * scrubPII, which takes email addresses out of free text. Tickets are set up directly in the store
 * as actor Ann, while changes made through the tools are recorded as "Token: ci", so the author of
 * an event tells the two apart. After a tool has written, the tests read the ticket or its events
 * back from the store and compare them with the answer. Times come from the fixture's fixed clock.
 */
#include <gtest/gtest.h>

#include "server/assistant/conventions.h"
#include "unit/server/assistant/assistant_fixture.h"

namespace tvn::testing {
namespace {

namespace bj = boost::json;

class TicketTools : public AssistantFixture {
 protected:
  // Project and title come from the arguments and overwrite whatever in holds. On failure the
  // error text goes into the test output and an empty Ticket is returned, so the caller does not
  // read a missing value.
  Ticket ticket(const Project& p, std::string title, TicketInput in = {},
                std::vector<std::string> reports = {}) {
    in.ProjectID = p.id;
    in.Title = std::move(title);
    auto t = store_->CreateTicket(in, reports, Actor{0, "Ann"});
    EXPECT_TRUE(t) << (t ? "" : t.error().text());
    return t.value_or(Ticket{});
  }
  // Returns 0 when the user could not be created; the failed EXPECT has then already marked the
  // test.
  std::int64_t user(std::string name) {
    auto u = store_->CreateUser(name, "a-long-password-1");
    EXPECT_TRUE(u) << (u ? "" : u.error().text());
    return u ? u->id : 0;
  }
};

// The ticket in in_progress is created first but must be listed second, because the open column
// comes before it on the board. Its deadline 2026-11-01 lies before the clock's 2026-11-10, hence
// overdue; for the other ticket the overdue and assignee keys are left out.
TEST_F(TicketTools, SearchInBoardOrderWithLimitAndTotal) {
  Project p = project("Shop");
  const std::int64_t bo = user("Bo");
  Ticket a = ticket(
      p, "Pay fails",
      {.Priority = "high", .AssigneeID = bo, .Deadline = "2026-11-01", .Column = "in_progress"});
  Ticket b = ticket(p, "Typo", {.Deadline = "2027-01-01"});
  EXPECT_EQ(ok("search_tickets"), R"({
 "tickets": [
  {
   "column": "open",
   "deadline": "2027-01-01",
   "id": )" + std::to_string(b.id) + R"(,
   "priority": "normal",
   "project": "Shop",
   "reports": 0,
   "title": "Typo"
  },
  {
   "assignee": "Bo",
   "column": "in_progress",
   "deadline": "2026-11-01",
   "id": )" + std::to_string(a.id) + R"(,
   "overdue": true,
   "priority": "high",
   "project": "Shop",
   "reports": 0,
   "title": "Pay fails"
  }
 ],
 "total": 2
})");
  // The word none selects tickets without an assignee, but in lower case only. "None" further down
  // is taken as a username and fails, although usernames themselves match in any case.
  auto none = bj::parse(ok("search_tickets", {{"assignee", "none"}}));
  EXPECT_EQ(none.at("total"), 1);
  EXPECT_EQ(none.at("tickets").at(0).at("id"), b.id);
  auto bos = bj::parse(ok("search_tickets", {{"assignee", "bO"}, {"limit", 500}}));
  EXPECT_EQ(bos.at("tickets").at(0).at("id"), a.id);
  EXPECT_EQ(fails("search_tickets", {{"assignee", "None"}}),
            "ticket.assigneeUnknown: unknown username \"None\"");
  for (int i = 0; i < 60; ++i) ticket(p, "t" + std::to_string(i));
  // Limit 0 falls back to a page of 50, while total counts all matches: 2 tickets from above plus
  // 60 from the loop make 62.
  auto page = bj::parse(ok("search_tickets", {{"limit", 0}}));
  EXPECT_EQ(page.at("total"), 62);
  EXPECT_EQ(page.at("tickets").as_array().size(), 50u);
}

// An address in angle brackets followed by a report reference is removed whole, which leaves the
// two spaces around it. A bare address is replaced by a marker, and the full stop after it stays.
TEST(ScrubPII, RemovesAddresses) {
  EXPECT_EQ(assistant::scrubPII("From Ida <ida@example.net> (#r_abc) wrote; cc bo@x.org."),
            "From Ida  wrote; cc [email removed].");
  EXPECT_EQ(assistant::scrubPII("no address"), "no address");
}

TEST_F(TicketTools, UpdateTicketChangesOnlyGivenFields) {
  Project p = project("Shop");
  user("Bo");
  Ticket t = ticket(p, "Pay fails", {.Description = "old", .Deadline = "2026-12-01"});
  // Kept in a variable because the second update, which repeats current values, must give the same
  // answer.
  const std::string want = R"({
 "assignee": "Bo",
 "column": "test",
 "deadline": "2026-12-24",
 "id": )" + std::to_string(t.id) +
                           R"(,
 "priority": "normal",
 "title": "Pay fails"
})";
  // A null title leaves the title alone. The assignee is trimmed and matched in any case, and the
  // answer shows the stored spelling Bo.
  EXPECT_EQ(ok("update_ticket", {{"ticket_id", t.id},
                                 {"column", "test"},
                                 {"assignee", " bo "},
                                 {"deadline", " 2026-12-24 "},
                                 {"title", nullptr}}),
            want);
  auto events = store_->ListTicketEvents(t.id);
  ASSERT_TRUE(events);
  // The event count after the first update is the baseline: setting column and assignee to what
  // they already are must not add to it.
  const std::size_t n = events->size();
  EXPECT_EQ(events->back().author, "Token: ci");
  // The same values again record nothing further.
  EXPECT_EQ(ok("update_ticket", {{"ticket_id", t.id}, {"column", "test"}, {"assignee", "Bo"}}),
            want);
  EXPECT_EQ(store_->ListTicketEvents(t.id)->size(), n);
  // An empty string clears a field, unlike null, which leaves it as it is.
  auto cleared =
      bj::parse(ok("update_ticket", {{"ticket_id", t.id}, {"assignee", ""}, {"deadline", ""}}));
  EXPECT_EQ(cleared.at("assignee"), "");
  EXPECT_EQ(cleared.at("deadline"), "");
  // The answer does not include the description, so the store is asked whether it survived the
  // updates.
  EXPECT_EQ(store_->GetTicket(t.id)->description, "old");

  EXPECT_EQ(fails("update_ticket", {{"ticket_id", t.id}, {"assignee", "Cy"}}),
            "ticket.assigneeUnknown: unknown username \"Cy\"");
  EXPECT_EQ(fails("update_ticket", {{"ticket_id", t.id + 50}, {"title", "x"}}),
            "common.notFound: not found");
  // Just the error code is pinned here, so the wording after it can change freely.
  EXPECT_TRUE(fails("update_ticket", {{"ticket_id", t.id}, {"column", "later"}})
                  .starts_with("ticket.columnInvalid: "));
}

// The text is stored trimmed as a ticket event, and the ID of that event is what the answer calls
// comment_id. Text made of spaces alone counts as missing.
TEST_F(TicketTools, CommentTicket) {
  Ticket t = ticket(project("Shop"), "Pay fails");
  auto got = bj::parse(ok("comment_ticket", {{"ticket_id", t.id}, {"text", " fixed in 1.3 "}}));
  auto events = store_->ListTicketEvents(t.id);
  ASSERT_TRUE(events && !events->empty());
  EXPECT_EQ(events->back().text, "fixed in 1.3");
  EXPECT_EQ(assistant::indentedJSON(got), "{\n \"author\": \"Token: ci\",\n \"comment_id\": " +
                                              std::to_string(events->back().id) +
                                              ",\n \"ticket_id\": " + std::to_string(t.id) + "\n}");
  EXPECT_EQ(fails("comment_ticket", {{"ticket_id", t.id}, {"text", "  "}}),
            "note.textRequired: text required");
  EXPECT_EQ(fails("comment_ticket", {{"ticket_id", t.id + 9}, {"text", "x"}}),
            "common.notFound: not found");
  ToolAnswer ro = call("comment_ticket", {{"ticket_id", t.id}, {"text", "x"}}, true, false);
  EXPECT_EQ(ro.text, "auth.readOnlyToken: this token can only read");
}

}  // namespace
}  // namespace tvn::testing

namespace tvn::testing {
namespace {

// Personal data enters in three places: the reporter's email, the description and a comment. The
// answer must show none of these addresses. Unlike the search list, the single ticket keeps
// assignee, deadline and overdue when they are empty or false.
TEST_F(TicketTools, GetTicketWithReportsAndHistory) {
  Project p = project("Shop");
  Report r;
  r.comment = "Pay button dead";
  r.page_url = "https://shop.example.com/pay?card=1234";
  r.email = "ida@example.net";
  r = report(p, kToolClock - 60, r);
  Ticket t = ticket(p, "Pay fails",
                    {.Description = "Seen by Ida <ida@example.net> (#r_x), also bo@x.org"}, {r.id});
  // The move comes before the comment, which fixes the last two history lines that are compared
  // below.
  ASSERT_TRUE(store_->MoveTicket(t.id, "test", -1, Actor{0, "Ann"}));
  ASSERT_TRUE(store_->AddTicketComment(t.id, "mail me: ida@example.net", Actor{0, "Ann"}));
  auto got = bj::parse(ok("get_ticket", {{"ticket_id", t.id}}));
  auto& o = got.as_object();
  EXPECT_EQ(o.at("description"), "Seen by Ida , also [email removed]");
  EXPECT_EQ(o.at("assignee"), "");
  EXPECT_EQ(o.at("deadline"), "");
  EXPECT_EQ(o.at("overdue"), false);
  EXPECT_EQ(o.at("created_by"), "Ann");
  EXPECT_EQ(o.at("created_at"), "2026-11-10T10:00:00Z");
  EXPECT_FALSE(o.contains("visible_to_testers"));
  EXPECT_FALSE(o.contains("error_groups"));
  // The report was stored 60 seconds before the clock, hence 09:59:00. The card value in its page
  // address is replaced by "…".
  EXPECT_EQ(
      bj::serialize(o.at("reports")),
      R"([{"comment":"Pay button dead","created_at":"2026-11-10T09:59:00Z","errors":0,"id":")" +
          r.id + R"(","kind":"bug","page":"https://shop.example.com/pay?card=…"}])");
  const auto& history = o.at("history").as_array();
  // The history is checked from its end, so entries written when the ticket was created do not
  // matter.
  ASSERT_GE(history.size(), 2u);
  EXPECT_EQ(history[history.size() - 2], "2026-11-10T10:00:00Z  Ann: column open → test");
  EXPECT_EQ(history.back(), "2026-11-10T10:00:00Z  Ann: comment: mail me: [email removed]");
  // Looks through the whole answer text, so an address in a field not compared above would be
  // found too.
  EXPECT_EQ(std::string(ok("get_ticket", {{"ticket_id", t.id}})).find("ida@"), std::string::npos);

  auto without = bj::parse(ok("get_ticket", {{"ticket_id", t.id}, {"history", false}}));
  EXPECT_FALSE(without.as_object().contains("history"));
  EXPECT_EQ(fails("get_ticket", {{"ticket_id", t.id + 9}}), "common.notFound: not found");
}

}  // namespace
}  // namespace tvn::testing
