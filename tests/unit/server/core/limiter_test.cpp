/*
 * Tests the in-memory limits: hits per key in a sliding window, failed logins per key, and slots
 * held by work in progress. Time is supplied by the tests, as an argument or through an injected
 * clock, so window edges are checked to the nanosecond without waiting. The maps must not keep
 * stale keys for good, and the thread tests check that no update is lost or admitted beyond the
 * limit.
 */
#include "server/core/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace tvn {
namespace {

using namespace std::chrono_literals;

// Far enough past the clock's epoch that subtracting a window from it stays positive.
const TimePoint t0 = TimePoint{} + 1000000h;

// The key is the first 12 bytes of a SHA-256 in hex, hence 24 characters however long the input
// is. A single part is hashed bare, as the "abc" value shows, but the boundary between parts
// counts, so differently split parts do not collide by being joined.
TEST(HashKey, Form) {
  EXPECT_EQ(hashKey({}), "e3b0c44298fc1c149afbf4c8");  // the hash of no bytes
  EXPECT_EQ(hashKey({"abc"}), "ba7816bf8f01cfea414140de");
  EXPECT_NE(hashKey({"up", "1.2.3.4"}), hashKey({"up1.2.3.4"}));
  EXPECT_NE(hashKey({"a", ""}), hashKey({"a"}));
  EXPECT_EQ(hashKey({std::string(100000, 'x')}).size(), 24u);
}

// Twenty hits from t0 to t0+19s fill the limit. Had the three refused attempts been recorded, the
// attempt just after 600s would find the list still full.
TEST(ReportLimiter, RefusedHitsDoNotProlongTheRefusal) {
  ReportLimiter limiter;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(limiter.allow("k", t0 + std::chrono::seconds(i), 20));
  }
  for (auto at : {20s, 300s, 599s}) EXPECT_FALSE(limiter.allow("k", t0 + at, 20));
  // The oldest hit (t0) is now strictly before the cut-off; the refusals left no trace.
  EXPECT_TRUE(limiter.allow("k", t0 + 600s + 1ns, 20));
  // The hits from t0+1s to t0+19s and the one just admitted make 20 again.
  EXPECT_FALSE(limiter.allow("k", t0 + 600s + 1ns, 20));
}

// A hit expires only when strictly older than 600s, and both calls must agree on that edge.
TEST(ReportLimiter, HitExactlyAtTheCutOffCounts) {
  ReportLimiter limiter;
  ASSERT_TRUE(limiter.allow("k", t0, 1));
  EXPECT_FALSE(limiter.allow("k", t0 + 600s, 1));
  EXPECT_TRUE(limiter.blocked("k", t0 + 600s, 1));
  EXPECT_FALSE(limiter.blocked("k", t0 + 600s + 1ns, 1));
  EXPECT_TRUE(limiter.allow("k", t0 + 600s + 1ns, 1));
}

// After 120 hits, asking with limit 121 says free and with 120 says blocked. The questions must
// not count as hits: afterwards there is room for exactly one more under 121.
TEST(ReportLimiter, BlockedChangesNothing) {
  ReportLimiter limiter;
  for (int i = 0; i < 120; ++i) ASSERT_TRUE(limiter.allow("k", t0, 1000));
  EXPECT_FALSE(limiter.blocked("k", t0, 121));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.blocked("k", t0, 120));
  EXPECT_FALSE(limiter.blocked("never seen", t0, 1));
  EXPECT_TRUE(limiter.allow("k", t0, 121));
  EXPECT_FALSE(limiter.allow("k", t0, 121));
}

// The limit belongs to the call, not to the key. One hit on "a" fills a limit of 1, yet a limit of
// 3 still admits two more.
TEST(ReportLimiter, KeysAndLimits) {
  ReportLimiter limiter;
  ASSERT_TRUE(limiter.allow("a", t0, 1));
  EXPECT_TRUE(limiter.allow("b", t0, 1));  // separate list
  EXPECT_FALSE(limiter.allow("a", t0, 1));
  // One list, asked with two limits.
  EXPECT_TRUE(limiter.allow("a", t0, 3));
  EXPECT_TRUE(limiter.allow("a", t0, 3));
  EXPECT_FALSE(limiter.allow("a", t0, 3));
  // A limit of zero or below refuses even the first hit, and such a key reads as blocked without
  // any history.
  EXPECT_FALSE(limiter.allow("c", t0, 0));
  EXPECT_FALSE(limiter.allow("c", t0, -1));
  EXPECT_TRUE(limiter.blocked("c", t0, 0));
}

TEST(ReportLimiter, SweepBoundsTheMap) {
  ReportLimiter limiter;
  // The <= is deliberate: it stores one key more than the threshold.
  for (std::size_t i = 0; i <= ReportLimiter::kSweepAbove; ++i) {
    ASSERT_TRUE(limiter.allow("old" + std::to_string(i), t0, 1));
  }
  // Over the threshold, but every key is live: nothing goes.
  EXPECT_EQ(limiter.size(), ReportLimiter::kSweepAbove + 1);
  // A flood of new keys once the old ones are stale: the stale keys go and
  // the map stays within twice the live keys.
  const std::size_t fresh = 3 * ReportLimiter::kSweepAbove;
  // One nanosecond past the window makes all the old keys stale at once, while the new ones share
  // a single instant and stay live.
  for (std::size_t i = 0; i < fresh; ++i) {
    ASSERT_TRUE(limiter.allow("new" + std::to_string(i), t0 + 600s + 1ns, 1));
    // At most twice the most keys that were live at once.
    const std::size_t peakLive = std::max(ReportLimiter::kSweepAbove + 1, i + 1);
    ASSERT_LE(limiter.size(), 2 * peakLive + 1) << i;
  }
  EXPECT_EQ(limiter.size(), fresh);  // every stale key went
  EXPECT_FALSE(limiter.blocked("old0", t0 + 600s + 1ns, 1));
}

