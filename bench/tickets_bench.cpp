// The ticket board at scale: 10,000 tickets with 100,000 linked reports over
// two projects, then the board listing, its filters, the badge counts and
// moves (alone and with three other threads moving at the same time), each as
// p50/p95 in milliseconds and as a ratio to a bare indexed read of one column
// of the board in the same run. The database lives in a temporary directory.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "latency.h"
#include "store/all/store.h"

namespace {

using namespace tvn;
using Clock = std::chrono::steady_clock;
using bench::must;
using bench::time;
using bench::Timing;

constexpr int kTickets = 10000;
constexpr int kReports = 100000;

// All 110,003 rows go into one transaction, so there is a single commit. TRY returns at the first
// failing statement, before the commit is reached.
Result<void> seed(Store& store) {
  StoreCore::Tx tx = TRY(store.begin());
  store::Conn& c = tx.conn();
  TRY(
      c.exec("INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
             "(1, 'Shop', 'k1', 0, 0), (2, 'Blog', 'k2', 0, 0)"));
  TRY(
      c.exec("INSERT INTO users (id, username, password_hash, created_at) VALUES "
             "(1, 'ann', 'x', 0)"));
  const char* cols[] = {"open", "in_progress", "test", "done"};
  const char* prio[] = {"low", "normal", "high", "urgent"};
  // Column and priority both follow i % 4, so every open ticket is low and every done one urgent,
  // and i / 4 numbers the 2,500 tickets of a column from 0. For i = 5 this gives ticket 6 in
  // project 2, in_progress, position 1, normal, without an assignee.
  for (int i = 0; i < kTickets; ++i)
    TRY(
        c.exec("INSERT INTO tickets (id, project_id, title, col, position, priority, assignee_id, "
               "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
               i + 1, 1 + i % 2, fmt::format("Checkout fails on step {}", i), cols[i % 4], i / 4,
               prio[i % 4], i % 3 == 0 ? std::optional<std::int64_t>(1) : std::nullopt,
               1700000000 + i, 1700000000 + i));
  // The reports go round the tickets ten times, and the project is computed so that it equals the
  // ticket's own. As 10,000 is a multiple of 20, all ten reports of a ticket name the same
  // release, so release 1.7 belongs to 500 tickets.
  for (int i = 0; i < kReports; ++i)
    TRY(
        c.exec("INSERT INTO reports (id, project_id, kind, name, comment, created_at, ticket_id, "
               "release) VALUES (?, ?, 'bug', 'Tester', 'It broke', ?, ?, ?)",
               fmt::format("r_{:016d}", i), 1 + (i % kTickets) % 2, 1700000000 + i,
               1 + i % kTickets, fmt::format("1.{}", i % 20)));
  return tx.commit();
}

// The ratio compares medians only; p95 is printed but not set against the reference.
void print(const char* label, Timing t, double ref) {
  std::printf("%-36s p50 %8.2f ms  p95 %8.2f ms  ratio %7.1f\n", label, t.p50, t.p95, t.p50 / ref);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "tvn-tickets-bench";
  // The path is fixed, so files left by an interrupted run are cleared first. For the same reason
  // two runs must not overlap.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto opened = Store::Open((dir / "t.db").string());
  must(opened.has_value(), "open");
  Store& store = **opened;
  const auto t0 = Clock::now();
  must(seed(store).has_value(), "seed");
  std::printf("seeded %d tickets and %d linked reports in %.1f s\n", kTickets, kReports,
              std::chrono::duration<double>(Clock::now() - t0).count());

  // The reference: one board column's ids in order through the board index.
  const Timing ref = time(20, [&] {
    must(store
             .withConn([](store::Conn& c) -> Result<int> {
               store::Stmt s =
                   TRY(c.query("SELECT id FROM tickets WHERE col = 'open' ORDER BY position"));
               // Stepping through every row makes the reference read all 2,500 ids of the column.
               int n = 0;
               while (TRY(s.next())) ++n;
               return n;
             })
             .has_value(),
         "reference");
  });
  std::printf("%-36s p50 %8.2f ms  p95 %8.2f ms\n", "reference: one column's ids", ref.p50,
              ref.p95);

  // Every listing starts from a fresh filter that the callback changes, so no condition carries
  // over from one line to the next.
  auto board = [&](const char* label, auto&& set) {
    TicketFilter f;
    set(f);
    print(label, time(20, [&] { must(store.ListTickets(f).has_value(), label); }), ref.p50);
  };
  board("board: everything", [](TicketFilter&) {});
  board("board: project 2", [](TicketFilter& f) { f.ProjectID = 2; });
  // 833 seeded tickets meet both conditions, those with i % 12 equal to 6.
  board("board: assignee, high priority", [](TicketFilter& f) {
    f.Assignee = 1;
    f.Priority = "high";
  });
  // 111 titles contain this text: steps 42, 420 to 429 and 4200 to 4299.
  board("board: search", [](TicketFilter& f) { f.Query = "step 42"; });
  board("board: release 1.7", [](TicketFilter& f) { f.Release = "1.7"; });
  print("badge counts", time(20, [&] { must(store.TicketCounts(1).has_value(), "counts"); }),
        ref.p50);

  const Actor by{1, "ann"};
  // Shared by both move measurements, so the second carries on where the first stopped.
  int next = 0;
  const char* cols[] = {"open", "in_progress", "test"};
  print("move, alone",
        time(50,
             [&] {
               // The ids are 1, 5, 9 and so on up to 7997, all seeded as open. With next = 5,
               // ticket 21 moves to test.
               must(store.MoveTicket(4 * (next % 2000) + 1, cols[next % 3], 0, by).has_value(),
                    "move");
               ++next;
             }),
        ref.p50);

  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  for (int t = 0; t < 3; ++t)
    others.emplace_back([&, t] {
      // These ids leave remainder 2 when divided by 4 and the measured ones remainder 1, so the
      // threads compete for the store but never move the same ticket. They start at tickets 2,
      // 2002 and 4002, and the step of 7 takes each through all 2,000. Their results are ignored,
      // as they only supply load.
      for (int i = 0; !stop; ++i)
        (void)store.MoveTicket(4 * ((i * 7 + t * 500) % 2000) + 2, cols[(i + t) % 3], 1, by);
    });
  print("move, beside three moving threads",
        time(50,
             [&] {
               must(store.MoveTicket(4 * (next % 2000) + 1, cols[next % 3], 0, by).has_value(),
                    "move");
               ++next;
             }),
        ref.p50);
  stop = true;
  // The threads use the store and local variables by reference, so they must have ended before the
  // store is closed and main returns.
  for (std::thread& t : others) t.join();

  (void)store.Close();
  std::filesystem::remove_all(dir);
}
