// The error views and release queries at scale: one project with 100,000
// reports, 1,000 error groups and 1,000,000 occurrences (as the counters,
// release tallies, day counts and users they leave; 20 kept examples per
// group), then the release summaries, one release's groups, the comparison
// of two releases, the group list with its filters and the counts, each as
// p50/p95 in milliseconds and as a ratio to a plain COUNT(*) over the
// project's 100,000 report rows in the same run. The database lives in a
// temporary directory.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "latency.h"
#include "store/all/store.h"

// Filters are written with designated initializers naming only the fields a
// case sets; the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace tvn;
using Clock = std::chrono::steady_clock;
using bench::must;
using bench::time;
using bench::Timing;

// Fills one fresh database through seed, then times the store's queries on it. The COUNT(*) timing
// has to come first, because print divides the later results by it. Each timed closure also checks
// its result through must, so that check is part of the measured time. The seeded data is computed
// from loop indices alone, so every run queries the same rows, and the constants below fix how
// many rows a query meets.
constexpr int kReports = 100000;
constexpr int kGroups = 1000;
constexpr std::int64_t kOccurrences = 1000000;
constexpr int kReleases = 20;
constexpr int kReleasesPerGroup = 5;
constexpr int kDays = 30;
constexpr int kExamples = 20;
constexpr std::int64_t kStart = 1700000000;

// Wraps at kReleases, so callers may pass an index past the last release: a group starting at 18
// runs through 1.18, 1.19, 1.0, 1.1 and 1.2.
std::string release(int i) { return fmt::format("1.{}", i % kReleases); }

