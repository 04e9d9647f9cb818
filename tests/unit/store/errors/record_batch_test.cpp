// Occurrences recorded at the same time share transactions; each one is still
// stored whole or not at all, and one that fails leaves the others stored.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/all/store.h"
#include "store/errors/codes.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::run;
using testing::scalar;
using testing::TempDir;

TEST(RecordErrorBatch, ConcurrentOccurrencesFailAlone) {
  TempDir dir;
  auto opened = Store::Open(dir.file("t.db"));
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  Store& store = **opened;
  run(store,
      "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES (1, 'Shop', 'k1', 1, 1);"
      // Fails the last statement of an occurrence, after its group, alias,
      // counters and tallies were written.
      "CREATE TRIGGER refuse BEFORE INSERT ON error_events WHEN NEW.message = 'bad' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");

  constexpr int kThreads = 8, kEach = 40;
  std::atomic<int> stored{0}, refused{0};
  std::vector<std::vector<std::int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const bool bad = i % 4 == 3;
        ErrorRecord r;
        r.project_id = 1;
        // Bad occurrences bring their own new fingerprint and release.
        r.fingerprints = {bad ? "bad" + std::to_string(t * kEach + i)
                              : "fp" + std::to_string(i % 3)};
        r.kind = "error";
        r.title = "t";
        r.user_key = "u" + std::to_string(t);
        r.event.release = bad ? "bad" : "1.0";
        r.event.message = bad ? "bad" : "ok";
        auto got = store.RecordError(r);
        if (bad) {
          EXPECT_FALSE(got.has_value());
          refused += !got.has_value();
        } else if (got.has_value()) {
          ids[t].push_back(got->event_id);
          ++stored;
        } else {
          ADD_FAILURE() << got.error().text();
        }
      }
    });
  for (auto& th : threads) th.join();

  EXPECT_EQ(stored.load(), kThreads * kEach * 3 / 4);
  EXPECT_EQ(refused.load(), kThreads * kEach / 4);
  std::set<std::int64_t> distinct;
  for (const auto& v : ids) distinct.insert(v.begin(), v.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(stored.load()));

  const std::string n = std::to_string(stored.load());
  EXPECT_EQ(
      scalar(store, "SELECT COUNT(*) || '|' || SUM(count) || '|' || MAX(users) FROM error_groups"),
      "3|" + n + "|8");
  EXPECT_EQ(scalar(store, "SELECT SUM(count) FROM error_group_days"), n);
  EXPECT_EQ(scalar(store, "SELECT SUM(count) FROM error_group_releases WHERE release = '1.0'"), n);
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM error_group_aliases"), "3");
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM error_release_users WHERE release = 'bad'"), "0");
  EXPECT_EQ(scalar(store, "SELECT COUNT(*) FROM error_events"), "60");  // 20 kept per group
}

}  // namespace
}  // namespace tvn
