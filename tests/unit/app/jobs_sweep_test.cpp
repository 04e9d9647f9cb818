/*
 * Exercises the sweep that deletes report directories with no row in the reports table, and the
 * start of the mail worker by the job loop. Each test gets a temporary data directory, a store
 * holding project 1 and a server whose clock stands at kNow. The sweep tests set directory ages by
 * hand and call SweepStrayReportDirs directly, so the outcome depends on names, mtimes and rows
 * alone. The last test runs RunJobs on its own thread, which has to be stopped and joined before
 * the fixture closes the store.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/jobs.h"
#include "server/all/server.h"
#include "store/all/store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;
using testing::kNow;
using testing::run;
using testing::TempDir;

class JobsSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.file("talvenor.db"));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = std::move(*s);
    server_ = Server::New(*store_, config());
    run(*store_,
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1)");
  }
  void TearDown() override { (void)store_->Close(); }

  // Built anew on each call, because one test starts a second server on the same directory and
  // clock.
  Config config() const {
    Config cfg;
    cfg.dataDir = dir_.path().string();
    cfg.publicURL = "https://fb.example";
    cfg.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    return cfg;
  }

  std::filesystem::path root() const { return dir_.path() / "files" / "reports"; }

  void makeDir(const std::string& name, std::int64_t mtime, const char* file = "deep/f") {
    std::filesystem::create_directories(root() / name / "deep");
    std::ofstream(root() / name / file) << "x";
    // The age is set last: creating "deep" or a file directly in the directory would stamp it with
    // the current time again.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root() / name).c_str(), times, 0), 0);
  }

  TempDir dir_;
  // Declared before server_, so that it is destroyed after the server that was built on it.
  std::unique_ptr<Store> store_;
  std::unique_ptr<Server> server_;
};

TEST_F(JobsSweep, BatchesGiveTheSameResultAsOneLook) {
  // Seven old candidates across batches of three, rows for two of them.
  const char* old[] = {"r_aaaaaaaaaaaaaaaa", "r_bbbbbbbbbbbbbbbb", "r_cccccccccccccccc",
                       "r_dddddddddddddddd", "r_eeeeeeeeeeeeeeee", "r_ffffffffffffffff",
                       "r_gggggggggggggggg"};
  for (const char* name : old) makeDir(name, kNow - 7200);
  for (const char* kept : {"r_bbbbbbbbbbbbbbbb", "r_ffffffffffffffff"})
    run(*store_, std::string("INSERT INTO reports (id, project_id, kind, name, comment, "
                             "created_at) VALUES ('") +
                     kept + "', 1, 'bug', 'n', 'c', 1)");
  makeDir("r_hhhhhhhhhhhhhhhh", kNow - 3600);  // exactly an hour: young
  // More than a day old, so only the form of the name can keep this one and the next.
  makeDir("_invalid", kNow - 99999);
  makeDir("r_AAAAAAAAAAAAAAAA", kNow - 99999);

  // Seven does not divide by three, so the last batch is a partial one.
  SweepStrayReportDirs(*store_, root(), server_->core().now(), 3);

  for (const char* name : old) {
    const bool hasRow =
        std::string(name) == "r_bbbbbbbbbbbbbbbb" || std::string(name) == "r_ffffffffffffffff";
    EXPECT_EQ(std::filesystem::exists(root() / name), hasRow) << name;
  }
  for (const char* kept : {"r_hhhhhhhhhhhhhhhh", "_invalid", "r_AAAAAAAAAAAAAAAA"})
    EXPECT_TRUE(std::filesystem::exists(root() / kept)) << kept;
}

// A restart after a crash removes the temporary file of an upload that was in
// flight; its folder keeps its age, so the first pass still takes it.
TEST_F(JobsSweep, StartUpCleanUpLeavesAnInterruptedUploadsFolderOld) {
  makeDir("r_aaaaaaaaaaaaaaaa", kNow - 7200, ".part-screenshot");
  // The first server was built before the folder existed, so it takes a second construction to
  // clean it.
  server_.reset();
  server_ = Server::New(*store_, config());  // the start-up clean-up
  ASSERT_FALSE(std::filesystem::exists(root() / "r_aaaaaaaaaaaaaaaa" / ".part-screenshot"));
  // Deleting a file normally renews its directory's mtime, so the folder is taken here only if the
  // clean-up preserved the old time.
  SweepStrayReportDirs(*store_, root(), server_->core().now());
  EXPECT_FALSE(std::filesystem::exists(root() / "r_aaaaaaaaaaaaaaaa"));
}

TEST_F(JobsSweep, MissingDirectoryIsNoError) {
  // A stray directory beside the missing one shows the sweep stays inside its root.
  makeDir("r_aaaaaaaaaaaaaaaa", kNow - 7200);
  ::testing::internal::CaptureStderr();
  SweepStrayReportDirs(*store_, root() / "nowhere", server_->core().now());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(root() / "nowhere"));
  EXPECT_TRUE(std::filesystem::exists(root() / "r_aaaaaaaaaaaaaaaa"));
}

TEST_F(JobsSweep, TheLoopStartsTheMailWorkerBeforeItsFirstPass) {
  run(*store_,
      "INSERT INTO reports (id, project_id, kind, name, comment, email, tester_status, "
      "created_at) VALUES ('r_aaaaaaaaaaaaaaaa', 1, 'bug', 'n', 'c', 't@example.org', "
      "'done', 1);"
      "INSERT INTO mail_queue (report_id, project_id, kind, to_addr, next_at, "
      "created_at) VALUES ('r_aaaaaaaaaaaaaaaa', 1, 'done', 't@example.org', 1, 1)");
  std::atomic<int> sent = 0;
  // Replaced before the loop thread starts, so the worker finds the stub and no mail leaves the
  // test.
  server_->mail().sendMailFn = [&](std::stop_token, const smtp::Message&) -> Result<void> {
    ++sent;
    return {};
  };
  // The first pass is an hour away, so a mail sent within the ten seconds below cannot have waited
  // for it.
  std::jthread loop([this](std::stop_token stop) { RunJobs(*server_, stop, {1h, 1h}); });
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (sent == 0 && std::chrono::steady_clock::now() < giveUp) std::this_thread::sleep_for(5ms);
  loop.request_stop();
  loop.join();  // the worker ends with the loop
  EXPECT_EQ(sent, 1);
}

}  // namespace
}  // namespace tvn
