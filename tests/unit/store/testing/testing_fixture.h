#pragma once
// A store with two projects (1 with tester mail on, 2 off) for the test-task
// and known-issue tests; tasks, tickets and reports are added per test.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "store/all/store.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"

namespace tvn::testing {

class TestingStore : public ClockedStore {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    run(*store_,
        "INSERT INTO projects (id, name, key, features, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', '{\"tester_email\":true}', 1, 1), (2, 'Blog', 'k2', '{}', 1, 1)");
  }

  std::int64_t task(std::int64_t project = 1, const std::string& title = "Pay") {
    Task t;
    t.project_id = project;
    t.title = title;
    EXPECT_TRUE(store_->CreateTask(t).has_value());
    return t.id;
  }

  // A report of a tester; c names it "r_aaaaaaaaaaaaaaa" + c.
  void report(char c, const std::string& ref, const std::string& email, std::int64_t created = 1,
              std::int64_t project = 1, const std::string& identify = "{}",
              const std::string& name = "Ann") {
    run(*store_,
        "INSERT INTO reports (id, project_id, kind, status, email, name, comment, identify, "
        "tester_ref, created_at, tester_updated_at) VALUES ('" +
            rid(c) + "', " + std::to_string(project) + ", 'bug', 'new', '" + email + "', '" + name +
            "', 'c', '" + identify + "', '" + ref + "', " + std::to_string(created) + ", " +
            std::to_string(created) + ")");
  }
  static std::string rid(char c) { return "r_aaaaaaaaaaaaaaa" + std::string(1, c); }
  std::string q(const std::string& sql) { return scalar(*store_, sql); }
};

}  // namespace tvn::testing
