#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "store/core.h"

namespace tvn {
namespace {

using store::FairMutex;

// Each caller waits behind those that came before it, including the holder
// that unlocks and asks again at once: a plain mutex would usually let that
// one straight back in ahead of the sleepers.
TEST(FairMutex, TurnsGoInArrivalOrder) {
  FairMutex mu;
  std::vector<int> order;  // appended to under mu only
  std::unique_lock held = mu.lock();
  constexpr int kWaiters = 6;
  std::vector<std::thread> threads;
  for (int i = 1; i <= kWaiters; ++i) {
    threads.emplace_back([&, i] {
      std::unique_lock turn = mu.lock();
      order.push_back(i);
    });
    // The next one starts only once this one has drawn its number.
    while (mu.waiting() < static_cast<std::uint64_t>(i)) std::this_thread::yield();
  }
  held.unlock();
  held = mu.lock();
  order.push_back(0);
  held.unlock();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 0}));
  EXPECT_EQ(mu.waiting(), 0u);
}

// Under steady contention it still excludes: nobody finds another inside, and
// no increment is lost. Each thread unlocks and asks again at once, so every
// turn after the first is a hand-over to a waiter.
TEST(FairMutex, ExcludesUnderContention) {
  FairMutex mu;
  bool inside = false;
  int count = 0;
  int overlaps = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::unique_lock turn = mu.lock();
        if (inside) ++overlaps;
        inside = true;
        ++count;
        inside = false;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(count, kThreads * kRounds);
  EXPECT_EQ(mu.waiting(), 0u);
}

}  // namespace
}  // namespace tvn
