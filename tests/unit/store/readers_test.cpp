// Plain reads beside the writer: under WAL they run on the read-only
// connections, see every commit made before they began and nothing of a
// transaction still open, and do not wait for it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "store/all/store.h"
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

// Once closed, reads fail instead of using a closed reader.
TEST_F(StoreReaders, ClosedStoreRefusesReads) {
  ASSERT_TRUE(store_->Close());
  auto p = store_->GetProject(1);
  EXPECT_FALSE(p.has_value());
}

}  // namespace
}  // namespace tvn::testing
