#pragma once
// A store with two projects, two accounts and a clock the test moves, for the
// ticket tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "store/all/store.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn::testing {

class TicketStore : public ClockedStore {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    auto ann = store_->CreateUser("ann", "password1");
    auto bob = store_->CreateUser("bob", "password1");
    ASSERT_TRUE(ann && bob);
    ann_ = {ann->id, "ann"};
    bob_ = {bob->id, "bob"};
    run(*store_, kTwoProjects);
  }

  // A report of the project; release and screenshot as given.
  void report(char c, int project, const std::string& release = "",
              const std::string& screenshot = "", std::int64_t createdAt = 0) {
    run(*store_,
        "INSERT INTO reports (id, project_id, kind, status, name, comment, release, screenshot, "
        "created_at) VALUES ('" +
            rid(c) + "', " + std::to_string(project) + ", 'bug', 'new', '', '', '" + release +
            "', '" + screenshot + "', " + std::to_string(createdAt ? createdAt : 1000 + c) + ")");
  }

  // A ticket made through CreateTicket; its id.
  std::int64_t ticket(std::int64_t project, const std::string& title,
                      const std::string& column = "", std::vector<std::string> reports = {}) {
    TicketInput in;
    in.ProjectID = project;
    in.Title = title;
    in.Column = column;
    auto t = store_->CreateTicket(in, reports, ann_);
    EXPECT_TRUE(t.has_value()) << (t ? "" : t.error().text());
    return t ? t->id : 0;
  }

  std::string col(std::int64_t id) {
    return scalar(*store_,
                  "SELECT col || ':' || position FROM tickets WHERE id = " + std::to_string(id));
  }

  // The ticket's entries as "kind from>to" joined with ", ".
  std::string history(std::int64_t id) {
    auto events = store_->ListTicketEvents(id);
    EXPECT_TRUE(events.has_value());
    std::string out;
    for (const TicketEvent& e : events.value_or(std::vector<TicketEvent>{})) {
      if (!out.empty()) out += ", ";
      out += e.kind;
      if (!e.from.empty() || !e.to.empty()) out += " " + e.from + ">" + e.to;
    }
    return out;
  }

  Actor ann_, bob_;
};

}  // namespace tvn::testing
