#pragma once
// The base of the store fixtures: a store on a real SQLite file in a fresh
// directory, whose clock reads now_ (seconds since the epoch). Fixtures add
// their rows in their own SetUp after calling this one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "store/all/store.h"
#include "unit/store_fixture.h"

namespace tvn::testing {

// Projects 1 "Shop" (key k1) and 2 "Blog" (k2), nothing else set.
inline constexpr const char* kTwoProjects =
    "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
    "(1, 'Shop', 'k1', 1, 1), (2, 'Blog', 'k2', 1, 1);";

class ClockedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.file("t.db"));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = std::move(*s);
    store_->setClock([this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load()));
    });
  }

  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::atomic<std::int64_t> now_{1700000000};
};

}  // namespace tvn::testing
