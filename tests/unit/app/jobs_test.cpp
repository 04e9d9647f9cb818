/*
 * Checks the retention pass, and the loop that runs it, against a store and files in a temporary
 * directory. Reports past their project's retention go together with their directories, stray
 * directories are swept, the mail log is purged and source maps are pruned. A test either calls
 * RetentionPass once and checks the count it returns, or runs RunJobs on a thread through
 * runLoopUntil and reads what it logged to stderr. Rows come from plain SQL and directories from
 * makeDir, so a test can make the two disagree. The fixed clock makes age limits exact to the
 * second.
 */
#include "app/jobs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "server/all/server.h"
#include "server/core/error_files.h"
#include "store/all/store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
using testing::kDay;
using testing::kNow;
using testing::run;
using testing::scalar;
using testing::TempDir;

// A store and a server on a temporary data directory, with the clock fixed.
class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.file("talvenor.db"));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = std::move(*s);
    Config cfg;
    cfg.dataDir = dir_.path().string();
    cfg.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    server_ = Server::New(*store_, std::move(cfg));
  }
  void TearDown() override { (void)store_->Close(); }

  // The id is read back by name, so a name may be used once per test. A retentionDays of 0 keeps
  // reports for good.
  std::int64_t project(const std::string& name, int retentionDays) {
    run(*store_,
        "INSERT INTO projects (name, key, retention_days, created_at, updated_at) VALUES ('" +
            name + "', 'key-" + name + "', " + std::to_string(retentionDays) + ", 1, 1)");
    return std::stoll(scalar(*store_, "SELECT id FROM projects WHERE name = '" + name + "'"));
  }

  // A report row with its directory holding one file.
  void report(const std::string& id, std::int64_t projectID, std::int64_t createdAt) {
    run(*store_, "INSERT INTO reports (id, project_id, kind, name, comment, created_at) VALUES ('" +
                     id + "', " + std::to_string(projectID) + ", 'bug', 'n', 'c', " +
                     std::to_string(createdAt) + ")");
    // The directory is fresh whatever the row's age, so when it disappears the expiry removed it
    // and not the sweep for strays.
    makeDir(id, kNow);
  }

  std::filesystem::path reports() const { return dir_.path() / "files" / "reports"; }

  // A directory under files/reports with one file, last modified at mtime.
  void makeDir(const std::string& name, std::int64_t mtime) {
    std::filesystem::create_directories(reports() / name);
    std::ofstream(reports() / name / "screenshot.png") << "x";
    // Set after the file is written, since adding an entry renews the directory's mtime.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, (reports() / name).c_str(), times, 0), 0);
  }

  bool exists(const std::string& name) const { return std::filesystem::exists(reports() / name); }
  bool hasReport(const std::string& id) {
    return scalar(*store_, "SELECT count(*) FROM reports WHERE id = '" + id + "'") == "1";
  }

  // Runs the job loop with a first pass at once until done() holds, then stops
  // it; the wait is bounded only so a broken loop fails instead of hanging.
  void runLoopUntil(const std::function<bool()>& done) {
    // The second pass is due after an hour, far beyond the wait below, so a test sees the effects
    // of a single pass.
    std::jthread loop([this](std::stop_token stop) { RunJobs(*server_, stop, {1ms, 1h}); });
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    loop.request_stop();
    loop.join();
    // Asked again after the join, so it judges the final state however the wait ended.
    EXPECT_TRUE(done());
  }

  TempDir dir_;
  // Must stay above server_: members are destroyed in reverse order, and the server was built on
  // this store.
  std::unique_ptr<Store> store_;
  std::unique_ptr<Server> server_;
};

