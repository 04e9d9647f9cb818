/*
 * Seeds the store from ClockedStore with two projects and lets tests write error rows by plain
 * SQL. The writers bypass the recording path, so a test must keep a group's count, its release
 * tallies and its events consistent itself. Nothing is derived: a tally or an event leaves the
 * group row as it was.
 */
#pragma once
// A store with two projects, a settable clock and direct writers of error
// groups and their rows, for the tests of the error views, changes, purge
// and releases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "store/all/store.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"

namespace tvn::testing {

class ErrorStoreTest : public ClockedStore {
 protected:
  void SetUp() override {
    // Stops here if the base setup failed, since store_ is used right after.
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    run(*store_,
        "INSERT INTO projects (id, name, key, retention_days, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 30, 1, 1), (2, 'Blog', 'k2', 0, 1, 1)");
  }

  // Designated initializers must follow declaration order, so moving a field breaks callers. Set
  // id in each case: it is the row id and also makes the fingerprint, 2 giving fp2.
  struct Group {
    std::int64_t id = 0;
    std::int64_t project = 1;
    std::string title = "TypeError: x";
    std::string culprit = "";
    std::string message = "";
    std::string status = "open";
    std::int64_t count = 1;
    std::int64_t users = 0;
    std::int64_t firstSeen = 1000;
    std::int64_t lastSeen = 1000;
    std::string firstRelease = "";
  };

  // Writes a group row as it stands, without tallies.
  void group(const Group& g) {
    run(*store_,
        "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, culprit, message, "
        "status, count, users, first_seen, last_seen, first_release, created_at, updated_at) "
        "VALUES (" +
            std::to_string(g.id) + ", " + std::to_string(g.project) + ", 'fp" +
            std::to_string(g.id) + "', 'error', " + quote(g.title) + ", " + quote(g.culprit) +
            ", " + quote(g.message) + ", " + quote(g.status) + ", " + std::to_string(g.count) +
            ", " + std::to_string(g.users) + ", " + std::to_string(g.firstSeen) + ", " +
            std::to_string(g.lastSeen) + ", " + quote(g.firstRelease) + ", 1, 1)");
  }

  // The insert names no columns, so the values must stay in the table's own order: group, release,
  // count, first, last.
  void tally(std::int64_t groupID, const std::string& release, std::int64_t count,
             std::int64_t first, std::int64_t last) {
    run(*store_, "INSERT INTO error_group_releases VALUES (" + std::to_string(groupID) + ", " +
                     quote(release) + ", " + std::to_string(count) + ", " + std::to_string(first) +
                     ", " + std::to_string(last) + ")");
  }

  // A non-empty extra goes into the context column; otherwise the column is left out and takes its
  // default.
  std::int64_t event(std::int64_t groupID, std::int64_t createdAt, const std::string& extra = "") {
    run(*store_, "INSERT INTO error_events (group_id, created_at, message" +
                     std::string(extra.empty() ? "" : ", context") + ") VALUES (" +
                     std::to_string(groupID) + ", " + std::to_string(createdAt) + ", 'm'" +
                     (extra.empty() ? "" : ", " + quote(extra)) + ")");
    // No id was given, so SQLite numbered the new row past the largest one.
    return std::stoll(q("SELECT MAX(id) FROM error_events"));
  }

  // Doubles single quotes for an SQL literal: it's becomes 'it''s'.
  static std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }

  std::string q(const std::string& sql) { return scalar(*store_, sql); }
};

}  // namespace tvn::testing
