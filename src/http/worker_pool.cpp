#include "http/worker_pool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/log.h"

namespace tvn::http {

WorkerPool::WorkerPool(std::size_t threads, std::size_t active,
                       std::chrono::steady_clock::duration stall)
    : active_(std::max<std::size_t>(active, 1)), stall_(stall) {
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  threads_.reserve(threads);
  watchThread_ = std::thread([this] { watch(); });
  try {
    for (auto& w : workers_) {
      {
        std::lock_guard lock(mu_);
        ++awake_;  // it finds the queue empty and goes to sleep
      }
      try {
        threads_.emplace_back([this, me = w.get()] { work(*me); });
      } catch (...) {
        std::lock_guard lock(mu_);
        --awake_;
        throw;
      }
    }
  } catch (...) {
    // Out of threads (a process limit): run with the workers that started, or,
    // with none, end the watcher and fail rather than leave joinable threads.
    if (threads_.empty()) {
      join();
      throw;
    }
    log::printf("http: {} of {} workers started: {}", threads_.size(), threads,
                log::what(std::current_exception()));
    std::lock_guard lock(mu_);
    workers_.resize(threads_.size());
  }
}

WorkerPool::~WorkerPool() { join(); }

bool WorkerPool::wantsWorker() const {
  if (asleep_.empty() || jobs_.size() <= awake_ - busy_) return false;
  return stopping_ || awake_ - blocked_ < active_;
}

WorkerPool::Worker* WorkerPool::callOne() {
  Worker* w = asleep_.back();
  asleep_.pop_back();
  w->called = true;
  ++awake_;
  return w;
}

void WorkerPool::post(Job job) {
  Worker* woken = nullptr;
  bool callWatcher = false;
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    jobs_.push_back(std::move(job));
    if (wantsWorker()) woken = callOne();
    callWatcher = std::exchange(watcherIdle_, false);
  }
  if (woken) woken->wake.notify_one();
  if (callWatcher) watcher_.notify_one();
}

void WorkerPool::join() {
  std::vector<std::thread> threads;
  std::thread watcher;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
    watcher.swap(watchThread_);
    while (!asleep_.empty()) callOne()->wake.notify_one();
  }
  watcher_.notify_all();
  for (auto& t : threads) t.join();
  if (watcher.joinable()) watcher.join();
  std::lock_guard lock(mu_);
  ended_ = true;
}

void WorkerPool::work(Worker& me) {
  std::unique_lock lock(mu_);
  for (;;) {
    // While stopping every worker helps to empty the queue.
    if (!jobs_.empty() && (stopping_ || awake_ - blocked_ <= active_)) {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      me.inJob = true;
      ++me.jobs;
      ++busy_;
      lock.unlock();
      log::guarded("http: a worker's job", job);
      job = nullptr;  // what the job holds is freed outside the lock
      lock.lock();
      me.inJob = false;
      --busy_;
      if (std::exchange(me.blocked, false)) --blocked_;
      continue;
    }
    --awake_;
    // A running job may still post one; the last worker out wakes the rest.
    if (stopping_ && jobs_.empty() && busy_ == 0) {
      while (!asleep_.empty()) callOne()->wake.notify_one();
      return;
    }
    asleep_.push_back(&me);
    me.wake.wait(lock, [&] { return me.called; });
    me.called = false;
  }
}

void WorkerPool::watch() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // Nothing to watch while nothing is queued and every running job is
    // already counted as blocked: only a post changes that.
    if (jobs_.empty() && busy_ == blocked_) {
      watcherIdle_ = true;
      watcher_.wait(lock, [&] { return !watcherIdle_ || stopping_; });
      watcherIdle_ = false;
      continue;
    }
    watcher_.wait_for(lock, stall_);
    for (auto& w : workers_) {
      if (w->inJob && !w->blocked && w->jobs == w->seen) {
        w->blocked = true;
        ++blocked_;
      }
      w->seen = w->jobs;
    }
    while (wantsWorker()) callOne()->wake.notify_one();
  }
}

}  // namespace tvn::http
