#include "store/batch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace tvn
