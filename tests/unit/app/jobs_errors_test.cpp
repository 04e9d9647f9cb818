// The error side of the retention pass: old error data purged with its
// example directories, and example directories without a row swept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/jobs.h"
#include "server/all/server.h"
#include "server/core/error_files.h"
#include "store/all/store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using testing::kDay;
using testing::kNow;
using testing::run;
using testing::scalar;
using testing::TempDir;

constexpr std::int64_t kHour = 3600;

class JobsErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.file("talvenor.db"));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = std::move(*s);
    store_->setClock(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); });
    Config cfg;
    cfg.dataDir = dir_.path().string();
    cfg.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    server_ = Server::New(*store_, std::move(cfg));
    run(*store_,
        "INSERT INTO projects (id, name, key, retention_days, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 30, 1, 1);"
        "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, first_seen, "
        "last_seen, created_at, updated_at) VALUES (1, 1, 'fp', 'error', 't', 1, " +
            std::to_string(kNow - kDay) + ", 1, 1)");
  }
  void TearDown() override { (void)store_->Close(); }

  std::int64_t event(std::int64_t createdAt) {
    run(*store_, "INSERT INTO error_events (group_id, created_at) VALUES (1, " +
                     std::to_string(createdAt) + ")");
    return std::stoll(scalar(*store_, "SELECT MAX(id) FROM error_events"));
  }

  // A directory under files/errors with one file, last modified at mtime.
  std::filesystem::path dir(const std::string& name, std::int64_t mtime) {
    const std::filesystem::path p = dir_.path() / "files" / "errors" / name;
    std::filesystem::create_directories(p);
    std::ofstream(p / "replay.json.gz") << "x";
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return p;
  }

  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Server> server_;
};

TEST_F(JobsErrors, PassPurgesOldExamplesAndSweepsStrayDirectories) {
  // Both directories are fresh, so only the purge can have removed the old one.
  const std::int64_t old = event(kNow - 31 * kDay);
  const std::int64_t kept = event(kNow - kDay);
  const auto oldDir = dir(std::to_string(old), kNow);
  const auto keptDir = dir(std::to_string(kept), kNow - 2 * kHour);
  // Without a row: removed only when older than an hour and named as an id.
  const auto stray = dir("999", kNow - kHour - 1);
  const auto young = dir("998", kNow - kHour + 60);
  const auto letters = dir("abc", 1);
  const auto zero = dir("0", 1);

  auto pass = RetentionPass(*server_);
  ASSERT_TRUE(pass.has_value()) << pass.error().text();
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(id) FROM error_events"), std::to_string(kept));
  EXPECT_FALSE(std::filesystem::exists(oldDir));
  EXPECT_TRUE(std::filesystem::exists(keptDir));
  EXPECT_FALSE(std::filesystem::exists(stray));
  EXPECT_TRUE(std::filesystem::exists(young));
  EXPECT_TRUE(std::filesystem::exists(letters));
  EXPECT_TRUE(std::filesystem::exists(zero));
}

}  // namespace
}  // namespace tvn
