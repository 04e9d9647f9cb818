#pragma once
// Writes that arrive together share one transaction: callers that come while a
// batch is being written queue up, and the first caller to find no batch
// running writes everything queued so far, its own item included. Every caller
// returns only once a batch holding its item has been written.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace tvn::store {

template <class Item>
class BatchQueue {
 public:
  // Queues item and returns once write (called as write(span of items), without
  // the queue's lock) has run on a batch holding it. What write stores in the
  // items is seen by their callers once run returns.
  template <class Write>
  void run(Item& item, Write&& write) {
    std::unique_lock lock(mu_);
    queue_.push_back(&item);
    const std::uint64_t mine = ++queued_;
    while (written_ < mine) {
      if (writing_) {
        done_.wait(lock);
        continue;
      }
      writing_ = true;
      std::vector<Item*> batch = std::exchange(queue_, {});
      const std::uint64_t last = queued_;
      lock.unlock();
      write(std::span<Item* const>(batch));
      lock.lock();
      written_ = last;
      writing_ = false;
      done_.notify_all();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<Item*> queue_;
  std::uint64_t queued_ = 0;   // items queued so far
  std::uint64_t written_ = 0;  // items written so far (batches end in queue order)
  bool writing_ = false;       // a caller is writing a batch
};

}  // namespace tvn::store
