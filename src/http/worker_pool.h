#pragma once
// The threads that run the handlers, which may block. Waking a sleeping thread
// costs a futex wake and two context switches, more than a short handler takes;
// with every idle thread eligible, nearly each job woke one. So only a few
// workers (`active`) are kept awake for the queue: under load they find the
// next job queued when they finish one and never sleep. A worker that stays in
// one job longer than the stall time (an upload read, a slow transaction,
// bcrypt) counts as blocked, and a sleeping worker is woken in its place, so
// blocked jobs hold the queue up for at most about that long.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tvn::http {

class WorkerPool {
 public:
  using Job = std::move_only_function<void()>;

  // threads workers in all, of which about active (at least 1) are kept awake
  // for the queue. When the system refuses some of the threads the pool runs
  // with those that started; when it refuses all, this throws.
  WorkerPool(std::size_t threads, std::size_t active,
             std::chrono::steady_clock::duration stall = std::chrono::milliseconds(1));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs job on one of the workers; jobs start in the order posted. An
  // exception a job throws is logged and the worker goes on.
  void post(Job job);
  // Returns once every job posted so far, and every job those post, has run
  // and the workers have ended. Later posts are dropped.
  void join();

 private:
  struct Worker {
    std::condition_variable wake;
    bool called = false;  // woken, or told to end
    bool inJob = false;
    bool blocked = false;    // counted in blocked_
    std::uint64_t jobs = 0;  // jobs started
    std::uint64_t seen = 0;  // jobs at the watcher's last look
  };

  void work(Worker& me);
  // Marks workers still in the job they were in at the last look as blocked,
  // and wakes sleepers for the jobs nobody is free to take.
  void watch();
  // Whether another sleeper should be woken for the queued jobs (under mu_).
  bool wantsWorker() const;
  // Wakes the sleeper that slept last (under mu_, with one asleep); the caller notifies it.
  Worker* callOne();

  const std::size_t active_;
  const std::chrono::steady_clock::duration stall_;
  std::mutex mu_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> asleep_;  // the last to sleep is woken first: its cache is warm
  std::size_t awake_ = 0;        // workers not asleep
  std::size_t busy_ = 0;         // workers in a job
  std::size_t blocked_ = 0;      // busy workers found in one job for a stall time
  std::condition_variable watcher_;
  bool watcherIdle_ = false;  // the watcher sleeps until a job is posted
  bool stopping_ = false;
  bool ended_ = false;
  std::vector<std::thread> threads_;
  std::thread watchThread_;
};

}  // namespace tvn::http
