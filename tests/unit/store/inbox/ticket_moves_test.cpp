/*
 * Checks how tickets move between columns and how reports are linked to them. Expected positions
 * come from hand-written tables and from Board, a simple in-memory model that gets the same moves
 * as the store and is compared with it as text. One test runs moves from several threads against a
 * busy connection, then replays them on the model in the order the history shows they were
 * written. The remaining tests follow the side effects of moving, linking, unlinking and deleting:
 * history entries, time stamps and the tester status of linked reports.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "store/codes.h"
#include "store/inbox/codes.h"
#include "unit/store/inbox/ticket_fixture.h"

namespace tvn::testing {
namespace {

class TicketMoves : public TicketStore {};

// Column and position of every ticket after a series of moves, starting from
// open: 1(P1) 2(P2) 3(P1), test: 4(P2) 5(P1).
TEST_F(TicketMoves, PositionsAfterMoves) {
  struct Move {
    std::int64_t id;
    std::string column;
    // Place in the target column, counted from 0 with the moved ticket itself left out.
    std::int64_t index;
  };
  struct Case {
    std::string name;
    std::vector<Move> moves;
    std::vector<std::string> want;  // tickets 1..5
    std::string setup = "";         // run before the moves
  };
  // The index is applied after the moved ticket is taken out. For "across projects index 1", test
  // holds 4 and 5, so 2 goes between them and the column reads 4, 2, 5 as 0, 1, 2, while open
  // keeps 1 at 0 and 3 at 2. For "ties within own column", the others in open are 1 and 2 in
  // number order, so 3 at index 1 gives 1, 3, 2.
  const std::vector<Case> cases = {
      {"to top of own column",
       {{3, "open", 0}},
       {"open:1", "open:2", "open:0", "test:0", "test:1"}},
      {"within column to middle",
       {{1, "open", 1}},
       {"open:1", "open:0", "open:2", "test:0", "test:1"}},
      {"index past the end goes to bottom",
       {{1, "open", 99}},
       {"open:2", "open:0", "open:1", "test:0", "test:1"}},
      {"negative index goes to bottom",
       {{4, "test", -5}},
       {"open:0", "open:1", "open:2", "test:1", "test:0"}},
      // The index counts the tickets of both projects in the column.
      {"across projects index 1",
       {{2, "test", 1}},
       {"open:0", "test:1", "open:2", "test:0", "test:2"}},
      // The column left behind keeps its gap.
      {"gap kept in old column",
       {{2, "done", 0}},
       {"open:0", "done:0", "open:2", "test:0", "test:1"}},
      {"back and forth",
       {{1, "in_progress", -1}, {3, "in_progress", 0}, {1, "open", 0}},
       {"open:0", "open:1", "in_progress:0", "test:0", "test:1"}},
      // A column with gaps and equal positions is renumbered by position, then number.
      {"gaps and ties renumbered",
       {{1, "test", 1}},
       {"test:1", "open:1", "open:2", "test:0", "test:2"},
       "UPDATE tickets SET position = 7 WHERE col = 'test'"},
      {"ties within own column",
       {{3, "open", 1}},
       {"open:0", "open:2", "open:1", "test:0", "test:1"},
       "UPDATE tickets SET position = 4 WHERE col = 'open'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each rebuilds the board from nothing.
    run(*store_, "DELETE FROM tickets");
    run(*store_,
        "INSERT INTO tickets (id, project_id, title, col, position, created_at, updated_at) VALUES "
        "(1, 1, 'a', 'open', 0, 1, 1), (2, 2, 'b', 'open', 1, 1, 1), (3, 1, 'c', 'open', 2, 1, 1), "
        "(4, 2, 'd', 'test', 0, 1, 1), (5, 1, 'e', 'test', 1, 1, 1)");
    // Has to come after the insert, since it bends the positions just written into ties.
    if (!c.setup.empty()) run(*store_, c.setup);
    for (const Move& m : c.moves) {
      auto t = store_->MoveTicket(m.id, m.column, m.index, ann_);
      ASSERT_TRUE(t.has_value()) << t.error().text();
      EXPECT_EQ(t->column, m.column);
    }
    for (std::int64_t id = 1; id <= 5; ++id) EXPECT_EQ(col(id), c.want[id - 1]) << "ticket " << id;
  }
}

// The board as the plain algorithm leaves it: the other tickets of the target
// column by position then number, the moved one inserted at the index (the
// bottom when out of range), all numbered 0, 1, 2, ... in that order.
struct Board {
  struct Place {
    std::string column;
    std::int64_t position;
  };
  // Keyed by ticket id, so text() runs through the tickets in id order, the order storedBoard asks
  // for too.
  std::map<std::int64_t, Place> tickets;

  // The ticket must already be on the board. The column it leaves is not renumbered, so a gap
  // stays there.
  void move(std::int64_t id, const std::string& column, std::int64_t index) {
    std::vector<std::int64_t> list;
    for (const auto& [other, p] : tickets)
      if (other != id && p.column == column) list.push_back(other);
    // The number breaks ties, so equal positions still give one fixed order: with 2 and 3 both at
    // 3, ticket 2 comes first.
    std::sort(list.begin(), list.end(), [&](std::int64_t a, std::int64_t b) {
      return std::tie(tickets[a].position, a) < std::tie(tickets[b].position, b);
    });
    const auto n = static_cast<std::int64_t>(list.size());
    // An index equal to n is valid and already means the bottom, so only larger or negative ones
    // are changed.
    if (index < 0 || index > n) index = n;
    list.insert(list.begin() + index, id);
    tickets[id].column = column;
    // Numbers the whole column, not only the tickets after the moved one, which closes old gaps
    // and ties.
    for (std::size_t i = 0; i < list.size(); ++i)
      tickets[list[i]].position = static_cast<std::int64_t>(i);
  }

  // Gives, for example, "1:open:0 2:open:3". The format must stay the same as in storedBoard,
  // since the two are compared as strings.
  std::string text() const {
    std::string out;
    for (const auto& [id, p] : tickets)
      out += fmt::format("{}{}:{}:{}", out.empty() ? "" : " ", id, p.column, p.position);
    return out;
  }
};

// Replaces all tickets with those of the board. Odd ids go to project 2 and even ids to project 1,
// so columns mix both projects and a move that counted only its own project would show up.
void loadBoard(Store& store, const Board& b) {
  std::string sql = "DELETE FROM tickets;";
  for (const auto& [id, p] : b.tickets)
    sql += fmt::format(
        "INSERT INTO tickets (id, project_id, title, col, position, created_at, updated_at) "
        "VALUES ({}, {}, 't', '{}', {}, 1, 1);",
        id, 1 + id % 2, p.column, p.position);
  run(store, sql);
}

std::string storedBoard(Store& store) {
  return scalar(store,
                "SELECT group_concat(id || ':' || col || ':' || position, ' ') "
                "FROM (SELECT * FROM tickets ORDER BY id)");
}

// Moves on columns with gaps, ties and tickets of both projects leave every
// ticket exactly where the plain algorithm puts it: a table of chosen moves,
// then a long seeded walk that keeps putting gaps and ties back in.
TEST_F(TicketMoves, PlacementMatchesPlainRenumbering) {
  // open: 1@0 2@3 3@3 4@4 5@9, test: 6@2 7@2 8@2 9@5, done: 10@0 11@1 12@2
  const Board start{{{1, {"open", 0}},
                     {2, {"open", 3}},
                     {3, {"open", 3}},
                     {4, {"open", 4}},
                     {5, {"open", 9}},
                     {6, {"test", 2}},
                     {7, {"test", 2}},
                     {8, {"test", 2}},
                     {9, {"test", 5}},
                     {10, {"done", 0}},
                     {11, {"done", 1}},
                     {12, {"done", 2}}}};
  auto load = [&](const Board& b) { loadBoard(*store_, b); };
  auto stored = [&] { return storedBoard(*store_); };
  // Plays a move on the model first and then on the store, and compares both the position in the
  // answer and the whole board. The full comparison also catches a wrong change to some other
  // ticket.
  auto move = [&](Board& b, std::int64_t id, const std::string& column, std::int64_t index) {
    b.move(id, column, index);
    auto t = store_->MoveTicket(id, column, index, ann_);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    EXPECT_EQ(t->position, b.tickets[id].position);
    EXPECT_EQ(stored(), b.text());
  };

  struct Case {
    std::string name;
    std::int64_t id;
    std::string column;
    std::int64_t index;
  };
  // Between the ties: the others in open are 1, 2, 3, 4, 5, so 10 at index 2 gives 1, 2, 10, 3, 4,
  // 5 numbered 0 to 5. Tickets 3 and 4 keep their old positions while 2 drops from 3 to 1 and 5
  // from 9 to 5. A move to its own place still renumbers: ticket 1 stays at 0 in open, but 2, 3,
  // 4, 5 become 1, 2, 3, 4.
  const std::vector<Case> cases = {
      {"into a gap-and-tie column at the top", 10, "open", 0},
      {"into a gap-and-tie column between the ties", 10, "open", 2},
      {"into a gap-and-tie column at the bottom", 10, "open", -1},
      {"into a column of ties", 1, "test", 1},
      {"into a column of ties past the end", 1, "test", 40},
      {"within a column of ties, to the top", 8, "test", 0},
      {"within a column of ties, downwards", 6, "test", 2},
      {"within a gappy column, upwards", 5, "open", 1},
      {"within a gappy column, downwards", 1, "open", 3},
      {"within a gappy column, to its own place", 1, "open", 0},
      {"within a tight column, to the top", 12, "done", 0},
      {"within a tight column, downwards", 10, "done", 1},
      {"within a tight column, to its own place", 11, "done", 1},
      {"into a tight column in the middle", 4, "done", 1},
      {"into an empty column", 4, "in_progress", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so that no case sees the moves of another.
    Board b = start;
    load(b);
    move(b, c.id, c.column, c.index);
  }

  // Unlike the table, the walk is never reset: each step starts from the board the last one left.
  Board b = start;
  load(b);
  // A fixed seed makes the walk the same on every run, so a failing step can be repeated.
  std::mt19937 rng(20);
  const char* columns[] = {"open", "in_progress", "test", "done"};
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(fmt::format("step {}", step));
    // Moves keep tidying the columns they touch, so without this the walk would soon test mostly
    // tight columns.
    if (step % 7 == 0) {
      // Knock a ticket to a small position: new ties and gaps.
      const std::int64_t id = 1 + rng() % 12;
      const std::int64_t position = rng() % 6;
      // The model and the store must get the same change, or the next comparison fails for no
      // fault of the move.
      b.tickets[id].position = position;
      run(*store_, fmt::format("UPDATE tickets SET position = {} WHERE id = {}", position, id));
    }
    const std::int64_t id = 1 + rng() % 12;
    const std::string column = columns[rng() % 4];
    // Gives -2 to 13. With 12 tickets a column holds at most 11 others, so both ends of the range
    // are out of bounds. The cast comes before the subtraction because the generator's values are
    // unsigned and 0 - 2 would wrap.
    const std::int64_t index = static_cast<std::int64_t>(rng() % 16) - 2;
    ASSERT_NO_FATAL_FAILURE(move(b, id, column, index));
    // Failed position or board checks are not fatal, so this stops the walk at the first bad step
    // instead of repeating the failure for the steps after it.
    if (::testing::Test::HasFailure()) break;
  }
}

// Moves that arrive while the connection is busy are written together. Each
// ends where the same moves one at a time, in the order they were written,
// put it, and answers with its place at that point. A move that fails after
// renumbering its column (its author's account is gone, so its history entry
// is refused) is undone alone, in a batch as well as by itself.
TEST_F(TicketMoves, MovesArrivingTogether) {
  // open: 1 2 3, test: 4 5, done: 6@0 7@3
  const Board start{{{1, {"open", 0}},
                     {2, {"open", 1}},
                     {3, {"open", 2}},
                     {4, {"test", 0}},
                     {5, {"test", 1}},
                     {6, {"done", 0}},
                     {7, {"done", 3}}}};
  const Actor gone{9999, "gone"};
  struct Move {
    std::int64_t id;
    std::string column;
    std::int64_t index;
    bool fails = false;
  };
  struct Case {
    std::string name;
    std::vector<Move> moves;
  };
  // In a case each ticket moves once and changes its column, because the replay finds a move by
  // its ticket id and a move within a column leaves no history entry. In listed order, the second
  // case puts 1 on top of test, then 2 below it, 6 at the bottom and 3 on top: 3, 1, 2, 4, 5, 6.
  // Ticket 1 must then answer 0, its place when it was written, though it ends at 1.
  const std::vector<Case> cases = {
      {"one that fails, alone", {{1, "test", 0, true}}},
      {"several into one column",
       {{1, "test", 0}, {2, "test", 1}, {6, "test", -1}, {3, "test", 0}}},
      {"across columns, one failing in the middle",
       {{1, "test", 0}, {4, "open", 0, true}, {5, "done", 1}, {7, "open", 1}, {2, "done", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadBoard(*store_, start);
    // Entries of an earlier case would otherwise be replayed as moves of this one.
    run(*store_, "DELETE FROM ticket_events");
    // Sized before the threads start, so each thread writes only its own slot and the vector never
    // grows under them.
    std::vector<std::optional<Result<Ticket>>> got(c.moves.size());
    std::vector<std::thread> threads;
    {
      // The connection stays busy while the moves queue up behind the first.
      auto busy = store_->begin();
      ASSERT_TRUE(busy.has_value());
      for (std::size_t i = 0; i < c.moves.size(); ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the join below.
        threads.emplace_back([&, i] {
          const Move& m = c.moves[i];
          got[i] = store_->MoveTicket(m.id, m.column, m.index, m.fails ? gone : ann_);
        });
        // Makes arrival in listed order likely but does not guarantee it, which is why the order
        // is read back from the history later.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Joined only after the block has let go of the connection, since the moves wait for it. The
    // results may be read from here on.
    for (std::thread& t : threads) t.join();

    // The order the moves were written in, from their history entries.
    const std::string order =
        scalar(*store_,
               "SELECT COALESCE(group_concat(ticket_id, ' '), '') FROM (SELECT ticket_id FROM "
               "ticket_events WHERE kind = 'column' ORDER BY id)");
    Board want = start;
    std::size_t replayed = 0;
    // Reads the space-separated ids one by one. After the last id the start lies past the end and
    // the loop stops; with no entries at all, as when the only move fails, it never runs.
    for (std::size_t from = 0; from < order.size();) {
      std::size_t end = order.find(' ', from);
      if (end == std::string::npos) end = order.size();
      const std::int64_t id = std::stoll(order.substr(from, end - from));
      from = end + 1;
      const auto i = static_cast<std::size_t>(
          std::find_if(c.moves.begin(), c.moves.end(), [&](const Move& m) { return m.id == id; }) -
          c.moves.begin());
      // An id that belongs to no move of the case ends up at size() and fails here, before it is
      // used as an index.
      ASSERT_LT(i, c.moves.size()) << "ticket " << id;
      want.move(id, c.moves[i].column, c.moves[i].index);
      ASSERT_TRUE(got[i] && got[i]->has_value()) << "ticket " << id;
      // Compared right after this move is replayed, because later moves may shift the ticket
      // again.
      EXPECT_EQ((*got[i])->position, want.tickets[id].position) << "ticket " << id;
      ++replayed;
    }
    for (std::size_t i = 0; i < c.moves.size(); ++i)
      if (c.moves[i].fails) {
        ASSERT_TRUE(got[i].has_value());
        EXPECT_FALSE(got[i]->has_value()) << "ticket " << c.moves[i].id;
      }
    // A successful move without an entry, or a failed one that left its entry behind, would make
    // these counts differ.
    EXPECT_EQ(replayed,
              static_cast<std::size_t>(std::count_if(c.moves.begin(), c.moves.end(),
                                                     [](const Move& m) { return !m.fails; })));
    EXPECT_EQ(storedBoard(*store_), want.text());
  }
}

// A move within one column changes positions but counts as no change to the ticket: its stamp
// stays at the start time although the clock has moved on, and the history gets no entry.
TEST_F(TicketMoves, SameColumnWritesNothing) {
  const std::int64_t a = ticket(1, "a");
  const std::int64_t b = ticket(1, "b");
  now_ += 100;
  auto t = store_->MoveTicket(b, "open", 0, ann_);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->position, 0);
  EXPECT_EQ(col(a), "open:1");
  EXPECT_EQ(t->updated_at, 1700000000);
  EXPECT_EQ(history(b), "created");
}

TEST_F(TicketMoves, ColumnChangeStampsWritesAndSyncsTesters) {
  report('a', 1);
  report('b', 1);
  const std::int64_t id = ticket(1, "a", "", {rid('a'), rid('b')});
  now_ += 100;
  auto t = store_->MoveTicket(id, "done", -1, bob_);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->updated_at, now_);
  // The answer is the full ticket as stored.
  ASSERT_TRUE(t->reports.has_value());
  EXPECT_EQ(t->reports->size(), 2u);
  EXPECT_EQ(t->report_count, 2);
  EXPECT_TRUE(t->affected.has_value());
  // Link entries have an empty from side, so the fixture prints them as "link >" and the report
  // id.
  EXPECT_EQ(history(id),
            "created, link >" + rid('a') + ", link >" + rid('b') + ", column open>done");
  // The linked reports take their tester status from the ticket's column: done gives done, and
  // going back to test gives in_progress.
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(tester_status) FROM reports"), "done,done");
  ASSERT_TRUE(store_->MoveTicket(id, "test", -1, bob_).has_value());
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(tester_status) FROM reports"),
            "in_progress,in_progress");
  // There are two column entries by now, both by bob, so either one shows that the mover is
  // recorded, not ann who made the ticket.
  EXPECT_EQ(scalar(*store_, "SELECT author FROM ticket_events WHERE kind = 'column' LIMIT 1"),
            "bob");
}

TEST_F(TicketMoves, MoveErrors) {
  // The board is empty here, so ticket 1 does not exist either: the column is checked before the
  // ticket is looked up.
  auto bad = store_->MoveTicket(1, "later", 0, ann_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(apierr::Is(bad.error(), errs::ticketColumnInvalid));
  auto missing = store_->MoveTicket(99, "open", 0, ann_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(apierr::Is(missing.error(), errs::notFound));
}

TEST_F(TicketMoves, LinkRules) {
  report('a', 1);
  report('b', 1);
  report('c', 2);
  const std::int64_t seven = ticket(1, "seven");
  const std::int64_t nine = ticket(1, "nine");

  // A report of another project third in the list: none of the list is linked.
  const std::vector<std::string> mixed = {rid('a'), rid('b'), rid('c')};
  auto res = store_->LinkReports(seven, mixed, ann_);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(apierr::Is(res.error(), errs::ticketProjectMismatch));
  // The two valid reports ahead of the foreign one must not stay linked, and the history must not
  // mention them.
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM reports WHERE ticket_id IS NOT NULL"), "0");
  EXPECT_EQ(history(seven), "created");

  // No report has the id of z, so the known report before it is not linked either.
  const std::vector<std::string> unknown = {rid('a'), rid('z')};
  res = store_->LinkReports(seven, unknown, ann_);
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(apierr::Is(res.error(), errs::notFound));

  // The same id twice is linked once.
  const std::vector<std::string> twice = {rid('a'), rid('a')};
  ASSERT_TRUE(store_->LinkReports(seven, twice, ann_).has_value());
  EXPECT_EQ(history(seven), "created, link >" + rid('a'));
  EXPECT_EQ(scalar(*store_, "SELECT tester_status FROM reports WHERE id = '" + rid('a') + "'"),
            "in_progress");

  // Moving it over writes unlink on the old ticket and link on the new one.
  now_ += 10;
  const std::vector<std::string> one = {rid('a')};
  ASSERT_TRUE(store_->LinkReports(nine, one, ann_).has_value());
  // The unlink entry carries the report id on its from side, so the id is printed before the ">".
  EXPECT_EQ(history(seven), "created, link >" + rid('a') + ", unlink " + rid('a') + ">");
  EXPECT_EQ(history(nine), "created, link >" + rid('a'));
  EXPECT_EQ(store_->GetTicket(seven)->updated_at, 1700000000);  // the loser keeps its stamp

  // Again: no entry, but the ticket is stamped.
  now_ += 10;
  ASSERT_TRUE(store_->LinkReports(nine, one, ann_).has_value());
  EXPECT_EQ(history(nine), "created, link >" + rid('a'));
  EXPECT_EQ(store_->GetTicket(nine)->updated_at, now_);

  auto missing = store_->LinkReports(99, one, ann_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(apierr::Is(missing.error(), errs::notFound));
}

TEST_F(TicketMoves, Unlink) {
  report('a', 1);
  report('b', 1);
  const std::int64_t id = ticket(1, "t", "", {rid('a')});
  const std::int64_t other = ticket(1, "o");
  now_ += 10;
  // Report b exists but has no ticket, and below report a is linked, but to another ticket. Both
  // answer notFound, so a report can only be unlinked through the ticket that holds it.
  auto notLinked = store_->UnlinkReport(id, rid('b'), ann_);
  ASSERT_FALSE(notLinked.has_value());
  EXPECT_TRUE(apierr::Is(notLinked.error(), errs::notFound));
  auto elsewhere = store_->UnlinkReport(other, rid('a'), ann_);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_TRUE(apierr::Is(elsewhere.error(), errs::notFound));

  ASSERT_TRUE(store_->UnlinkReport(id, rid('a'), ann_).has_value());
  EXPECT_EQ(history(id), "created, link >" + rid('a') + ", unlink " + rid('a') + ">");
  EXPECT_EQ(scalar(*store_, "SELECT ticket_id FROM reports WHERE id = '" + rid('a') + "'"), "NULL");
  // Unlinking stamps the report with the current time, while the ticket keeps its old stamp, as
  // the last check shows.
  EXPECT_EQ(scalar(*store_, "SELECT updated_at FROM reports WHERE id = '" + rid('a') + "'"),
            std::to_string(now_));
  EXPECT_EQ(scalar(*store_, "SELECT tester_status FROM reports WHERE id = '" + rid('a') + "'"),
            "new");
  EXPECT_EQ(store_->GetTicket(id)->updated_at, 1700000000);
}

TEST_F(TicketMoves, Delete) {
  report('a', 1);
  const std::int64_t id = ticket(1, "t", "done", {rid('a')});
  ASSERT_TRUE(store_->AddTicketComment(id, "note", ann_).has_value());
  // The ticket was created in done, so its report took that status without any move.
  EXPECT_EQ(scalar(*store_, "SELECT tester_status FROM reports"), "done");
  ASSERT_TRUE(store_->DeleteTicket(id).has_value());
  // Deleting the ticket keeps its report, which goes back to having no ticket and the status new.
  // The ticket's comment and history entries go with it.
  EXPECT_EQ(scalar(*store_, "SELECT ticket_id FROM reports"), "NULL");
  EXPECT_EQ(scalar(*store_, "SELECT tester_status FROM reports"), "new");
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM ticket_events"), "0");
  // Removing a ticket leaves no row in deletion_log.
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM deletion_log"), "0");
  auto again = store_->DeleteTicket(id);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(apierr::Is(again.error(), errs::notFound));
}

}  // namespace
}  // namespace tvn::testing
