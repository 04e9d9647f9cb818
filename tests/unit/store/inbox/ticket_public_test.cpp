// The fields that show a ticket to testers, changed through UpdateTicket, and
// the error group linked when a ticket is created.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/store/inbox/ticket_fixture.h"

// Patches name only the members they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tvn::testing {
namespace {

// Refused and accepted patches are compared as plain strings here: patch gives the outcome and row
// gives the stored state, so a test can check that an error code and an unchanged ticket go
// together.
class TicketPublic : public TicketStore {
 protected:
  // Acts as ann_ and folds the result into one string: empty for success, otherwise the error
  // code.
  std::string patch(std::int64_t id, TicketPatch p) {
    auto t = store_->UpdateTicket(id, p, ann_);
    return t ? "" : t.error().code;
  }
  // updated_at is part of the joined text, so a refused patch that merely touched the timestamp
  // would also show up as a difference.
  std::string row(std::int64_t id) {
    return scalar(*store_,
                  "SELECT public || '|' || public_title || '|' || public_description || '|' || "
                  "public_paths || '|' || updated_at FROM tickets WHERE id = " +
                      std::to_string(id));
  }
};

TEST_F(TicketPublic, ChecksTitleDescriptionAndPatterns) {
  const std::int64_t id = ticket(1, "Checkout");
  // 199 ASCII letters plus "é" make 200 code points but 201 bytes, so a limit counted in bytes
  // would wrongly refuse this title. One more "x" gives 201 code points.
  const std::string cut200 = std::string(199, 't') + "é";
  struct Case {
    std::string name;
    TicketPatch p;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"published without a title", {.Public = true}, "ticket.publicTitleRequired"},
      {"published with a blank title",
       {.Public = true, .PublicTitle = "   "},
       "ticket.publicTitleRequired"},
      {"title of 201 code points", {.PublicTitle = cut200 + "x"}, "ticket.publicTitleRequired"},
      {"description of 2001 code points",
       {.PublicDescription = std::string(2001, 'd')},
       "ticket.publicDescriptionTooLong"},
      {"pattern with a space inside",
       {.PublicPaths = std::vector<std::string>{"/a b"}},
       "ticket.publicPathsInvalid"},
  };
  const std::string before = row(id);
  // The cases share one ticket. That works because a refused patch leaves it unpublished and
  // without a title, so the next case starts from the same state.
  for (const Case& c : cases) {
    EXPECT_EQ(patch(id, c.p), c.code) << c.name;
    EXPECT_EQ(row(id), before) << c.name << " changed nothing";
  }

  // Moves the clock away from the creation time, so the timestamp in the row below proves that the
  // accepted patch stamped the ticket.
  now_ += 10;
  // Limits apply after trimming: the blanks around 200 code points and around 2000 letters do not
  // count. The four patterns shrink to the single "/a", since blanks are cut, duplicates merge,
  // the blank entry drops out and "a" leaves no entry of its own.
  ASSERT_EQ(patch(id, {.Public = true,
                       .PublicTitle = "  " + cut200 + "  ",
                       .PublicDescription = " " + std::string(2000, 'd') + " ",
                       .PublicPaths = std::vector<std::string>{" /a ", "/a", "a", "  "}}),
            "");
  EXPECT_EQ(row(id),
            "1|" + cut200 + "|" + std::string(2000, 'd') + "|[\"/a\"]|" + std::to_string(now_));
  // Clearing the title while the ticket stays public is refused.
  EXPECT_EQ(patch(id, {.PublicTitle = ""}), "ticket.publicTitleRequired");
  // Unpublished, the title may be empty; the patterns [] cover every page.
  ASSERT_EQ(
      patch(id, {.Public = false, .PublicTitle = "", .PublicPaths = std::vector<std::string>{}}),
      "");
  // The last patch did not name the description, so its 2000 letters survive unpublishing.
  EXPECT_EQ(row(id), "0||" + std::string(2000, 'd') + "|[]|" + std::to_string(now_));
}

