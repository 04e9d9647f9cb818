// Plain reads beside the writer: under WAL they run on the read-only
// connections, see every commit made before they began and nothing of a
// transaction still open, and do not wait for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/all/store.h"
#include "store/reader_pool.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"

namespace tvn::testing {
namespace {

class StoreReaders : public ClockedStore {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    run(*store_, kTwoProjects);
  }

  std::string nameOf(std::int64_t id) {
    auto p = store_->GetProject(id);
    return p ? p->name : p.error().text();
  }
};

TEST_F(StoreReaders, ReadDoesNotWaitForAnOpenWriteAndSeesItOnceCommitted) {
  auto tx = store_->begin();
  ASSERT_TRUE(tx.has_value()) << tx.error().text();
  ASSERT_TRUE(tx->conn().exec("UPDATE projects SET name = 'Changed' WHERE id = 1"));
  auto read = std::async(std::launch::async, [&] { return nameOf(1); });
  const bool answered = read.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  ASSERT_TRUE(tx->commit());  // lets a read that waited for the lock go on
  EXPECT_TRUE(answered) << "the read waited for the open transaction";
  EXPECT_EQ(read.get(), "Shop");    // not the uncommitted name
  EXPECT_EQ(nameOf(1), "Changed");  // a read after the commit sees it
}

// A write and a read right after it on the same thread, many times over: the
// read always sees the write.
TEST_F(StoreReaders, ReadSeesTheWriteJustMade) {
  for (int i = 0; i < 200; ++i) {
    const std::string name = "name " + std::to_string(i);
    ASSERT_TRUE(store_->SetSetting("k", name));
    auto got = store_->Setting("k");
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_EQ(*got, name);
  }
}

// The sign-in checks read a session or token in one statement without a
// transaction of their own: once it is revoked, no reader still lets it
// through. Lookups from more threads than there are readers, so that every
// reader has answered before the revocation and answers after it.
TEST_F(StoreReaders, RevokedSessionsAndTokensFailOnEveryReader) {
  auto user = store_->CreateUser("admin", "password1");
  ASSERT_TRUE(user.has_value()) << user.error().text();
  auto session = store_->CreateSession(user->id);
  ASSERT_TRUE(session.has_value());
  auto token = store_->CreateAPIToken("script", false, user->id);
  ASSERT_TRUE(token.has_value());

  // How many of threads × rounds lookups succeed.
  auto found = [](const std::function<bool()>& lookup) {
    constexpr int kThreads = 3 * static_cast<int>(store::kReaderConnections);
    std::atomic<int> hits{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 30; ++i) hits += lookup() ? 1 : 0;
      });
    for (auto& t : threads) t.join();
    return hits.load() == kThreads * 30 ? "all" : hits.load() == 0 ? "none" : "some";
  };
  struct Case {
    const char* name;
    std::function<bool()> lookup;
    std::function<bool()> revoke;
  };
  const Case cases[] = {
      {"session", [&] { return store_->SessionUser(*session).has_value(); },
       [&] { return store_->DeleteSession(*session).has_value(); }},
      {"token", [&] { return store_->LookupAPIToken(token->secret).has_value(); },
       [&] { return store_->DeleteAPIToken(token->token.id).has_value(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(found(c.lookup), "all");
    ASSERT_TRUE(c.revoke());
    EXPECT_STREQ(found(c.lookup), "none");
  }
}

// More callers than readers: those that found every reader lent wait, and each
// reader given back wakes one of them, so all are served. A give-back that woke
// nobody would leave them waiting forever.
TEST(ReaderPool, EveryWaiterIsServedAsReadersComeBack) {
  std::vector<std::unique_ptr<store::Conn>> conns;
  for (int i = 0; i < 2; ++i) {
    auto c = store::Conn::open(":memory:");
    ASSERT_TRUE(c.has_value()) << c.error().text();
    conns.push_back(std::move(*c));
  }
  // Leaked on purpose: a waiter stuck on this fault must not outlive the pool.
  auto* pool = new store::ReaderPool(std::move(conns));
  std::vector<store::ReaderPool::Lease> held;
  for (int i = 0; i < 2; ++i) {
    auto lease = pool->lease();
    ASSERT_TRUE(lease.has_value());
    held.push_back(std::move(*lease));
  }
  constexpr int kWaiters = 8;
  auto served = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kWaiters; ++i)
    std::thread([pool, served] {
      auto lease = pool->lease();
      if (!lease) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ++*served;
    }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(served->load(), 0) << "a caller got a reader that was lent";
  held.clear();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (served->load() < kWaiters && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(served->load(), kWaiters) << "waiters were not woken as readers came back";
  EXPECT_TRUE(pool->close());
  delete pool;
}

// Once closed, reads fail instead of using a closed reader.
TEST_F(StoreReaders, ClosedStoreRefusesReads) {
  ASSERT_TRUE(store_->Close());
  auto p = store_->GetProject(1);
  EXPECT_FALSE(p.has_value());
}

}  // namespace
}  // namespace tvn::testing
