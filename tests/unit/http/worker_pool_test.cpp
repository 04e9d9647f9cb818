#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tvn::http {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, OneAwakeWorkerRunsShortJobsOneAtATimeInOrder) {
  std::mutex mu;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::promise<void> last;
  std::future<void> done = last.get_future();
  {
    // A stall time no job reaches: nothing counts as blocked, so no second
    // worker is ever woken.
    WorkerPool pool(8, 1, 1h);
    for (int i = 0; i < 200; ++i)
      pool.post([&, i] {
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        {
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        std::this_thread::sleep_for(i % 20 == 0 ? 1ms : 0ms);
        --running;
        if (i == 199) last.set_value();
      });
    // Not joined before the last job ran: while joining every worker helps.
    ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  }
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[i], i);
  EXPECT_EQ(most.load(), 1);
}

TEST(WorkerPool, BlockedJobsDoNotHoldTheQueueUp) {
  // Each job waits for the one posted after it, so with one awake worker the
  // chain only ends if workers are woken for the jobs queued behind the
  // blocked ones.
  WorkerPool pool(6, 1, 2ms);
  constexpr int kChain = 5;
  std::vector<std::promise<void>> ran(kChain);
  std::vector<std::shared_future<void>> done;
  for (auto& p : ran) done.push_back(p.get_future().share());
  for (int i = 0; i < kChain; ++i)
    pool.post([&, i] {
      if (i + 1 < kChain) done[i + 1].wait();
      ran[i].set_value();
    });
  for (int i = 0; i < kChain; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(done[i].wait_for(20s), std::future_status::ready);
  }
}

TEST(WorkerPool, JoinRunsQueuedAndFollowOnJobsAndSurvivesThrowingOnes) {
  std::atomic<int> ran{0};
  WorkerPool pool(3, 1);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  pool.post([open] { open.wait(); });  // holds the awake worker while jobs queue
  pool.post([] { throw std::runtime_error("boom"); });
  for (int i = 0; i < 20; ++i)
    pool.post([&] {
      ++ran;
      pool.post([&] { ++ran; });  // posted while the pool may be joining
    });
  std::thread joiner([&] { pool.join(); });
  gate.set_value();
  joiner.join();
  EXPECT_EQ(ran.load(), 40);
  pool.post([&] { ++ran; });  // dropped: the workers are gone
  EXPECT_EQ(ran.load(), 40);
}

}  // namespace
}  // namespace tvn::http