TEST_F(TicketPublic, HistoryOnlyWhenTheFlagChanges) {
  const std::int64_t id = ticket(1, "Checkout");
  ASSERT_EQ(patch(id, {.Public = true, .PublicTitle = "Paying fails"}), "");
  ASSERT_EQ(patch(id, {.PublicPaths = std::vector<std::string>{"/pay/*"}}), "");
  ASSERT_EQ(patch(id, {.Public = true, .PublicDescription = "We are on it"}), "");
  ASSERT_EQ(patch(id, {.Public = false}), "");
  // Four patches give two entries. The second changes just the patterns and the third repeats
  // Public = true, so neither is logged. The old value stays empty in both entries, also when
  // switching off.
  EXPECT_EQ(history(id), "created, public >on, public >off");
}

TEST_F(TicketPublic, FailureRollsBackTheWholeChange) {
  const std::int64_t id = ticket(1, "Checkout");
  // Title and priority are valid on their own; the missing public title fails the patch, and the
  // checks below show that the other two were not kept.
  EXPECT_EQ(patch(id, {.Title = "Renamed", .Priority = "high", .Public = true}),
            "ticket.publicTitleRequired");
  auto t = store_->GetTicket(id);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, "Checkout");
  EXPECT_EQ(t->priority, "normal");
  EXPECT_EQ(history(id), "created");
  // The public step comes before the column step, so the move never runs.
  EXPECT_EQ(patch(id, {.Column = "test", .Public = true}), "ticket.publicTitleRequired");
  EXPECT_EQ(col(id), "open:0");
}

// Provides error group 5 in project 1 and group 6 in project 2, so a link can be tried within a
// project and across projects.
class TicketGroupLink : public TicketStore {
 protected:
  void SetUp() override {
    // The base setup has to come first, because the insert below already uses store_.
    TicketStore::SetUp();
    run(*store_,
        "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, first_seen, "
        "last_seen, created_at, updated_at) VALUES (5, 1, 'f5', 'error', 'TypeError', 1, 1, 1, "
        "1), (6, 2, 'f6', 'error', 'RangeError', 1, 1, 1, 1)");
  }
  // The actor has user id 0 and just a name, the form used for a token instead of a user.
  Result<Ticket> create(std::int64_t project, std::int64_t group) {
    TicketInput in;
    in.ProjectID = project;
    in.Title = "From the group";
    return store_->CreateTicket(in, {}, Actor{0, "Token: ci"}, group);
  }
  std::string tickets() { return scalar(*store_, "SELECT COUNT(*) FROM tickets"); }
};

TEST_F(TicketGroupLink, LinksInTheCreatingTransaction) {
  auto t = create(1, 5);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(scalar(*store_, "SELECT ticket_id FROM error_groups WHERE id = 5"),
            std::to_string(t->id));
  // from_value is empty because the group had no ticket before. User id 0 is stored as NULL;
  // without COALESCE that NULL would turn the whole joined text into NULL.
  EXPECT_EQ(scalar(*store_,
                   "SELECT kind || '|' || author || '|' || from_value || '|' || to_value || '|' "
                   "|| COALESCE(user_id, 'null') FROM error_group_history WHERE group_id = 5"),
            "ticket|Token: ci||" + std::to_string(t->id) + "|null");

  // A group of another project or no group at all: no ticket is left behind.
  struct Case {
    std::int64_t group;
    std::string code;
  } cases[] = {{6, "ticket.projectMismatch"}, {99, "common.notFound"}};
  for (const Case& c : cases) {
    auto failed = create(1, c.group);
    ASSERT_FALSE(failed) << c.group;
    EXPECT_EQ(failed.error().code, c.code);
    EXPECT_EQ(tickets(), "1") << c.group;
  }
  // The one event belongs to the first ticket: the refused creations left no event behind, and
  // linking the group added none to the ticket's own history.
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM ticket_events"), "1");
}

}  // namespace
}  // namespace tvn::testing
