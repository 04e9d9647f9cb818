/*
 * Exercises two guards on uploads: RateReader, which wraps a body reader and cuts off senders that
 * are too slow, and the slots that cap uploads held at once per sender, per project and in total.
 * A scripted body and a hand-moved clock replace network and time, so the rate cases run without
 * waiting. Slots have no release call here; they are given back when their leases are destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "server/intake/upload.h"

namespace tvn {
namespace {

using namespace std::chrono_literals;

// A body whose reads are scripted: bytes or a read error, one per call.
class ScriptedBody final : public http::BodyReader {
 public:
  std::deque<std::expected<std::size_t, http::ReadError>> script;
  std::vector<std::chrono::steady_clock::duration> deadlines;
  int reads = 0;
  std::expected<std::size_t, http::ReadError> read(char* buf, std::size_t n) override {
    ++reads;
    // An exhausted script reads as 0 bytes, not as an error.
    if (script.empty()) return 0;
    auto next = script.front();
    script.pop_front();
    if (next) std::memset(buf, 'x', std::min(n, *next));
    // The scripted count is returned even when it exceeds n, so a test's buffer must be at least
    // as large as what it scripts.
    return next;
  }
  void setReadDeadline(std::chrono::steady_clock::duration d) override { deadlines.push_back(d); }
  void limit(std::uint64_t) override {}
  std::uint64_t consumed() const override { return 0; }
};

struct FakeClock {
  TimePoint t{};
  NowFunc fn() {
    // The function captures this, so the clock has to outlive the reader using it; a change to t
    // shows at the next call.
    return [this] { return t; };
  }
};

TEST(RateReader, MinimumRateAfterTheGracePeriod) {
  struct Case {
    const char* label;
    std::size_t delivered;  // during the grace period
    std::chrono::milliseconds askAt;
    bool slow;
  };
  // The rows fit 8192 bytes for each second past the first 15: at 25 s that is 10 × 8192 = 81920,
  // so 81919 is one byte short. At 15001 ms, having delivered nothing is already too little.
  const Case cases[] = {
      {"inside the grace period nothing counts", 0, 15000ms, false},
      {"25 s with 81919 bytes", 81919, 25000ms, true},
      {"25 s with exactly 81920 bytes", 81920, 25000ms, false},
      {"just past the grace period with nothing", 0, 15001ms, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedBody body;
    FakeClock clock;
    RateReader r(body, clock.fn());
    char buf[100000];
    body.script.push_back(c.delivered);
    ASSERT_TRUE(r.read(buf, sizeof buf));
    clock.t += c.askAt;
    body.script.push_back(10);
    int before = body.reads;
    auto got = r.read(buf, sizeof buf);
    EXPECT_EQ(r.slow(), c.slow);
    EXPECT_EQ(!got, c.slow);
    EXPECT_EQ(body.reads - before, c.slow ? 0 : 1);  // a cut-off read reads nothing
  }
}

TEST(RateReader, DeadlineErrorsMarkTheSenderSlowOthersDoNot) {
  for (auto err : {http::ReadError::timeout, http::ReadError::tooLarge, http::ReadError::broken}) {
    ScriptedBody body;
    FakeClock clock;
    RateReader r(body, clock.fn());
    body.script.push_back(std::unexpected(err));
    char buf[10];
    EXPECT_FALSE(r.read(buf, sizeof buf));
    EXPECT_EQ(r.slow(), err == http::ReadError::timeout);
  }
}

TEST(RateReader, EveryReadGetsAShortDeadline) {
  ScriptedBody body;
  FakeClock clock;
  RateReader r(body, clock.fn());
  body.script = {5, 5};
  char buf[10];
  ASSERT_TRUE(r.read(buf, 10));
  ASSERT_TRUE(r.read(buf, 10));
  ASSERT_EQ(body.deadlines.size(), 2u);
  for (auto d : body.deadlines) {
    EXPECT_LE(d, std::chrono::steady_clock::duration(10s));
    EXPECT_GT(d, std::chrono::steady_clock::duration::zero());
  }
  EXPECT_EQ(r.consumed(), 10u);
}

TEST(UploadSlots, LimitsAndRelease) {
  UploadSlots slots;
  std::vector<UploadLease> held;
  // Four from one sender, then the fifth is refused; another sender still gets in.
  for (int i = 0; i < 4; ++i) {
    auto l = takeUploadSlots(slots, "10.0.0.1", "p1");
    ASSERT_TRUE(l);
    held.push_back(std::move(*l));
  }
  // The project differs here so that the sender's limit is the one reached.
  EXPECT_FALSE(takeUploadSlots(slots, "10.0.0.1", "p2"));
  EXPECT_EQ(slots.total.held("all"), 4);  // a refusal leaves the counters as they were
  for (int i = 0; i < 4; ++i) {
    auto l = takeUploadSlots(slots, "10.0.1." + std::to_string(i), "p1");
    ASSERT_TRUE(l);
    held.push_back(std::move(*l));
  }
  EXPECT_FALSE(takeUploadSlots(slots, "10.0.2.1", "p1"));  // ninth to one project
  EXPECT_EQ(slots.total.held("all"), 8);
  for (int i = 0; i < 24; ++i) {
    // Fresh senders and projects keep the two smaller limits out of play while 8 + 24 brings the
    // total to 32.
    auto l = takeUploadSlots(slots, "10.1.0." + std::to_string(i), "q" + std::to_string(i));
    ASSERT_TRUE(l);
    held.push_back(std::move(*l));
  }
  EXPECT_FALSE(takeUploadSlots(slots, "10.2.0.1", "other"));  // the 33rd anywhere
  EXPECT_EQ(slots.total.held("all"), 32);
  held.pop_back();
  // This lease is a temporary and is released right away, so clear() can bring the total back to
  // 0.
  EXPECT_TRUE(takeUploadSlots(slots, "10.2.0.1", "other"));
  held.clear();
  EXPECT_EQ(slots.total.held("all"), 0);
  EXPECT_EQ(slots.sender.held(hashKey({"up", "10.0.0.1"})), 0);
  EXPECT_EQ(slots.project.held(hashKey({"up-p", "p1"})), 0);
}

}  // namespace
}  // namespace tvn
