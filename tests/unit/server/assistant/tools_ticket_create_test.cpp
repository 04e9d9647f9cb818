// create_ticket: the project from the arguments, the reports or the error
// group; links made with the ticket or not at all.
#include <gtest/gtest.h>

#include "unit/server/assistant/assistant_fixture.h"

namespace tvn::testing {
namespace {

namespace bj = boost::json;

// tickets() is compared before and after failing calls to show that they leave no ticket behind.
class CreateTicketTool : public AssistantFixture {
 protected:
  // Inserts a bare error group row under a chosen ID. The fingerprint includes the ID, so group 31
  // gets f31 and further groups would not share it.
  void group(std::int64_t id, const Project& p) {
    run(*store_,
        "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, first_seen, "
        "last_seen, created_at, updated_at) VALUES (" +
            std::to_string(id) + ", " + std::to_string(p.id) + ", 'f" + std::to_string(id) +
            "', 'error', 'TypeError: x is undefined', 1, 1, 1, 1)");
  }
  // Returns the count as text, so tests compare it with "1" and not with a number.
  std::string tickets() { return scalar(*store_, "SELECT COUNT(*) FROM tickets"); }
};

// No project_id is given: both reports belong to Shop, so the ticket does too. Title and deadline
// are given with spaces around them and must be stored trimmed.
TEST_F(CreateTicketTool, FromReportsTakesTheirProject) {
  Project shop = project("Shop");
  Project blog = project("Blog");
  Report a = report(shop, kToolClock - 20);
  Report b = report(shop, kToolClock - 10);
  const std::string got =
      ok("create_ticket", {{"title", "  Pay fails  "},
                           {"report_ids", bj::array{a.id.c_str(), b.id.c_str()}},
                           {"deadline", " 2026-12-24 "}});
  auto t = store_->ListTickets({});
  ASSERT_TRUE(t && t->size() == 1);
  EXPECT_EQ(got, R"({
 "column": "open",
 "error_group_id": 0,
 "id": )" + std::to_string(t->front().id) +
                     R"(,
 "project": "Shop",
 "reports": 2,
 "title": "Pay fails"
})");
  EXPECT_EQ(t->front().deadline, "2026-12-24");
  // A ticket made through a token records the token's name but no user as its creator.
  EXPECT_EQ(t->front().created_by_name, "Token: ci");
  EXPECT_FALSE(t->front().created_by.has_value());

  // A later report of another project fails the whole creation.
  Report c = report(blog, kToolClock - 5);
  // The first report fits and the second does not. The count of 1 afterwards is the ticket from
  // above, so the matching report did not get a ticket of its own.
  EXPECT_EQ(fails("create_ticket",
                  {{"title", "x"}, {"report_ids", bj::array{a.id.c_str(), c.id.c_str()}}}),
            "ticket.projectMismatch: reports must belong to the project of the ticket");
  EXPECT_EQ(tickets(), "1");
}

