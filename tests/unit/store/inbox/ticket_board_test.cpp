/*
 * Checks what the store hands back when tickets are listed, read singly and counted. A fixture
 * writes a small board with plain SQL, so columns, positions and links hold exactly the values the
 * tests rely on, and the tests read it back through ListTickets, GetTicket or TicketCounts. Filter
 * results are compared as strings of ids, which checks membership and order in one step. Two tests
 * rewrite rows first: one stores path lists, the other fills the board past the row cap.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/codes.h"
#include "unit/store/inbox/ticket_fixture.h"

namespace tvn::testing {
namespace {

// Tickets 1..6 over two projects with assignees, priorities, deadlines,
// linked reports in releases and one error group seen in a release.
class TicketBoard : public TicketStore {
 protected:
  void SetUp() override {
    // The base set-up creates the accounts whose ids go into the SQL below, so it has to run
    // first.
    TicketStore::SetUp();
    // Ticket 2 takes its deadline from the store's own day, so it is due today whatever date the
    // test clock shows.
    const std::string today = store_->today();
    const std::string a = std::to_string(ann_.userID), b = std::to_string(bob_.userID);
    // In open, ticket 3 sits at position 1 and ticket 1 at position 3, so board order differs from
    // number order. The column later is not one of the usual four; the list puts its ticket last.
    run(*store_,
        "INSERT INTO tickets (id, project_id, title, description, col, position, priority, "
        "assignee_id, deadline, public, created_at, updated_at) VALUES "
        "(1, 1, 'Größe falsch', '', 'open', 3, 'high', " +
            a +
            ", '2000-01-01', 0, 1, 1),"
            "(2, 1, 'Cart 50% off', 'the_basket', 'test', 0, 'normal', NULL, '" +
            today +
            "', 1, 1, 1),"
            "(3, 2, 'Login', 'fails at 50 percent', 'open', 1, 'low', " +
            b +
            ", '', 0, 1, 1),"
            "(4, 2, 'Done thing', '', 'done', 0, 'normal', " +
            a +
            ", '2000-01-01', 0, 1, 1),"
            "(5, 1, 'Weird column', '', 'later', 0, 'normal', NULL, '', 0, 1, 1),"
            "(12, 1, 'Twelve', 'see #3', 'in_progress', 0, 'critical', " +
            a + ", '2999-01-01', 0, 1, 1)");
    // Report a has a release and no screenshot, b the reverse, so ticket 2 matches both release
    // 1.0 and the filter for a missing release.
    report('a', 1, "1.0", "", 10);
    report('b', 1, "", "shot.png", 20);
    report('c', 2, "2.0", "shot.png", 5);
    // Ticket 12 gets its release only through an error group, tickets 2 and 3 only through
    // reports, so the two ways to match a release are tested apart.
    run(*store_,
        "UPDATE reports SET ticket_id = 2 WHERE id IN ('" + rid('a') + "', '" + rid('b') +
            "');"
            "UPDATE reports SET ticket_id = 3 WHERE id = '" +
            rid('c') +
            "';"
            "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, first_seen, "
            "last_seen, ticket_id, created_at, updated_at) VALUES (1, 1, 'f', 'error', 'E', 1, 1, "
            "12, 1, 1);"
            "INSERT INTO error_group_releases (group_id, release, count, first_seen, last_seen) "
            "VALUES (1, '3.0', 1, 1, 1)");
  }

  // The ids of the listed tickets, space separated, in list order.
  std::string ids(const TicketFilter& f) {
    // A failed list is reported here and then read as empty, so the caller's comparison still runs
    // without touching a missing value.
    auto list = store_->ListTickets(f);
    EXPECT_TRUE(list.has_value());
    std::string out;
    for (const Ticket& t : list.value_or(std::vector<Ticket>{}))
      out += (out.empty() ? "" : " ") + std::to_string(t.id);
    return out;
  }
};

TEST_F(TicketBoard, Filters) {
  struct Case {
    std::string name;
    TicketFilter f;
    std::string want;
  };
  // Starts from a default filter, which restricts nothing, so a case names only the fields it is
  // about.
  auto with = [](auto set) {
    TicketFilter f;
    set(f);
    return f;
  };
  const std::int64_t ann = ann_.userID;
  // Assignee -1 asks for tickets without an assignee. Release ~ asks for a linked report with an
  // empty release: ticket 2 matches through report b, while ticket 1, with no reports, stays out.
  // In a query % and _ are plain characters, so 50% must not find "50 percent" in ticket 3. A bare
  // 3 finds ticket 3 by number and ticket 12 by its text "see #3".
  const std::vector<Case> cases = {
      {"all, board order", {}, "3 1 12 2 4 5"},
      {"project", with([](TicketFilter& f) { f.ProjectID = 2; }), "3 4"},
      {"assignee", with([&](TicketFilter& f) { f.Assignee = ann; }), "1 12 4"},
      {"unassigned", with([](TicketFilter& f) { f.Assignee = -1; }), "2 5"},
      {"priority", with([](TicketFilter& f) { f.Priority = "normal"; }), "2 4 5"},
      {"column", with([](TicketFilter& f) { f.Column = "open"; }), "3 1"},
      {"public", with([](TicketFilter& f) { f.Public = true; }), "2"},
      // Today's deadline is not overdue; done tickets never are.
      {"overdue", with([](TicketFilter& f) { f.Overdue = true; }), "1"},
      {"release via report", with([](TicketFilter& f) { f.Release = "1.0"; }), "2"},
      {"release via error group", with([](TicketFilter& f) { f.Release = "3.0"; }), "12"},
      {"without release", with([](TicketFilter& f) { f.Release = "~"; }), "2"},
      {"query folded", with([](TicketFilter& f) { f.Query = "GRÖẞE FALSCH"; }), "1"},
      {"query percent literal", with([](TicketFilter& f) { f.Query = "50%"; }), "2"},
      {"query underscore literal", with([](TicketFilter& f) { f.Query = "e_b"; }), "2"},
      {"query number with #", with([](TicketFilter& f) { f.Query = " #12 "; }), "12"},
      {"query number plain", with([](TicketFilter& f) { f.Query = "3"; }), "3 12"},
      {"blank query", with([](TicketFilter& f) { f.Query = "  "; }), "3 1 12 2 4 5"},
      {"combined", with([&](TicketFilter& f) {
         // Conditions narrow each other: project 1 leaves 1, 2, 5 and 12, ann leaves 1 and 12, and
         // the column leaves 12.
         f.ProjectID = 1;
         f.Assignee = ann;
         f.Column = "in_progress";
       }),
       "12"},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.f), c.want) << c.name;
}

TEST_F(TicketBoard, RowsAndOneTicket) {
  auto list = store_->ListTickets({});
  ASSERT_TRUE(list.has_value());
  const Ticket& first = (*list)[0];  // ticket 3
  EXPECT_EQ(first.project_name, "Blog");
  EXPECT_EQ(first.assignee_name, "bob");
  // List rows leave reports and affected unset. GetTicket fills both, with an empty list when
  // there is nothing to show.
  EXPECT_FALSE(first.reports.has_value());
  EXPECT_FALSE(first.affected.has_value());
  EXPECT_TRUE(first.public_paths.empty());
  EXPECT_TRUE((*list)[1].overdue);
  EXPECT_FALSE((*list)[3].overdue);  // ticket 2, due today

  // Stored paths that are not a list of texts read as none.
  run(*store_, "UPDATE tickets SET public_paths = '[\"/a\", 3]' WHERE id = 2");
  auto t = store_->GetTicket(2);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->public_paths.empty());
  EXPECT_EQ(t->report_count, 2);
  // Of the two linked reports only b has a screenshot, so it is the preview.
  EXPECT_EQ(t->preview_report_id, rid('b'));
  ASSERT_TRUE(t->reports.has_value());
  ASSERT_EQ(t->reports->size(), 2u);
  EXPECT_EQ((*t->reports)[0].id, rid('b'));  // newest first
  EXPECT_EQ((*t->reports)[0].ticket_title, "Cart 50% off");
  ASSERT_TRUE(t->affected.has_value());
  EXPECT_TRUE(t->affected->empty());

  run(*store_, "UPDATE tickets SET public_paths = '[\"/a\", \"/b/*\"]' WHERE id = 2");
  EXPECT_EQ(store_->GetTicket(2)->public_paths, (std::vector<std::string>{"/a", "/b/*"}));

  auto missing = store_->GetTicket(77);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(apierr::Is(missing.error(), errs::notFound));
}

// The 2000-row cap falls inside a later column: the rows before it come in
// board order, and the other columns (mostly "done") by position, then number.
TEST_F(TicketBoard, CapAcrossColumns) {
  // This makes 2001 tickets, one over the cap: 1990 in open with ids 101 to 2090, and 11 spread
  // over the other columns.
  run(*store_,
      "DELETE FROM tickets;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1990) "
      "INSERT INTO tickets (id, project_id, title, col, position, created_at, updated_at) "
      "SELECT 100 + i, 1, 't', 'open', i, 1, 1 FROM n;"
      "INSERT INTO tickets (id, project_id, title, col, position, created_at, updated_at) VALUES "
      "(1, 1, 't', 'test', 0, 1, 1), (2, 1, 't', 'in_progress', 0, 1, 1), "
      "(3, 1, 't', 'done', 9, 1, 1), (4, 1, 't', 'later', 2, 1, 1), "
      "(5, 1, 't', 'done', 2, 1, 1), (6, 1, 't', 'done', 0, 1, 1), "
      "(7, 1, 't', 'done', 5, 1, 1), (8, 1, 't', 'done', 5, 1, 1), "
      "(9, 1, 't', 'done', 6, 1, 1), (10, 1, 't', 'done', 7, 1, 1), "
      "(11, 2, 't', 'done', 1, 1, 1)");
  const std::vector<Ticket> all = store_->ListTickets({}).value_or(std::vector<Ticket>{});
  ASSERT_EQ(all.size(), 2000u);
  EXPECT_EQ(all[0].id, 101);
  EXPECT_EQ(all[1989].id, 2090);
  std::string tail;
  for (std::size_t i = 1990; i < all.size(); ++i) tail += std::to_string(all[i].id) + " ";
  // Ticket 2 (in_progress) and 1 (test) follow in board order. The rest mix done and later by
  // position: 4 and 5 both sit at 2, so the lower number goes first. Ticket 3, at position 9, is
  // the row cut off.
  EXPECT_EQ(tail, "2 1 6 11 4 5 7 8 9 10 ");

  TicketFilter one;
  one.ProjectID = 1;
  one.Query = "t";
  const std::vector<Ticket> mine = store_->ListTickets(one).value_or(std::vector<Ticket>{});
  ASSERT_EQ(mine.size(), 2000u);
  EXPECT_EQ(mine.back().id, 3);  // without 11, of project 2, ticket 3 fits
}

TEST_F(TicketBoard, Counts) {
  auto ann = store_->TicketCounts(ann_.userID);
  ASSERT_TRUE(ann.has_value());
  EXPECT_EQ(ann->mine, 2);  // 1 and 12; 4 is done
  EXPECT_EQ(ann->overdue, 1);
  // An unknown user gets zeros, not an error, although ticket 1 is overdue for ann: both counts
  // belong to the user asked about.
  auto nobody = store_->TicketCounts(999);
  ASSERT_TRUE(nobody.has_value());
  EXPECT_EQ(nobody->mine, 0);
  EXPECT_EQ(nobody->overdue, 0);
}

}  // namespace
}  // namespace tvn::testing
