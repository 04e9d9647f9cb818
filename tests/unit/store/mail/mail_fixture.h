#pragma once
// A store with two projects (tester mail on in 1, off in 2) and three tickets,
// reports added per test, for the mail-queue tests.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "store/all/store.h"
#include "store/mail/mail_queue.h"
#include "store/mail/tester_status.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn::testing {

// Project 1 has tester mail on, project 2 off; tickets 1 (open) and 3 (done)
// in project 1. Reports are added per test.
class MailStore : public ClockedStore {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    run(*store_,
        "INSERT INTO projects (id, name, key, features, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', '{\"tester_email\":true}', 1, 1), (2, 'Blog', 'k2', '{}', 1, 1);"
        "INSERT INTO tickets (id, project_id, title, col, created_at, updated_at) VALUES "
        "(1, 1, 'Open one', 'open', 1, 1), (2, 1, 'Testing', 'test', 1, 1),"
        "(3, 1, 'Done one', 'done', 1, 1);");
  }

  void add(char c, const std::string& email, std::int64_t project = 1,
           const std::string& status = "new") {
    run(*store_,
        "INSERT INTO reports (id, project_id, kind, status, email, lang, name, comment, "
        "created_at, tester_updated_at) VALUES ('" +
            rid(c) + "', " + std::to_string(project) + ", 'bug', '" + status + "', '" + email +
            "', 'de', 'Ann' || char(13, 10, 0) || 'Bcc: x@evil.test', 'c', 1, 1)");
  }

  std::string q(const std::string& sql) { return scalar(*store_, sql); }
  std::string of(char c, const std::string& column) {
    return q("SELECT " + column + " FROM reports WHERE id = '" + rid(c) + "'");
  }
  std::string queued(char c, const std::string& kind = "done") {
    return q("SELECT COUNT(*) FROM mail_queue WHERE report_id = '" + rid(c) + "' AND kind = '" +
             kind + "'");
  }

  // Runs a helper inside a transaction that is committed on success.
  template <typename F>
  Result<void> inTx(F&& f) {
    Tx tx = TRY(store_->begin());
    TRY(f(tx.conn()));
    return tx.commit();
  }
  Result<void> enqueue(char c, std::string_view kind, std::int64_t note = 0) {
    const std::string id = rid(c);
    return inTx([&](store::Conn& conn) { return enqueueMail(conn, id, kind, note, now_); });
  }
  Result<void> sync(std::vector<std::string> ids) {
    return inTx([&](store::Conn& conn) { return syncTester(conn, ids, now_); });
  }

  using Tx = store::Tx;
};

}  // namespace tvn::testing
