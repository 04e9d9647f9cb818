/*
 * Creates and changes tickets through the store and checks which input is refused with which code,
 * how values are trimmed and defaulted, and which history entries follow. Most tests call
 * CreateTicket or UpdateTicket and then read the outcome back from the returned ticket, from SQL
 * or from the fixture's history text. Linked reports are checked as well, since their tester
 * status follows the ticket's column. The cases of a table share one store, so accepted changes
 * stay visible to later cases and their order can matter. Where a call is refused, the tests also
 * look for rows or values it might have left behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/codes.h"
#include "store/inbox/codes.h"
#include "unit/store/inbox/ticket_fixture.h"

namespace tvn::testing {
namespace {

class TicketWrite : public TicketStore {};

// Success becomes the empty string, so a table row states an accepted input with an empty code.
std::string codeOf(const Result<Ticket>& r) { return r ? "" : r.error().code; }

TEST_F(TicketWrite, CreateValidation) {
  struct Case {
    std::string name;
    TicketInput in;
    std::string code;
  };
  // Starts from an input that is valid for project 1 and lets the case change one member, so a
  // refusal can be traced to that member.
  auto input = [](auto set) {
    TicketInput in;
    in.ProjectID = 1;
    in.Title = "t";
    set(in);
    return in;
  };
  // The title is measured in code points after trimming: 199 "x" plus "é" is 200 and passes
  // despite its 201 bytes, while 200 "x" plus "é" is 201 and fails with the same code as a blank
  // title. Deadlines need a two-digit month and a real day: 2024 is a leap year, but 2100 is not,
  // being divisible by 100 and not by 400.
  const std::vector<Case> cases = {
      {"blank title", input([](TicketInput& i) { i.Title = " \t "; }), "ticket.titleRequired"},
      {"201 code points", input([](TicketInput& i) { i.Title = std::string(200, 'x') + "é"; }),
       "ticket.titleRequired"},
      {"200 code points with spaces",
       input([](TicketInput& i) { i.Title = "  " + std::string(199, 'x') + "é  "; }), ""},
      {"description 20000", input([](TicketInput& i) { i.Description = std::string(20000, 'd'); }),
       ""},
      {"description 20001", input([](TicketInput& i) { i.Description = std::string(20001, 'd'); }),
       "ticket.descriptionTooLong"},
      {"bad priority", input([](TicketInput& i) { i.Priority = "urgent"; }),
       "ticket.priorityInvalid"},
      {"bad column", input([](TicketInput& i) { i.Column = "later"; }), "ticket.columnInvalid"},
      {"Feb 30", input([](TicketInput& i) { i.Deadline = "2025-02-30"; }),
       "ticket.deadlineInvalid"},
      {"short month", input([](TicketInput& i) { i.Deadline = "2025-2-03"; }),
       "ticket.deadlineInvalid"},
      {"leap day", input([](TicketInput& i) { i.Deadline = "2024-02-29"; }), ""},
      {"no leap day", input([](TicketInput& i) { i.Deadline = "2100-02-29"; }),
       "ticket.deadlineInvalid"},
      {"missing project", input([](TicketInput& i) { i.ProjectID = 9; }), "common.notFound"},
      {"unknown assignee", input([](TicketInput& i) { i.AssigneeID = 999; }),
       "ticket.assigneeUnknown"},
  };
  for (const Case& c : cases) {
    // Counted anew in each round, because accepted cases add rows: the count is 1 after the padded
    // title, 2 after the 20000-letter description and 3 after the leap day.
    const std::string before = scalar(*store_, "SELECT COUNT(*) FROM tickets");
    auto t = store_->CreateTicket(c.in, {}, ann_);
    EXPECT_EQ(codeOf(t), c.code) << c.name;
    if (!c.code.empty()) {
      EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM tickets"), before) << c.name;
    }
  }
  // The two refused titles used up no id, so id 1 belongs to the third case. An accepted case
  // placed before it would break this check.
  auto spaced = store_->GetTicket(1);  // the first one stored
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->title, std::string(199, 'x') + "é");
}

TEST_F(TicketWrite, CreateDefaultsPositionsAndAuthor) {
  TicketInput in;
  in.ProjectID = 1;
  in.Title = "a";
  // Unlike the title, the description keeps its outer blanks, as the check further down shows.
  in.Description = "  keep spaces  ";
  in.AssigneeID = bob_.userID;
  // User id 0 with a name is a token, not a user: created_by stays empty while the name is still
  // recorded.
  auto a = store_->CreateTicket(in, {}, {0, "Token: ci"});
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->priority, "normal");
  EXPECT_EQ(a->column, "open");
  EXPECT_EQ(a->position, 0);
  EXPECT_EQ(a->description, "  keep spaces  ");
  EXPECT_EQ(a->assignee_name, "bob");
  EXPECT_FALSE(a->created_by.has_value());
  EXPECT_EQ(a->created_by_name, "Token: ci");
  EXPECT_EQ(a->created_at, now_);
  // Positions count over all projects.
  in.ProjectID = 2;
  // The same input is reused for the second ticket, so the assignee of the first has to be removed
  // explicitly.
  in.AssigneeID.reset();
  auto b = store_->CreateTicket(in, {}, ann_);
  ASSERT_TRUE(b.has_value());
  // The first ticket sits in project 1 and holds position 0 of the open column, so this one in
  // project 2 gets 1 and not 0.
  EXPECT_EQ(b->position, 1);
  EXPECT_EQ(b->created_by, ann_.userID);
  EXPECT_EQ(history(b->id), "created");
}

TEST_F(TicketWrite, CreateFromReports) {
  report('a', 1);
  report('b', 1);
  report('c', 2);
  // Report a gets a ticket first, so creating the next ticket has to take it away from this one.
  const std::int64_t old = ticket(1, "old", "", {rid('a')});
  const std::int64_t id = ticket(1, "new", "done", {rid('a'), rid('b')});
  // The new ticket logs its links in the order the reports were passed. The ticket that loses
  // report a gets an unlink entry with the report on the old-value side.
  EXPECT_EQ(history(id), "created, link >" + rid('a') + ", link >" + rid('b'));
  EXPECT_EQ(history(old), "created, link >" + rid('a') + ", unlink " + rid('a') + ">");
  // Both reports take their tester status from the new ticket, which was created in the done
  // column. The two values are equal, so the order in which they are joined does not matter.
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(tester_status) FROM reports WHERE ticket_id = " +
                                std::to_string(id)),
            "done,done");

  // A report of another project stops the whole creation.
  TicketInput in;
  in.ProjectID = 1;
  in.Title = "mixed";
  // Report b alone would be acceptable and is listed first; c belongs to project 2. The last check
  // shows that b still points at its earlier ticket and was not moved halfway.
  const std::vector<std::string> mixed = {rid('b'), rid('c')};
  auto t = store_->CreateTicket(in, mixed, ann_);
  EXPECT_EQ(codeOf(t), "ticket.projectMismatch");
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM tickets WHERE title = 'mixed'"), "0");
  EXPECT_EQ(scalar(*store_, "SELECT ticket_id FROM reports WHERE id = '" + rid('b') + "'"),
            std::to_string(id));
}

TEST_F(TicketWrite, UpdateHistoryPerField) {
  report('a', 1);
  const std::int64_t id = ticket(1, "t", "", {rid('a')});
  now_ += 10;
  TicketPatch p;
  p.Title = "  New title ";
  p.Description = "desc";
  p.Priority = "high";
  p.Deadline = "2025-03-01";
  // This flag tells "change the assignee" apart from "leave it alone". With the flag set, an empty
  // AssigneeID removes the assignee; without it the id is ignored.
  p.SetAssignee = true;
  p.AssigneeID = bob_.userID;
  p.Column = "done";
  auto t = store_->UpdateTicket(id, p, ann_);
  ASSERT_TRUE(t.has_value()) << t.error().text();
  EXPECT_EQ(t->title, "New title");
  EXPECT_EQ(t->description, "desc");
  EXPECT_EQ(t->updated_at, now_);
  EXPECT_EQ(t->column, "done");
  // Title and description write no entry; the column comes last.
  EXPECT_EQ(history(id), "created, link >" + rid('a') +
                             ", priority normal>high, deadline >2025-03-01, assign >bob, "
                             "column open>done");
  // Moving the ticket to done carries over to the linked report within the same update.
  EXPECT_EQ(scalar(*store_, "SELECT tester_status FROM reports"), "done");

  // Clearing deadline and assignee writes entries to empty.
  TicketPatch clear;
  clear.Deadline = "";
  clear.SetAssignee = true;
  ASSERT_TRUE(store_->UpdateTicket(id, clear, ann_).has_value());
  // rfind cuts the text at the last "deadline", which leaves just the entries of this second
  // patch. The assignee entry holds the name bob, not the user id.
  EXPECT_EQ(history(id).substr(history(id).rfind("deadline")), "deadline 2025-03-01>, assign bob>");
}

// Every caller (dashboard, assistant) sends the deadline as typed; the
// store alone ignores the blanks around it, on creation and on change.
TEST_F(TicketWrite, DeadlineBlanksAreIgnored) {
  TicketInput in;
  in.ProjectID = 1;
  in.Title = "t";
  in.Deadline = " 2025-03-01\t";
  auto made = store_->CreateTicket(in, {}, ann_);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(made->deadline, "2025-03-01");
  const std::int64_t id = made->id;

  struct Step {
    const char* sent;
    const char* stored;
    const char* history;
  };
  // The steps build on each other. The first trims to the stored date and therefore adds no entry,
  // the second replaces March with April, and the third holds nothing but blanks, which clears the
  // deadline and logs an empty new value.
  const Step steps[] = {
      {"2025-03-01  ", "2025-03-01", "created"},
      {"\n2025-04-01 ", "2025-04-01", "created, deadline 2025-03-01>2025-04-01"},
      {"   ", "", "created, deadline 2025-03-01>2025-04-01, deadline 2025-04-01>"},
  };
  for (const Step& step : steps) {
    TicketPatch p;
    p.Deadline = step.sent;
    auto t = store_->UpdateTicket(id, p, ann_);
    ASSERT_TRUE(t.has_value()) << step.sent << ": " << t.error().text();
    EXPECT_EQ(t->deadline, step.stored) << step.sent;
    EXPECT_EQ(history(id), step.history) << step.sent;
  }
}

TEST_F(TicketWrite, UpdateAbsentAndUnchanged) {
  const std::int64_t id = ticket(1, "t");
  TicketPatch set;
  set.SetAssignee = true;
  set.AssigneeID = ann_.userID;
  // Gives the ticket an assignee first, so that the "same assignee" case compares against a real
  // user.
  ASSERT_TRUE(store_->UpdateTicket(id, set, ann_).has_value());
  // From here on a needless stamp would show as 1700000010 instead of 1700000000.
  now_ += 10;
  const std::string before = history(id);

  struct Case {
    std::string name;
    TicketPatch p;
  };
  auto patch = [](auto fill) {
    TicketPatch p;
    fill(p);
    return p;
  };
  const std::int64_t ann = ann_.userID;
  const std::vector<Case> cases = {
      {"nothing", {}},
      {"same priority", patch([](TicketPatch& p) { p.Priority = "normal"; })},
      {"same deadline", patch([](TicketPatch& p) { p.Deadline = ""; })},
      {"same column", patch([](TicketPatch& p) { p.Column = "open"; })},
      {"same assignee", patch([&](TicketPatch& p) {
         p.SetAssignee = true;
         p.AssigneeID = ann;
       })},
      // Not asked to change the assignee: the id is not looked at.
      {"assignee without SetAssignee", patch([](TicketPatch& p) { p.AssigneeID = 999; })},
  };
  for (const Case& c : cases) {
    auto t = store_->UpdateTicket(id, c.p, bob_);
    ASSERT_TRUE(t.has_value()) << c.name << ": " << t.error().text();
    EXPECT_EQ(t->updated_at, 1700000000) << c.name;
    EXPECT_EQ(t->assignee_id, ann_.userID) << c.name;
    EXPECT_EQ(history(id), before) << c.name;
  }
}

TEST_F(TicketWrite, UpdateErrorsRollBack) {
  const std::int64_t id = ticket(1, "t");
  struct Case {
    std::string name;
    TicketPatch p;
    std::string code;
  };
  // Each patch also carries a new title, so an unchanged title in the table proves the rollback.
  // The blank-title case overwrites it and tests just the refusal.
  auto patch = [](auto fill) {
    TicketPatch p;
    p.Title = "changed first";
    fill(p);
    return p;
  };
  // An empty priority or column is an error in a patch, although creation falls back to normal and
  // open when they are left out.
  const std::vector<Case> cases = {
      {"empty priority", patch([](TicketPatch& p) { p.Priority = ""; }), "ticket.priorityInvalid"},
      {"empty column", patch([](TicketPatch& p) { p.Column = ""; }), "ticket.columnInvalid"},
      {"bad deadline", patch([](TicketPatch& p) { p.Deadline = "2025-13-01"; }),
       "ticket.deadlineInvalid"},
      {"unknown assignee", patch([](TicketPatch& p) {
         p.SetAssignee = true;
         p.AssigneeID = 999;
       }),
       "ticket.assigneeUnknown"},
      {"blank title", patch([](TicketPatch& p) { p.Title = " "; }), "ticket.titleRequired"},
      {"long description", patch([](TicketPatch& p) { p.Description = std::string(20001, 'x'); }),
       "ticket.descriptionTooLong"},
  };
  for (const Case& c : cases) {
    auto t = store_->UpdateTicket(id, c.p, ann_);
    EXPECT_EQ(codeOf(t), c.code) << c.name;
    EXPECT_EQ(scalar(*store_, "SELECT title FROM tickets"), "t") << c.name;
  }
  // None of the refused patches left a history entry either.
  EXPECT_EQ(history(id), "created");
  TicketPatch p;
  // Even a patch that asks for nothing needs an existing ticket; the missing one is reported
  // instead of counting as unchanged.
  EXPECT_EQ(codeOf(store_->UpdateTicket(77, p, ann_)), "common.notFound");
}

}  // namespace
}  // namespace tvn::testing
