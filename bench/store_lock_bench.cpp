// The store's arrival-order lock under contention, against std::mutex and
// against the same ticket order with one condition variable that every turn
// wakes in full (the lock's earlier form), each thread taking the lock around
// a short piece of work the size of a cached one-row read.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ratio_main.h"
#include "store/core.h"

namespace {

// The earlier lock: a turn is announced to every waiter at once.
class BroadcastTicketMutex {
 public:
  std::unique_lock<std::mutex> lock() {
    std::unique_lock queue(queue_);
    const std::uint64_t mine = drawn_++;
    turn_.wait(queue, [&] { return served_ == mine; });
    queue.unlock();
    std::unique_lock held(held_);
    queue.lock();
    ++served_;
    queue.unlock();
    turn_.notify_all();
    return held;
  }

 private:
  std::mutex queue_;
  std::condition_variable turn_;
  std::uint64_t drawn_ = 0;
  std::uint64_t served_ = 0;
  std::mutex held_;
};

// About a microsecond of work that the compiler cannot drop.
void work() {
  std::uint64_t x = 1;
  for (int i = 0; i < 300; ++i) benchmark::DoNotOptimize(x = x * 6364136223846793005u + 1);
}

tvn::store::FairMutex fair;
BroadcastTicketMutex broadcast;
std::mutex plain;

void fairMutex(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_lock held = fair.lock();
    work();
  }
}

void broadcastTicket(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_lock held = broadcast.lock();
    work();
  }
}

void stdMutex(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard held(plain);
    work();
  }
}

// Run with --benchmark_enable_random_interleaving=true and repetitions on a
// shared machine, so that its load falls on each kind alike.
BENCHMARK(stdMutex)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(fairMutex)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();
BENCHMARK(broadcastTicket)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<tvn::bench::Ratio> ratios;
  for (const char* n : {"1", "8", "32"}) {
    const std::string t = std::string("/real_time/threads:") + n;
    ratios.push_back({std::string("arrival-order lock / std::mutex, threads ") + n, "fairMutex" + t,
                      "stdMutex" + t});
    ratios.push_back({std::string("arrival-order lock / broadcast ticket lock, threads ") + n,
                      "fairMutex" + t, "broadcastTicket" + t});
  }
  return tvn::bench::runWithRatios(argc, argv, std::move(ratios));
}