// Inserts everything in one transaction, which spares a commit per row; TRY leaves at the first
// failing statement, before the commit at the end. Parents go in before the rows that name their
// ids.
Result<void> seed(Store& store) {
  StoreCore::Tx tx = TRY(store.begin());
  store::Conn& c = tx.conn();
  TRY(
      c.exec("INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
             "(1, 'Shop', 'k1', 0, 0)"));
  TRY(
      c.exec("INSERT INTO test_tasks (id, project_id, title, created_at, updated_at) VALUES "
             "(1, 1, 'Checkout', 0, 0), (2, 1, 'Sign-up', 0, 0)"));
  // Reports: every tenth without release; testers by identity, reference,
  // address or name in turn.
  for (int i = 0; i < kReports; ++i) {
    // 4,000 testers with 25 reports each: report 5 and report 4005 share tester 5. The remainder
    // by 4 picks the identifying column: 0 fills identify, 1 tester_ref, 2 email, and 3 leaves
    // only the name, which every row has.
    const int tester = i % 4000;
    TRY(c.exec(
        "INSERT INTO reports (id, project_id, kind, name, email, comment, created_at, release, "
        "identify, tester_ref, task_id) VALUES (?, 1, 'bug', ?, ?, 'It broke', ?, ?, ?, ?, ?)",
        fmt::format("r_{:016d}", i), fmt::format("Tester {}", tester),
        tester % 4 == 2 ? fmt::format("T{}@example.test", tester) : std::string(), kStart + i * 10,
        i % 10 == 0 ? std::string() : release(i),
        tester % 4 == 0 ? fmt::format(R"({{"id":"u{}"}})", tester) : std::string("{}"),
        tester % 4 == 1 ? fmt::format("ref{}", tester) : std::string(),
        i % 50 == 0 ? std::optional<std::int64_t>(1 + i % 2) : std::nullopt));
  }
  // Groups: 1,000 occurrences each, spread over five releases (800) and
  // without release (200), thirty days, kept examples and a user per release.
  const std::int64_t perGroup = kOccurrences / kGroups;
  for (int g = 1; g <= kGroups; ++g) {
    const int first = g % kReleases;
    // The test for 7 comes first, so group 35 is resolved, not ignored. That makes 142 resolved,
    // 172 ignored and 686 open groups.
    const char* status = g % 7 == 0 ? "resolved" : g % 5 == 0 ? "ignored" : "open";
    TRY(c.exec(
        "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, culprit, message, "
        "status, count, users, first_seen, last_seen, last_release, first_release, created_at, "
        "updated_at) VALUES (?, 1, ?, 'error', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        g, fmt::format("{:032x}", g), fmt::format("TypeError: cannot read property {}", g),
        fmt::format("assets/app.js in load{}", g % 50), "x is undefined", status, perGroup, 40,
        kStart + g, kStart + 86400 * 30 + g, release(first + kReleasesPerGroup - 1), release(first),
        kStart, kStart));
    // Five consecutive releases from first, so each of the 20 releases is met by 250 groups; 1.7
    // by those whose g % 20 is 3 to 7.
    for (int r = 0; r < kReleasesPerGroup; ++r) {
      // 1000 * 8 / 10 / 5 gives 160 per release. The 200 occurrences without release get no row
      // here; they show as the gap between this sum and the group's count.
      TRY(c.exec("INSERT INTO error_group_releases VALUES (?, ?, ?, ?, ?)", g, release(first + r),
                 perGroup * 8 / 10 / kReleasesPerGroup, kStart + g + r * 3600,
                 kStart + 86400 * 30 + g));
      // Keys wrap at 5000, so groups 1 and 626 both name user8 to user15, but their release ranges
      // do not overlap. Each release therefore ends up with 2,000 distinct users.
      for (int u = 0; u < 8; ++u)
        TRY(
            c.exec("INSERT OR IGNORE INTO error_release_users (project_id, release, user_key, "
                   "seen_at) VALUES (1, ?, ?, ?)",
                   release(first + r), fmt::format("user{}", (g * 8 + u) % 5000), kStart));
    }
    // The integer division gives 33 a day, 990 over the thirty days. The day number is formatted
    // straight into a December date, so kDays may not exceed 31.
    for (int d = 0; d < kDays; ++d)
      TRY(c.exec("INSERT INTO error_group_days VALUES (?, ?, ?)", g,
                 fmt::format("2023-12-{:02}", d + 1), perGroup / kDays));
    for (int e = 0; e < kExamples; ++e)
      TRY(
          c.exec("INSERT INTO error_events (group_id, created_at, release, message, stack, "
                 "context) VALUES (?, ?, ?, 'x is undefined', ?, ?)",
                 g, kStart + e, release(first + e % kReleasesPerGroup),
                 "TypeError: x\n    at load (https://shop.example/assets/app.js:1:100)",
                 R"({"console":[],"network":[]})"));
    // Every tenth group, 100 in all. Their first is 0 or 10, so the regressions fall in releases
    // 1.2 and 1.12 only, 50 in each.
    if (g % 10 == 0)
      TRY(
          c.exec("INSERT INTO error_group_history (group_id, kind, from_value, to_value, "
                 "created_at) VALUES (?, 'regression', 'resolved', ?, ?)",
                 g, release(first + 2), kStart));
  }
  for (int r = 0; r < kReleases; ++r)
    for (int m = 0; m < 3; ++m)
      TRY(
          c.exec("INSERT INTO sourcemaps (project_id, release, name, size, created_at) "
                 "VALUES (1, ?, ?, 1000, ?)",
                 release(r), fmt::format("/assets/chunk{}.js", m), kStart + r * 3600));
  return tx.commit();
}

// Both percentiles against the reference's same percentile.
void print(const char* label, Timing t, Timing ref) {
  std::printf("%-40s p50 %8.2f ms  p95 %8.2f ms  ratio p50 %6.2f  p95 %6.2f\n", label, t.p50, t.p95,
              t.p50 / ref.p50, t.p95 / ref.p95);
}

}  // namespace

