#include "base/admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace tvn {
namespace {

using namespace std::chrono_literals;

// With every place taken, only as many callers as there are waiting places
// wait; the others are turned away at once rather than holding their thread.
TEST(Admission, TurnsAwayAtOnceBeyondTheWaitingPlaces) {
  Admission gate(2, 2, 1);
  auto a = gate.take(1, 0ms), b = gate.take(1, 0ms);
  ASSERT_TRUE(a && b);
  auto waiter = std::async(std::launch::async, [&] { return gate.take(1, 20s).has_value(); });
  std::this_thread::sleep_for(100ms);  // the waiter is waiting by now
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(gate.take(1, 20s)) << "a second waiter was let in";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  a.reset();
  ASSERT_EQ(waiter.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

// A waiter that timed out gives its place back, and one that waits gets the
// room that frees before a newcomer does.
TEST(Admission, WaitersGoFirstAndTimedOutOnesLeave) {
  Admission gate(1, 1, 1);
  std::optional<Admission::Lease> held = gate.take(1, 0ms);
  ASSERT_TRUE(held);
  EXPECT_FALSE(gate.take(1, 20ms));  // timed out: its place is free again
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    auto lease = gate.take(1, 20s);
    got = lease.has_value();
    std::this_thread::sleep_for(50ms);
  });
  std::this_thread::sleep_for(100ms);
  held.reset();
  EXPECT_FALSE(gate.take(1, 0ms)) << "a newcomer went before the waiter";
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(gate.available(), 1);
}

// Work that turns out smaller than it reserved gives the rest back at once.
TEST(Admission, ShrinkingALeaseMakesRoom) {
  Admission gate(100, 4, 0);
  auto big = gate.take(90, 0ms);
  ASSERT_TRUE(big);
  EXPECT_FALSE(gate.take(20, 0ms));
  big->shrinkTo(30);
  big->shrinkTo(80);  // never grows
  EXPECT_EQ(gate.available(), 70);
  auto more = gate.take(70, 0ms);
  ASSERT_TRUE(more);
  big.reset();
  more.reset();
  EXPECT_EQ(gate.available(), 100);
}

}  // namespace
}  // namespace tvn