TEST_F(Jobs, RetentionBoundaryAndZero) {
  const std::int64_t kept = project("Kept", 90);
  const std::int64_t forever = project("Forever", 0);
  report("r_aaaaaaaaaaaaaaaa", kept, kNow - 90 * kDay);      // exactly 90 days: stays
  report("r_bbbbbbbbbbbbbbbb", kept, kNow - 90 * kDay - 1);  // a second more: goes
  report("r_cccccccccccccccc", forever, 1);                  // retention 0: never goes

  auto deleted = RetentionPass(*server_);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().text();
  // Counts reports, over all projects: only the one that is a second past its 90 days.
  EXPECT_EQ(*deleted, 1);

  struct Case {
    const char* id;
    bool stays;
  };
  for (const Case& c : {Case{"r_aaaaaaaaaaaaaaaa", true}, Case{"r_bbbbbbbbbbbbbbbb", false},
                        Case{"r_cccccccccccccccc", true}}) {
    SCOPED_TRACE(c.id);
    // Row and directory have to share one fate; a pass that removed just one of them would fail
    // here.
    EXPECT_EQ(hasReport(c.id), c.stays);
    EXPECT_EQ(exists(c.id), c.stays);
  }
}

TEST_F(Jobs, PassOverThreeProjectsLogsOneEntryEachAndTheTotal) {
  const std::int64_t a = project("Alpha", 30);
  const std::int64_t b = project("Beta", 30);
  const std::int64_t c = project("Gamma", 7);
  report("r_aaaaaaaaaaaaaaaa", a, 1);
  report("r_bbbbbbbbbbbbbbbb", b, 1);
  report("r_cccccccccccccccc", a, 2);
  // Eight days old against Gamma's seven. With two reports from Alpha and one from Beta, that
  // makes the total of four.
  report("r_dddddddddddddddd", c, kNow - 8 * kDay);
  report("r_eeeeeeeeeeeeeeee", c, kNow - 1);  // young: stays

  ::testing::internal::CaptureStderr();
  // The count can reach 1 before the pass has written its log line. The join inside runLoopUntil
  // lets the loop finish before the capture is read.
  runLoopUntil([&] { return scalar(*store_, "SELECT count(*) FROM reports") == "1"; });
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(log.find("retention: 4 report(s) deleted"), std::string::npos) << log;
  // Searches on from just behind the first hit. Without a first hit, npos + 1 wraps to 0 and this
  // check passes, so it relies on the expectation above.
  EXPECT_EQ(log.find("retention:", log.find("retention:") + 1), std::string::npos)
      << "one pass only: " << log;
  // The inner ORDER BY puts the entries in name order. Alpha's part is its id, then
  // ":Alpha:2:retention::" and kNow; the gap between the last two colons is deleted_by, which must
  // be empty and not NULL, as one NULL would turn the whole entry into NULL and group_concat would
  // skip it.
  EXPECT_EQ(
      scalar(*store_,
             "SELECT group_concat(project_id || ':' || project_name || ':' || count || ':' || "
             "reason || ':' || deleted_by || ':' || deleted_at, ' ') FROM "
             "(SELECT * FROM deletion_log ORDER BY project_name)"),
      std::to_string(a) + ":Alpha:2:retention::" + std::to_string(kNow) + " " + std::to_string(b) +
          ":Beta:1:retention::" + std::to_string(kNow) + " " + std::to_string(c) +
          ":Gamma:1:retention::" + std::to_string(kNow));
  EXPECT_FALSE(exists("r_aaaaaaaaaaaaaaaa"));
  EXPECT_FALSE(exists("r_dddddddddddddddd"));
  EXPECT_TRUE(exists("r_eeeeeeeeeeeeeeee"));
}

TEST_F(Jobs, PassWithNothingToDeleteLogsNothingAndStillPurgesTheMailLog) {
  // Created at the present second, so there is nothing to expire.
  report("r_aaaaaaaaaaaaaaaa", project("Shop", 90), kNow);
  run(*store_,
      "INSERT INTO mail_queue (kind, to_addr, status, next_at, created_at) VALUES "
      "('done', 'a@example.com', 'sent', 0, " +
          std::to_string(kNow - 91 * kDay) + ")");

  ::testing::internal::CaptureStderr();
  // The one mail row is 91 days old, so the table running empty is the sign that the loop got as
  // far as the purge.
  runLoopUntil([&] { return scalar(*store_, "SELECT count(*) FROM mail_queue") == "0"; });
  const std::string log = ::testing::internal::GetCapturedStderr();

  // Both the pass without deletions and the purge of the mail row have to be silent.
  EXPECT_EQ(log, "");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM deletion_log"), "0");
}

