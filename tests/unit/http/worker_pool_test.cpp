#include "http/worker_pool.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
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
  // Dropped at once: the workers are gone, so a queued job would only be held.
  auto held = std::make_shared<int>(0);
  pool.post([held] { ++*held; });
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(*held, 0);
}

// Voluntary context switches of the process's live threads: a thread's
// sleeps and wake-ups (the process total would also take in threads that
// ended meanwhile).
long liveThreadSwitches() {
  long sum = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) sum += std::stol(line.substr(24));
  }
  return sum;
}

// While the only running job is counted as blocked and nothing is queued, the
// watcher sleeps rather than looking every stall time (a stalled upload would
// cost a share of a core for minutes).
TEST(WorkerPool, WatcherSleepsWhileEveryRunningJobIsBlocked) {
  WorkerPool pool(4, 1, 1ms);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  pool.post([open] { open.wait(); });
  std::this_thread::sleep_for(200ms);  // long enough to count as blocked, also on a busy machine
  const long before = liveThreadSwitches();
  std::this_thread::sleep_for(300ms);
  const long after = liveThreadSwitches();
  gate.set_value();
  // A watcher that kept looking would have slept and woken about 300 times.
  EXPECT_LT(after - before, 30);
}

// In a child process: a pool made where the whole process may have only that
// many threads. Exits 0 when the pool ran its jobs (runs) or refused to start
// with an exception (!runs).
[[noreturn]] void poolUnderThreadLimit(rlim_t processes, bool runs) {
  // The limit binds only an unprivileged user, so the child becomes one.
  const rlimit limit{processes, processes};
  if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::setrlimit(RLIMIT_NPROC, &limit) != 0)
    std::_Exit(3);
  try {
    std::atomic<int> ran{0};
    WorkerPool pool(6, 2, 1ms);
    for (int i = 0; i < 20; ++i) pool.post([&] { ++ran; });
    pool.join();
    std::_Exit(ran == 20 && runs ? 0 : 1);
  } catch (const std::system_error&) {
    std::_Exit(runs ? 2 : 0);
  }
}

// A process out of threads: the pool runs with the workers it got, or, with
// none, fails as an exception instead of ending the process.
TEST(WorkerPool, StartsWithTheThreadsTheSystemGives) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become a user with no other threads";
  struct Case {
    rlim_t processes;  // for the whole process, its main thread included
    bool runs;
  };
  const Case cases[] = {{2, false}, {3, true}, {4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.processes);
    EXPECT_EXIT(poolUnderThreadLimit(c.processes, c.runs), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tvn::http