TEST_F(CreateTicketTool, ErrorTexts) {
  Project shop = project("Shop");
  auto u = store_->CreateUser("Bo", "a-long-password-1");
  ASSERT_TRUE(u);
  bj::array many;
  // One more than the limit of 500. The same unknown ID is repeated, so getting the limit text
  // shows that the length is checked before any report is looked up and that duplicates count.
  for (int i = 0; i < 501; ++i) many.emplace_back("r_aaaaaaaaaaaaaaaa");
  // Null report_ids behaves like leaving them out. An unknown and a malformed report ID give the
  // same text. The assignee is matched without trimming, and the error quotes it with its spaces.
  // 2026-02-30 has the right form but is no real day, so it is refused.
  const struct {
    bj::object args;
    std::string text;
  } cases[] = {
      {{{"title", "x"}, {"report_ids", many}}, "report.bulkInvalid: at most 500 reports"},
      {{{"title", "x"}}, "ticket.projectRequired: give project_id, report_ids or error_group_id"},
      {{{"title", "x"}, {"report_ids", nullptr}},
       "ticket.projectRequired: give project_id, report_ids or error_group_id"},
      {{{"title", "x"}, {"report_ids", bj::array{"r_missingmissingmi"}}},
       "common.notFound: not found"},
      {{{"title", "x"}, {"report_ids", bj::array{"not-an-id"}}}, "common.notFound: not found"},
      {{{"project_id", shop.id}, {"title", "x"}, {"assignee", " Bo "}},
       "ticket.assigneeUnknown: unknown username \" Bo \""},
      {{{"project_id", shop.id}, {"title", " "}},
       "ticket.titleRequired: title required (max 200 characters)"},
      {{{"project_id", shop.id}, {"title", "x"}, {"priority", "urgent"}},
       "ticket.priorityInvalid: priority must be low, normal, high or critical"},
      {{{"project_id", shop.id}, {"title", "x"}, {"deadline", "2026-02-30"}},
       "ticket.deadlineInvalid: deadline must be a date YYYY-MM-DD"},
      {{{"project_id", shop.id + 50}, {"title", "x"}}, "common.notFound: not found"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails("create_ticket", c.args), c.text);
  // None of the calls above may have left a ticket, the ones that failed on a late field included.
  EXPECT_EQ(tickets(), "0");
  EXPECT_EQ(call("create_ticket", {{"project_id", shop.id}, {"title", "x"}}, true, false).text,
            "auth.readOnlyToken: this token can only read");

  // The username is matched without regard to case, so "bO" finds Bo and the ticket stores that
  // user's ID.
  auto made = bj::parse(ok("create_ticket", {{"project_id", shop.id},
                                             {"title", "x"},
                                             {"assignee", "bO"},
                                             {"priority", "high"},
                                             {"column", "test"}}));
  EXPECT_EQ(made.at("column"), "test");
  auto t = store_->GetTicket(made.at("id").as_int64());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->assignee_id, u->id);
  EXPECT_EQ(t->priority, "high");
}

// With just the group given, the ticket lands in the group's project Blog. The link is also
// written on the group's side, as its ticket_id and one history entry under the token's name.
TEST_F(CreateTicketTool, FromAnErrorGroup) {
  Project shop = project("Shop");
  Project blog = project("Blog");
  group(31, blog);
  auto got = bj::parse(ok("create_ticket", {{"title", "Crash on load"}, {"error_group_id", 31}}));
  EXPECT_EQ(got.at("project"), "Blog");
  EXPECT_EQ(got.at("error_group_id"), 31);
  EXPECT_EQ(scalar(*store_, "SELECT ticket_id FROM error_groups WHERE id = 31"),
            std::to_string(got.at("id").as_int64()));
  EXPECT_EQ(scalar(*store_, "SELECT author FROM error_group_history WHERE group_id = 31"),
            "Token: ci");

  // An explicit project does not override the group's; the two have to agree.
  EXPECT_EQ(
      fails("create_ticket", {{"project_id", shop.id}, {"title", "x"}, {"error_group_id", 31}}),
      "ticket.projectMismatch: the error group belongs to another project");
  EXPECT_EQ(fails("create_ticket", {{"title", "x"}, {"error_group_id", 32}}),
            "common.notFound: not found");
  // A report of another project than the group's: nothing is created or linked.
  Report r = report(shop, kToolClock);
  // The group sets the ticket's project to Blog, so the report from Shop is the one that does not
  // fit.
  EXPECT_EQ(
      fails("create_ticket",
            {{"title", "x"}, {"error_group_id", 31}, {"report_ids", bj::array{r.id.c_str()}}}),
      "ticket.projectMismatch: reports must belong to the project of the ticket");
  EXPECT_EQ(tickets(), "1");
  // The single entry is from the first creation; the failed calls must not have added to the
  // group's history.
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM error_group_history"), "1");
}

}  // namespace
}  // namespace tvn::testing