int main() {
  const auto dir = std::filesystem::temp_directory_path() / "tvn-error-views-bench";
  // The directory name is fixed, so files left by a run that ended early have to go first; seed
  // inserts fixed ids and needs empty tables.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto opened = Store::Open((dir / "t.db").string());
  must(opened.has_value(), "open");
  Store& store = **opened;
  const auto t0 = Clock::now();
  must(seed(store).has_value(), "seed");
  std::printf("seeded %d reports, %d groups, %lld occurrences in %.1f s\n", kReports, kGroups,
              static_cast<long long>(kOccurrences),
              std::chrono::duration<double>(Clock::now() - t0).count());

  constexpr int kRounds = 30;
  // The reference: a plain count of the project's report rows.
  const Timing ref = time(kRounds, [&] {
    must(store
             .withConn([](store::Conn& c) -> Result<std::int64_t> {
               store::Stmt s = TRY(c.queryRow("SELECT COUNT(*) FROM reports WHERE project_id = 1"));
               return s.get<std::int64_t>(0);
             })
             .has_value(),
         "reference");
  });
  std::printf("%-40s p50 %8.2f ms  p95 %8.2f ms\n", "reference: COUNT(*) of 100,000 reports",
              ref.p50, ref.p95);

  print("release summaries (Releases)",
        time(kRounds, [&] { must(store.Releases(1).has_value(), "releases"); }), ref);
  print("one release's groups (1.7)",
        time(kRounds, [&] { must(store.ReleaseGroups(1, "1.7").has_value(), "groups"); }), ref);
  print("groups without release",
        time(kRounds, [&] { must(store.ReleaseGroups(1, "").has_value(), "groups"); }), ref);
  print("task problems of a release (1.7)",
        time(kRounds, [&] { must(store.ReleaseTaskProblems(1, "1.7").has_value(), "tasks"); }),
        ref);
  print("release detail store part (1.7)",
        time(kRounds,
             [&] {
               must(store.Release(1, "1.7").has_value(), "release");
               must(store.ReleaseGroups(1, "1.7").has_value(), "groups");
               must(store.ReleaseTaskProblems(1, "1.7").has_value(), "tasks");
             }),
        ref);
  print("comparison 1.6 with 1.7",
        time(kRounds,
             [&] {
               // As the route does it: one summary list for both releases.
               auto all = store.Releases(1);
               must(all.has_value(), "releases");
               // must comes before the dereference because find_if returns end() for a release
               // that is not in the list. The summary is returned as a copy.
               auto named = [&](const char* name) {
                 auto it = std::find_if(all->begin(), all->end(),
                                        [&](const ReleaseSummary& s) { return s.release == name; });
                 must(it != all->end(), name);
                 return *it;
               };
               const ReleaseSummary a = named("1.6");
               const ReleaseSummary b = named("1.7");
               auto ga = store.ReleaseGroups(1, "1.6");
               auto gb = store.ReleaseGroups(1, "1.7");
               must(ga && gb, "compare");
               (void)compareReleaseGroups(*ga, a.users, *gb, b.users);
             }),
        ref);

  auto list = [&](const char* label, ErrorFilter f) {
    print(label, time(kRounds, [&] { must(store.FindErrorGroups(f).has_value(), label); }), ref);
  };
  list("error list: first page", {});
  list("error list: status open, by count", {.Status = "open", .Sort = "count"});
  list("error list: release 1.7", {.Release = "1.7"});
  // The filter spells "without release" as "~", while ReleaseGroups above takes an empty string
  // for it.
  list("error list: without release", {.Release = "~"});
  // Eleven seeded titles contain this text: those of groups 42 and 420 to 429.
  list("error list: search", {.Query = "property 42"});
  // The third page of five, so the query has to step over 400 of the 1,000 groups.
  list("error list: project, 200 per page", {.ProjectID = 1, .Limit = 200, .Offset = 400});
  print("open count", time(kRounds, [&] { must(store.OpenErrorCount().has_value(), "count"); }),
        ref);
  print("release names", time(kRounds, [&] { must(store.ErrorReleases(1).has_value(), "names"); }),
        ref);
  // Group 500 has a history row, since 500 is a multiple of 10, along with its 20 examples and 30
  // days; the date is the first seeded day.
  print("group detail",
        time(kRounds, [&] { must(store.GroupDetails(500, "2023-12-01").has_value(), "detail"); }),
        ref);

  (void)store.Close();
  // Comes after Close so that the database files are no longer in use.
  std::filesystem::remove_all(dir);
}
