// Each write operation with its 1st, 2nd, … n-th statement failing in turn, as
// a full disk would make it: after every failure the database holds exactly
// what it held before the call, and the next call goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "store/all/store.h"
#include "unit/store/inbox/ticket_fixture.h"

namespace tvn::testing {
namespace {

// Fails each statement of a write operation in turn and compares a text dump of the whole database
// from before and after the call. The fault sits on the store's connection, reached through
// withConn: failStatement(n) arms it, faultPending() tells whether it is still unused and disarms
// it. An operation that ends with the fault unused has fewer than n statements, and that ends its
// loop. The order is fixed: prepare, dump, arm, call, disarm, and only then dump again, because
// the dump runs statements of its own.
class StatementFaults : public TicketStore {
 protected:
  // Every row of every table, sorted, as text.
  std::string contents() {
    auto dump = store_->withConn([](store::Conn& c) -> Result<std::string> {
      std::vector<std::string> tables;
      {
        // The names are collected in a block of their own, so this query is finished before the
        // tables are read.
        auto rows =
            TRY(c.query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
        while (TRY(rows.next())) tables.push_back(rows.text(0));
      }
      std::string out;
      for (const std::string& t : tables) {
        std::vector<std::string> lines;
        auto rows = TRY(c.query("SELECT * FROM \"" + t + "\""));
        while (TRY(rows.next())) {
          std::string line;
          // The separator keeps column borders visible: "ab", "c" and "a", "bc" would otherwise
          // give the same line.
          for (int i = 0; i < rows.columns(); ++i) line += rows.blob(i) + "\x1f";
          lines.push_back(std::move(line));
        }
        // SELECT without ORDER BY promises no order, so unsorted lines could differ for equal
        // contents.
        std::sort(lines.begin(), lines.end());
        out += t + ":\n";
        for (const std::string& l : lines) out += l + "\n";
      }
      return out;
    });
    EXPECT_TRUE(dump.has_value()) << dump.error().text();
    return dump.value_or("");
  }

  void failStatement(std::uint64_t n) {
    ASSERT_TRUE(store_->withConn([n](store::Conn& c) -> Result<void> {
      c.failStatement(n);
      return {};
    }));
  }

  // True means the call ended before its n-th statement. Setting 0 disarms the fault, so a later
  // dump cannot run into it.
  bool faultPending() {
    auto pending = store_->withConn([](store::Conn& c) -> Result<bool> {
      const bool was = c.faultPending();
      c.failStatement(0);
      return was;
    });
    return pending.value_or(false);
  }

  struct Op {
    std::string name;
    std::function<void()> prepare;      // runs before the fault is set
    std::function<std::string()> call;  // "" on success, else the error
  };

  // Fails the op's statements one at a time until it runs without reaching
  // the fault; returns how many statements it took.
  int failEachStatement(const Op& op) {
    // With three statements, n = 1, 2 and 3 fail, n = 4 stays pending and the result is 3. The
    // bound stops an operation that never gets through.
    for (std::uint64_t n = 1; n < 200; ++n) {
      // Runs before the dump, so the rows it adds belong to the expected state.
      if (op.prepare) op.prepare();
      const std::string before = contents();
      failStatement(n);
      const std::string err = op.call();
      if (faultPending()) {
        EXPECT_EQ(err, "") << op.name << ": without a fault";
        return static_cast<int>(n - 1);
      }
      // A call may succeed although a statement failed. Its changes are then wanted, and the
      // comparison is skipped.
      if (!err.empty()) {
        EXPECT_EQ(contents(), before) << op.name << ": statement " << n << " failed";
      }
      // The call above may have used up the prepared rows, so they are put back before the retry.
      if (op.prepare) op.prepare();
      EXPECT_EQ(op.call(), "") << op.name << ": the call after statement " << n << " failed";
    }
    ADD_FAILURE() << op.name << ": never ran to its end";
    return 0;
  }

  template <class T>
  static std::string errorOf(const Result<T>& r) {
    return r ? "" : r.error().text();
  }
};

TEST_F(StatementFaults, NoWriteIsLeftHalfDone) {
  report('a', 1);
  const std::int64_t board = ticket(1, "moved");
  ticket(1, "other");
  ticket(1, "third", "in_progress");
  // The counters outlive each call, so a retry also writes something new.
  int reportNo = 0;
  int fingerprint = 0;
  int move = 0;
  const char* columns[] = {"in_progress", "open", "done"};

  const std::vector<Op> ops = {
      {"report intake", nullptr,
       [&] {
         Report r;
         r.project_id = 1;
         r.kind = "bug";
         r.name = "Ada";
         r.comment = "broken " + std::to_string(++reportNo);
         r.context.text = R"({"console":[],"errors":[],"network":[],"steps":[]})";
         return errorOf(store_->CreateReport(r));
       }},
      {"ticket move", nullptr,
       [&] {
         // The first call moves to "open" with 1, the second to "done" with 0, the third to
         // "in_progress" with 1.
         ++move;
         return errorOf(store_->MoveTicket(board, columns[move % 3], move % 2, ann_));
       }},
      {"report deletion",
       [&] {
         // After a failed deletion the rows are still there, hence OR IGNORE; after a successful
         // one they are created again.
         run(*store_,
             "INSERT OR IGNORE INTO reports (id, project_id, kind, status, name, comment, "
             "created_at) VALUES ('r_dddddddddddddddd', 1, 'bug', 'new', '', '', 5);"
             "INSERT OR IGNORE INTO mail_queue (report_id, project_id, kind, to_addr, next_at, "
             "created_at) VALUES ('r_dddddddddddddddd', 1, 'done', 'a@example.com', 1, 1);"
             "UPDATE reports SET ticket_id = " +
                 std::to_string(board) + " WHERE id = 'r_dddddddddddddddd'");
       },
       [&] {
         const std::vector<std::string> ids = {"r_dddddddddddddddd"};
         auto deleted = store_->DeleteReports(ids, "manual", "ann");
         // Deleting nothing is no error for the store, but here it would hide a missing report.
         if (deleted && deleted->size() != 1) return std::string("nothing deleted");
         return errorOf(deleted);
       }},
      {"error occurrence of a new group", nullptr,
       [&] {
         ErrorRecord r;
         r.project_id = 1;
         r.fingerprints = {"fp" + std::to_string(++fingerprint)};
         r.kind = "error";
         r.title = "TypeError: x";
         r.user_key = "u1";
         r.event.release = "1.0";
         r.event.message = "x is undefined";
         return errorOf(store_->RecordError(r));
       }},
      {"error occurrence of a known group", nullptr,
       [&] {
         ErrorRecord r;
         r.project_id = 1;
         // The fixed fingerprint leads back to the same group, while the user changes with each
         // call and the release alternates.
         r.fingerprints = {"known"};
         r.kind = "error";
         r.title = "TypeError: y";
         r.user_key = "u" + std::to_string(++fingerprint);
         r.event.release = fingerprint % 2 ? "1.0" : "1.1";
         r.event.message = "y is undefined";
         return errorOf(store_->RecordError(r));
       }},
  };
  for (const Op& op : ops) {
    const int statements = failEachStatement(op);
    // An operation that ran no statement would pass the loop without testing anything.
    EXPECT_GT(statements, 0) << op.name;
  }
}

}  // namespace
}  // namespace tvn::testing
