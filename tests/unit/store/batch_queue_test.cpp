#include "store/batch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/result.h"

namespace tvn {
namespace {

struct QueuedItem {
  int value = 0;
  std::optional<Result<int>> result;
};

// A write that throws answers every item of its batch with an error instead of
// leaving the queue marked as writing, and the next caller's batch is written.
TEST(BatchQueue, ThrowingWriteAnswersItsBatchAndTheQueueGoesOn) {
  store::BatchQueue<QueuedItem> queue("test write");
  std::atomic<int> entered = 0;
  std::atomic<bool> release = false;
  constexpr int kCallers = 4;
  std::vector<QueuedItem> items(kCallers);
  std::vector<std::thread> threads;
  // The first writer holds its batch until the others have queued behind it,
  // then every batch of this round throws.
  auto throwing = [&](std::span<QueuedItem* const>) {
    if (entered++ == 0)
      while (!release) std::this_thread::yield();
    throw std::runtime_error("disk on fire");
  };
  for (int i = 0; i < kCallers; ++i) {
    items[i].value = i;
    threads.emplace_back([&, i] { queue.run(items[i], throwing); });
    if (i == 0)
      while (entered == 0) std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  for (std::thread& t : threads) t.join();
  for (const QueuedItem& item : items) {
    ASSERT_TRUE(item.result.has_value());
    EXPECT_FALSE(*item.result);
  }

  QueuedItem next{7, std::nullopt};
  queue.run(next, [](std::span<QueuedItem* const> batch) {
    for (QueuedItem* p : batch) p->result = p->value * 2;
  });
  ASSERT_TRUE(next.result.has_value());
  ASSERT_TRUE(*next.result);
  EXPECT_EQ(**next.result, 14);
}

// A write that returns without answering an item leaves it with an error
// rather than with nothing for its caller to read.
TEST(BatchQueue, UnansweredItemGetsAnError) {
  store::BatchQueue<QueuedItem> queue("test write");
  QueuedItem item;
  queue.run(item, [](std::span<QueuedItem* const>) {});
  ASSERT_TRUE(item.result.has_value());
  EXPECT_FALSE(*item.result);
}

// An item whose answer cannot be stored the first time an error is put in it,
// as when the error's text cannot be allocated.
struct FlakyItem {
  struct Answer {
    std::optional<Result<int>> value;
    bool refuseError = false;
    explicit operator bool() const { return value.has_value(); }
    Answer& operator=(std::unexpected<apierr::Error> e) {
      if (std::exchange(refuseError, false)) throw std::bad_alloc();
      value = std::move(e);
      return *this;
    }
    Answer& operator=(int v) {
      value = v;
      return *this;
    }
  };
  Answer result;
};

// When answering a thrown write fails in turn, the batch still ends: the
// caller gets an answer and a later caller's batch is written rather than
// waiting forever for a writer that is gone.
TEST(BatchQueue, FailingErrorPathStillEndsTheBatch) {
  // Leaked on purpose: a caller stuck on this fault must not outlive the queue.
  auto* queue = new store::BatchQueue<FlakyItem>("test write");
  FlakyItem first;
  first.result.refuseError = true;
  try {
    queue->run(first,
               [](std::span<FlakyItem* const>) { throw std::runtime_error("disk on fire"); });
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "the failure to answer reached the caller";
  }
  ASSERT_TRUE(first.result);
  EXPECT_FALSE(*first.result.value);

  std::promise<int> answered;
  std::thread([queue, &answered] {
    FlakyItem next;
    queue->run(next, [](std::span<FlakyItem* const> batch) {
      for (FlakyItem* p : batch) p->result = 14;
    });
    answered.set_value(next.result ? **next.result.value : -1);
  }).detach();
  std::future<int> got = answered.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the next write waits for a batch that never ends";
  EXPECT_EQ(got.get(), 14);
  delete queue;
}

}  // namespace
}  // namespace tvn