// There are 800 attempts at one instant, so nothing expires. Exactly 50 may pass; more would mean
// that checking and recording are not one atomic step.
TEST(ReportLimiter, ConcurrentHitsNeverExceedTheLimit) {
  ReportLimiter limiter;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) admitted += limiter.allow("k", t0, 50) ? 1 : 0;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 50);
}

TEST(Inflight, SlotsAreTakenAndGivenBack) {
  Inflight slots;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(slots.acquire("k", 4));
  EXPECT_FALSE(slots.acquire("k", 4));
  EXPECT_TRUE(slots.acquire("other", 4));
  slots.release("k");
  EXPECT_TRUE(slots.acquire("k", 4));
  // Three of the first four slots plus the one taken again make four to return.
  for (int i = 0; i < 4; ++i) slots.release("k");
  EXPECT_EQ(slots.held("k"), 0);
  slots.release("k");  // nothing taken: no effect, no debt
  // If the extra release had pushed the count to -1, the second acquire with limit 1 would
  // succeed.
  EXPECT_TRUE(slots.acquire("k", 1));
  EXPECT_FALSE(slots.acquire("k", 1));
  EXPECT_FALSE(slots.acquire("none", 0));
  EXPECT_EQ(slots.held("none"), 0);
}

class LoginLimiterTest : public ::testing::Test {
 protected:
  TimePoint now_ = t0;
  // The clock reads now_ at each call, so a test moves the window by assigning to now_.
  LoginLimiter limiter_{[this] { return now_; }};
};

// Ten failures, one second apart, block at 10 but not at 11. Just past 900s the first one expires
// and nine remain, which still blocks at 9.
TEST_F(LoginLimiterTest, ThresholdInsideTheWindow) {
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(limiter_.blockedN("1.2.3.4", 10));
    limiter_.fail("1.2.3.4");
    now_ += 1s;
  }
  EXPECT_TRUE(limiter_.blockedN("1.2.3.4", 10));
  EXPECT_FALSE(limiter_.blockedN("1.2.3.5", 10));
  EXPECT_FALSE(limiter_.blockedN("1.2.3.4", 11));
  // The first failure was at t0: exactly at the cut-off it still counts.
  now_ = t0 + 900s;
  EXPECT_TRUE(limiter_.blockedN("1.2.3.4", 10));
  now_ += 1ns;
  EXPECT_FALSE(limiter_.blockedN("1.2.3.4", 10));
  EXPECT_TRUE(limiter_.blockedN("1.2.3.4", 9));
}

// Asking about a key whose failures have all expired must leave no empty entry behind.
TEST_F(LoginLimiterTest, KeyDisappearsWhenItsFailuresExpire) {
  limiter_.fail("user:ann");
  EXPECT_EQ(limiter_.size(), 1u);
  now_ += 901s;
  EXPECT_FALSE(limiter_.blockedN("user:ann", 1));
  EXPECT_EQ(limiter_.size(), 0u);
}

// The map is above its threshold and entirely stale, so recording one more failure sweeps out
// everything but the new key.
TEST_F(LoginLimiterTest, SweepBoundsTheMap) {
  for (std::size_t i = 0; i <= LoginLimiter::kSweepAbove; ++i) limiter_.fail(std::to_string(i));
  EXPECT_EQ(limiter_.size(), LoginLimiter::kSweepAbove + 1);
  now_ += 901s;
  limiter_.fail("fresh");
  EXPECT_EQ(limiter_.size(), 1u);
  EXPECT_TRUE(limiter_.blockedN("fresh", 1));
}

// 8 threads times 50 failures make 400, so blocking at 400 but not at 401 proves the exact count.
// The threads only read now_.
TEST_F(LoginLimiterTest, ConcurrentFailuresAreAllRecorded) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) limiter_.fail("k");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(limiter_.blockedN("k", 400));
  EXPECT_FALSE(limiter_.blockedN("k", 401));
}

}  // namespace
}  // namespace tvn

namespace tvn {

// Two live leases use up the limit of 2, so a third take returns nothing. Leaving the inner scope
// ends the leases, with no explicit release.
TEST(SlotLease, HoldsItsSlotUntilItEnds) {
  Inflight slots;
  {
    auto first = SlotLease::take(slots, "k", 2);
    ASSERT_TRUE(first);
    auto moved = std::move(*first);  // a moved-from lease releases nothing
    auto second = SlotLease::take(slots, "k", 2);
    ASSERT_TRUE(second);
    EXPECT_FALSE(SlotLease::take(slots, "k", 2));
    EXPECT_EQ(slots.held("k"), 2);
  }
  EXPECT_EQ(slots.held("k"), 0);
}

}  // namespace tvn
