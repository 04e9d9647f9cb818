#pragma once
// Writes that arrive together share one transaction: callers that come while a
// batch is being written queue up, and the first caller to find no batch
// running writes everything queued so far, its own item included. Every caller
// returns only once a batch holding its item has been written or has failed.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "apierr/error.h"
#include "base/log.h"
#include "base/result.h"

namespace tvn::store {

// Item has a member `result`, an std::optional<Result<T>> that write fills.
template <class Item>
class BatchQueue {
 public:
  // what names the writes in the log line of a batch that threw.
  explicit BatchQueue(const char* what) : what_(what) {}

  // Queues item and returns once write (called as write(span of items), without
  // the queue's lock) has run on a batch holding it. What write stores in the
  // items is seen by their callers once run returns. A write that throws, or
  // leaves an item without a result, answers those items with an internal
  // error (its transaction, left by the exception, rolled back), and the queue
  // goes on with the next batch, also when answering the error throws in turn
  // (that item's own caller then gets the exception).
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
      try {
        writeAnswered(batch, write);
      } catch (...) {
        // Even the error path failed (out of memory): the batch still ends
        // here, and each caller whose item is left unanswered answers it below.
      }
      lock.lock();
      written_ = last;
      writing_ = false;
      done_.notify_all();
    }
    lock.unlock();
    if (!item.result) item.result = Fail(apierr::Internal(std::string(what_) + " failed"));
  }

 private:
  template <class Write>
  void writeAnswered(const std::vector<Item*>& batch, Write& write) {
    try {
      write(std::span<Item* const>(batch));
    } catch (...) {
      log::printf("store: {} of {} item(s) threw: {}", what_, batch.size(),
                  log::what(std::current_exception()));
      for (Item* p : batch) p->result = Fail(apierr::Internal(std::string(what_) + " failed"));
      return;
    }
    for (Item* p : batch)
      if (!p->result) p->result = Fail(apierr::Internal(std::string(what_) + " left unanswered"));
  }

  const char* what_;
  std::mutex mu_;
  std::condition_variable done_;
  std::vector<Item*> queue_;
  std::uint64_t queued_ = 0;   // items queued so far
  std::uint64_t written_ = 0;  // items written so far (batches end in queue order)
  bool writing_ = false;       // a caller is writing a batch
};

}  // namespace tvn::store