TEST_F(Jobs, FailedExpiryEndsThePassButTheMailLogIsStillPurged) {
  project("Shop", 90);
  // Two hours old and without a row, so a sweep that did run would remove it.
  makeDir("r_aaaaaaaaaaaaaaaa", kNow - 2 * 3600);  // stray, but the sweep must not run
  run(*store_,
      "INSERT INTO mail_queue (kind, to_addr, status, next_at, created_at) VALUES "
      "('done', 'a@example.com', 'failed', 0, 1)");
  run(*store_, "ALTER TABLE reports RENAME TO reports_gone");  // the expiry query now fails

  ::testing::internal::CaptureStderr();
  runLoopUntil([&] { return scalar(*store_, "SELECT count(*) FROM mail_queue") == "0"; });
  const std::string log = ::testing::internal::GetCapturedStderr();

  // The failure is logged under the same "retention: " prefix as a success, so the next check
  // tells them apart by the missing total.
  EXPECT_NE(log.find("retention: "), std::string::npos) << log;
  EXPECT_EQ(log.find("report(s) deleted"), std::string::npos) << log;
  // With the reports table out of reach, a sweep could not tell a stray directory from one that
  // has its row, so the pass has to end first.
  EXPECT_TRUE(exists("r_aaaaaaaaaaaaaaaa"));
}

TEST_F(Jobs, StopBeforeTheFirstPassEndsTheLoopWithoutAPass) {
  // Long past its one day of retention, so any pass would delete it and show up below.
  report("r_aaaaaaaaaaaaaaaa", project("Shop", 1), 1);
  // Declared before the thread that writes to it, so it outlives that thread even if the test ends
  // early.
  std::atomic<bool> returned = false;
  std::jthread loop([&](std::stop_token stop) {
    RunJobs(*server_, stop);  // the default first delay of a minute
    returned = true;
  });
  // The request may arrive before RunJobs is entered or during its first wait. Both must end the
  // loop; if the wait ignored the token, the join would block.
  loop.request_stop();
  loop.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(hasReport("r_aaaaaaaaaaaaaaaa"));
  EXPECT_TRUE(exists("r_aaaaaaaaaaaaaaaa"));
}

TEST_F(Jobs, SweepRemovesOnlyOldReportDirectoriesWithoutARow) {
  // Retention 0 keeps this very old report from expiring, which leaves its directory to the sweep
  // alone.
  report("r_kkkkkkkkkkkkkkkk", project("Shop", 0), 1);
  struct Case {
    const char* name;
    std::int64_t age;  // seconds before the server's clock
    bool survives;
  };
  const Case cases[] = {
      {"r_aaaaaaaaaaaaaaaa", 59 * 60, true},  // intake may still be storing its row
      {"r_bbbbbbbbbbbbbbbb", 3600, true},     // exactly an hour is not more than one
      {"r_cccccccccccccccc", 3601, false},    // stray
      {"r_dddddddddddddddd", 30 * kDay, false},
      {"r_kkkkkkkkkkkkkkkk", 30 * kDay, true},  // has its row
      {"_invalid", 30 * kDay, true},
      {"notes", 30 * kDay, true},
      {"r_AAAAAAAAAAAAAAAA", 30 * kDay, true},   // not the id form
      {"r_aaaaaaaaaaaaaaa1", 30 * kDay, true},   // 1 is outside the alphabet
      {"r_aaaaaaaaaaaaaaaaa", 30 * kDay, true},  // one character too many
  };
  // For the report made above, this ages a directory that already exists to 30 days, so only its
  // row can save it.
  for (const Case& c : cases) makeDir(c.name, kNow - c.age);

  ::testing::internal::CaptureStderr();
  auto deleted = RetentionPass(*server_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(deleted.has_value()) << deleted.error().text();
  // Swept directories do not count as deleted reports: two go in this pass and the result is still
  // 0.
  EXPECT_EQ(*deleted, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exists(c.name), c.survives);
  }
}

