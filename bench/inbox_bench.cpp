// The inbox at scale: a seeded database of many reports (1,000,000 unless
// TVN_BENCH_REPORTS says otherwise; one in a hundred with a large context of 200
// console and 100 network entries), then each inbox read timed over repeated
// calls and printed as p50/p95 in milliseconds and as a ratio to a bare indexed
// read of one page in the same run. The database is made in a temporary
// directory and removed at the end. Last, widget intake under search load:
// report intake p50/p99 idle against while common-term searches run back to
// back in another thread, in alternating rounds.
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
#include "store/inbox/filter.h"

namespace {

using namespace tvn;
using Clock = std::chrono::steady_clock;
using bench::must;
using bench::time;
using bench::Timing;

std::string context(bool large, int i) {
  if (!large) return R"({"console":[{"level":"log","message":"ok"}],"network":[]})";
  std::string c = R"({"console":[)";
  for (int k = 0; k < 200; ++k)
    c += fmt::format(R"({}{{"level":"{}","message":"line {} of report {}"}})", k ? "," : "",
                     k % 20 == 0 ? "error" : "log", k, i);
  c += R"(],"network":[)";
  for (int k = 0; k < 100; ++k)
    c += fmt::format(R"({}{{"url":"https://example.com/api/{}","status":{},"rid":"req-{}-{}"}})",
                     k ? "," : "", k, k % 25 == 0 ? 500 : 200, i, k);
  c += R"(],"errors":[{"message":"TypeError: x is undefined"}]})";
  return c;
}

Result<void> seed(Store& store, int reports) {
  // Each insert fires the search-text trigger and so keeps a statement
  // journal; in memory it does not spill a file per row of this one long
  // transaction (intake writes one report per transaction).
  TRY(store.withConn([](store::Conn& c) { return c.exec("PRAGMA temp_store = MEMORY"); }));
  StoreCore::Tx tx = TRY(store.begin());
  store::Conn& c = tx.conn();
  TRY(
      c.exec("INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
             "(1, 'Shop', 'k1', 0, 0), (2, 'Blog', 'k2', 0, 0)"));
  const char* kinds[] = {"bug", "idea", "question", "praise"};
  const char* statuses[] = {"new", "done", "discarded"};
  const std::int64_t start = 1700000000;
  for (int i = 0; i < reports; ++i) {
    const bool rare = i % 100000 == 7;
    TRY(
        c.exec("INSERT INTO reports (id, project_id, kind, status, name, comment, page_url, "
               "context, created_at, release) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               fmt::format("r_{:016d}", i), 1 + i % 2, kinds[i % 4], statuses[i % 3],
               fmt::format("Tester {}", i % 500),
               rare ? std::string("the zebracorn button does nothing")
                    : fmt::format("The checkout button does nothing on step {}", i % 7),
               fmt::format("https://shop.example/p/{}", i % 1000), context(i % 100 == 0, i),
               start + i * 3, fmt::format("1.{}", i % 20)));
  }
  return tx.commit();
}

struct Tail {
  double p50 = 0, p99 = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One round of intake: reports created one at a time, a short pause between
// them as widget traffic arrives, for up to 200 reports or 5 seconds.
Tail intakeRound(Store& store) {
  std::vector<double> ms;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (ms.size() < 200 && Clock::now() < end) {
    Report r;
    r.project_id = 1;
    r.kind = "bug";
    r.name = "Widget";
    r.comment = "The checkout button does nothing after the coupon";
    r.page_url = "https://shop.example/cart";
    r.context.text = context(false, 0);
    const auto t0 = Clock::now();
    must(store.CreateReport(r).has_value(), "intake");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

void intakeDuringSearch(Store& store) {
  std::vector<double> idle50, idle99, busy50, busy99;
  int searches = 0;
  for (int round = 0; round < 5; ++round) {
    const Tail idle = intakeRound(store);
    idle50.push_back(idle.p50);
    idle99.push_back(idle.p99);
    std::atomic<bool> stop{false};
    std::thread searcher([&] {
      ReportFilter f;
      f.Query = "checkout";
      while (!stop.load()) {
        must(store.FindReports(f).has_value(), "search during intake");
        ++searches;
      }
    });
    // The first search is under way before the round starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Tail busy = intakeRound(store);
    stop = true;
    searcher.join();
    busy50.push_back(busy.p50);
    busy99.push_back(busy.p99);
  }
  const double i50 = median(idle50), i99 = median(idle99);
  const double b50 = median(busy50), b99 = median(busy99);
  std::printf("%-34s p50 %8.2f ms  p99 %8.2f ms\n", "intake: idle", i50, i99);
  std::printf("%-34s p50 %8.2f ms  p99 %8.2f ms  (%d searches)\n", "intake: during searches", b50,
              b99, searches);
  std::printf("intake p99 during searches / idle: %.2f (median of 5 rounds; goal <= 2)\n",
              b99 / i99);
}

}  // namespace

int main() {
  const char* env = std::getenv("TVN_BENCH_REPORTS");
  const int reports = env ? std::atoi(env) : 1000000;
  const auto dir = std::filesystem::temp_directory_path() / "tvn-inbox-bench";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto opened = Store::Open((dir / "t.db").string());
  must(opened.has_value(), "open");
  Store& store = **opened;
  const auto t0 = Clock::now();
  must(seed(store, reports).has_value(), "seed");
  // The reads run with the store's own settings.
  must(store.withConn([](store::Conn& c) { return c.exec("PRAGMA temp_store = DEFAULT"); })
           .has_value(),
       "settings");
  std::printf("seeded %d reports in %.1f s\n", reports,
              std::chrono::duration<double>(Clock::now() - t0).count());

  // The reference: one page of ids through the creation-time index, nothing else.
  const Timing ref = time(20, [&] {
    must(store
             .withConn([](store::Conn& c) -> Result<int> {
               store::Stmt s =
                   TRY(c.query("SELECT id FROM reports ORDER BY created_at DESC LIMIT 50"));
               int n = 0;
               while (TRY(s.next())) ++n;
               return n;
             })
             .has_value(),
         "reference");
  });
  std::printf("%-34s p50 %8.2f ms  p95 %8.2f ms\n", "reference: bare page of ids", ref.p50,
              ref.p95);

  auto page = [&](const char* label, ReportFilter f, int rounds = 20) {
    const Timing t = time(rounds, [&] { must(store.FindReports(f).has_value(), label); });
    std::printf("%-34s p50 %8.2f ms  p95 %8.2f ms  ratio %6.1f\n", label, t.p50, t.p95,
                t.p50 / ref.p50);
  };
  auto filter = [](auto&& set) {
    ReportFilter f;
    set(f);
    return f;
  };
  page("list: all, first page", ReportFilter{});
  page("list: status new", filter([](ReportFilter& f) { f.Status = "new"; }));
  page("list: status ticket", filter([](ReportFilter& f) { f.Status = "ticket"; }));
  page("list: kind bug, project 2", filter([](ReportFilter& f) {
         f.ProjectID = 2;
         f.Kind = "bug";
       }));
  page("list: with errors", filter([](ReportFilter& f) { f.WithErrors = true; }));
  page("list: page 200 (offset 10000)", filter([](ReportFilter& f) {
         f.Limit = 50;
         f.Offset = 10000;
       }));
  page("search: rare term", filter([](ReportFilter& f) { f.Query = "zebracorn"; }), 5);
  page("search: common term", filter([](ReportFilter& f) { f.Query = "checkout"; }), 5);

  const Timing nb = time(20, [&] {
    must(store.Neighbors(ReportFilter{}, fmt::format("r_{:016d}", reports / 2)).has_value(),
         "neighbors");
  });
  std::printf("%-34s p50 %8.2f ms  p95 %8.2f ms  ratio %6.1f\n", "neighbors: middle report", nb.p50,
              nb.p95, nb.p50 / ref.p50);
  const Timing nc = time(20, [&] { must(store.NewCount().has_value(), "new count"); });
  std::printf("%-34s p50 %8.2f ms  p95 %8.2f ms  ratio %6.1f\n", "new count", nc.p50, nc.p95,
              nc.p50 / ref.p50);

  std::vector<std::string> ids;
  for (int i = 0; i < 500; ++i) ids.push_back(fmt::format("r_{:016d}", i * 7));
  const auto d0 = Clock::now();
  must(store.DeleteReports(ids, "manual", "bench").has_value(), "bulk delete");
  std::printf("%-34s %8.2f ms\n", "bulk delete of 500",
              std::chrono::duration<double, std::milli>(Clock::now() - d0).count());

  intakeDuringSearch(store);

  (void)store.Close();
  std::filesystem::remove_all(dir);
}