TEST_F(Jobs, SweepWithoutAReportsDirectoryIsQuiet) {
  ::testing::internal::CaptureStderr();
  // No report was stored in this test, and a data directory without any is a normal state: the
  // pass succeeds with 0 and logs nothing.
  auto deleted = RetentionPass(*server_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(deleted.has_value()) << deleted.error().text();
  EXPECT_EQ(*deleted, 0);
}

TEST_F(Jobs, RemoveReportFilesSkipsMalformedIdsAndMissingDirectories) {
  makeDir("_invalid", kNow);
  makeDir("r_aaaaaaaaaaaaaaaa", kNow);
  std::filesystem::create_directories(dir_.path() / "files" / "keep");
  // Only the first two have the id form, and the second of them has no directory. Joined to the
  // reports path, "../keep" would lead to files/keep next to it and "" to the reports directory
  // itself, so such ids must be dropped before any path is built.
  const std::vector<std::string> ids = {
      "r_aaaaaaaaaaaaaaaa", "r_bbbbbbbbbbbbbbbb", "_invalid", "../keep", "", "r_AAAAAAAAAAAAAAAA"};
  ::testing::internal::CaptureStderr();
  server_->core().removeReportFiles(ids);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(exists("r_aaaaaaaaaaaaaaaa"));
  // Also shows that the empty id did not take the whole reports directory along.
  EXPECT_TRUE(exists("_invalid"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "files" / "keep"));
}

TEST_F(Jobs, PassOnAClosedStoreFailsWithoutCrashing) {
  report("r_aaaaaaaaaaaaaaaa", project("Shop", 1), 1);
  // TearDown closes the store a second time and ignores the result.
  ASSERT_TRUE(store_->Close().has_value());
  EXPECT_FALSE(RetentionPass(*server_).has_value());
  EXPECT_FALSE(store_->PurgeMailLog(7776000).has_value());
  // The report is expired, but its row could not be deleted, so its files have to stay as well.
  EXPECT_TRUE(exists("r_aaaaaaaaaaaaaaaa"));
}

TEST_F(Jobs, PassPrunesEachProjectsSourceMapsToTheReleasesItKeeps) {
  const std::int64_t p = project("maps", 0);
  // Keeps one release. The project's retention of 0 leaves report expiry out of the test.
  run(*store_, "UPDATE projects SET sourcemap_keep = 1 WHERE id = " + std::to_string(p));
  // An ofstream creates no directories; without this the map files would silently not be written.
  std::filesystem::create_directories(mapDir(dir_.path()));
  for (int i = 1; i <= 2; ++i) {
    // The ids are set by hand because mapFile finds a file by its row's id. Release 1.1 gets
    // created_at 1 and release 1.2 gets 2, so 1.2 is the newer one and stays.
    run(*store_,
        "INSERT INTO sourcemaps (id, project_id, release, name, size, created_at) "
        "VALUES (" +
            std::to_string(i) + ", " + std::to_string(p) + ", '1." + std::to_string(i) +
            "', 'app.js.map', 10, " + std::to_string(i) + ")");
    std::ofstream(mapFile(dir_.path(), i)) << "{}";
  }
  ASSERT_TRUE(RetentionPass(*server_).has_value());
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(release) FROM sourcemaps"), "1.2");
  EXPECT_FALSE(std::filesystem::exists(mapFile(dir_.path(), 1)));
  EXPECT_TRUE(std::filesystem::exists(mapFile(dir_.path(), 2)));
  // Pruned maps are recorded in the same log as deleted reports, told apart by the reason.
  EXPECT_EQ(scalar(*store_, "SELECT reason FROM deletion_log ORDER BY id DESC LIMIT 1"),
            "sourcemaps");
}

}  // namespace
}  // namespace tvn
