/*
 * Pins down the database as the migrations leave it: column order, defaults, uniqueness, and what
 * goes or stays when a user or project is deleted. It also checks how older data is carried
 * forward. Those tests open a file at an early schema version with openAt, insert rows, close it,
 * and open the same file again at version 16. Results are read as text through scalar, often with
 * several values joined into one string.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "store/all/store.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::firstMigrations;
using testing::openAt;
using testing::run;
using testing::scalar;
using testing::TempDir;

// Lists a table's columns in their stored order; cid is the column's position. The name is pasted
// into the SQL, so it must not contain a quote.
std::string columns(Store& s, const std::string& table) {
  return scalar(s, "SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('" +
                       table + "') ORDER BY cid)");
}

class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 16 is also the version that Store::Open reaches in the index test below. User 1 and project
    // 1 are the parents that rows in later tests refer to.
    s_ = openAt(dir_.file("t.db"), 16);
    ASSERT_TRUE(s_);
    run(*s_,
        "INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'ann', 'h', 1);"
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES (1, 'Alpha', 'k1', 1, "
        "1);");
  }

  // Comes before s_ so that it is destroyed after it, once the store has let go of the file
  // inside.
  TempDir dir_;
  std::unique_ptr<Store> s_;
};

TEST_F(SchemaTest, ColumnsInTheirFinalOrder) {
  struct Case {
    const char* table;
    const char* columns;
  };
  // The whole list is compared as one string, so a column that is added, dropped, renamed or moved
  // fails its table's case. Only the tables named here are covered.
  const Case cases[] = {
      {"users", "id,username,password_hash,created_at,last_login_at"},
      {"projects",
       "id,name,key,origins,button_position,button_color,button_text,active,retention_days,replay,"
       "mask_all_text,created_at,updated_at,features,request_id_headers,log_link,error_options,"
       "sourcemap_keep,identify_secret"},
      {"reports",
       "id,project_id,kind,status,name,email,comment,page_url,page_title,user_agent,viewport_width,"
       "viewport_height,screen_width,screen_height,pixel_ratio,language,timezone,release,identify,"
       "screenshot,context,created_at,updated_at,ticket_id,replay,replay_start,replay_end,"
       "replay_size,annotations,tester_ref,tester_status,tester_updated_at,lang,mail_optout,"
       "task_id"},
      {"tickets",
       "id,project_id,title,description,col,position,priority,assignee_id,deadline,created_by,"
       "created_by_name,created_at,updated_at,public,public_title,public_description,public_paths"},
      {"mail_queue",
       "id,report_id,project_id,kind,note_id,to_addr,lang,status,attempts,next_at,last_error,"
       "created_at,sent_at,affected_id"},
      {"error_groups",
       "id,project_id,fingerprint,kind,title,culprit,message,status,count,users,first_seen,"
       "last_seen,last_release,resolved_at,ticket_id,created_at,updated_at,first_release"},
      {"error_release_users", "project_id,release,user_key,seen_at"},
      {"project_history", "id,project_id,user_id,author,field,from_value,to_value,created_at"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(columns(*s_, c.table), c.columns);
  }
}

TEST_F(SchemaTest, ProjectDefaults) {
  // The fixture names none of these columns in its insert, so the values read here are the
  // schema's defaults.
  EXPECT_EQ(scalar(*s_, "SELECT features FROM projects WHERE id = 1"),
            R"({"annotate":true,"request_ids":true,"tester_feedback":true})");
  // The values are joined without separators, so the digits of the numeric columns run together. A
  // NULL in one of them would turn the whole result into NULL and fail the check.
  EXPECT_EQ(scalar(*s_,
                   "SELECT origins || button_position || active || retention_days || "
                   "sourcemap_keep || identify_secret FROM projects WHERE id = 1"),
            "[]bottom-right19010");
}

TEST_F(SchemaTest, ProjectNamesCollideOnlyInAsciiCase) {
  // Hands back the result of exec so that a test can look at the error. Name and key are both
  // unique, so a test of one has to pass a fresh value for the other.
  auto insert = [&](const char* name, const char* key) {
    return s_->withConn([&](store::Conn& c) {
      return c.exec("INSERT INTO projects (name, key, created_at, updated_at) VALUES (?, ?, 1, 1)",
                    name, key);
    });
  };
  // Differs from the fixture's Alpha only in case, and k2 is unused, so the name alone causes the
  // collision.
  auto dup = insert("ALPHA", "k2");
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(store::isUniqueViolation(dup.error()));
  // SQLite's case-insensitive comparison folds only A to Z, so these two names count as different
  // and both go in.
  EXPECT_TRUE(insert("Ä", "k3").has_value());
  EXPECT_TRUE(insert("ä", "k4").has_value());
  EXPECT_TRUE(store::isUniqueViolation(insert("Beta", "k1").error()));  // keys compare exactly
}

TEST_F(SchemaTest, DeletingAUserKeepsAuthoredRows) {
  // The user is deleted last, once rows that refer to it exist in several tables. The report is
  // there only because the note needs a parent.
  run(*s_,
      "INSERT INTO reports (id, project_id, kind, name, comment, created_at)"
      "  VALUES ('r_1', 1, 'bug', 'n', 'c', 1);"
      "INSERT INTO report_notes (report_id, kind, user_id, author, created_at)"
      "  VALUES ('r_1', 'note', 1, 'ann', 1);"
      "INSERT INTO tickets (id, project_id, title, assignee_id, created_by, created_at, updated_at)"
      "  VALUES (1, 1, 't', 1, 1, 1, 1);"
      "INSERT INTO project_history (project_id, user_id, author, field, created_at)"
      "  VALUES (1, 1, 'ann', 'name', 1);"
      "INSERT INTO sessions (token_hash, user_id, expires_at) VALUES ('h', 1, 9);"
      "DELETE FROM users WHERE id = 1;");
  // A session means nothing without its user and is deleted along with it, unlike the rows below.
  EXPECT_EQ(scalar(*s_, "SELECT count(*) FROM sessions"), "0");
  // quote turns NULL into the text NULL. Without it, joining NULL to the author would make the
  // whole result NULL. The author's name is stored in the row itself and so outlives the user.
  EXPECT_EQ(scalar(*s_, "SELECT quote(user_id) || author FROM report_notes"), "NULLann");
  EXPECT_EQ(scalar(*s_, "SELECT quote(assignee_id) || quote(created_by) FROM tickets"), "NULLNULL");
  EXPECT_EQ(scalar(*s_, "SELECT quote(user_id) || author FROM project_history"), "NULLann");
}

TEST_F(SchemaTest, DeletingAProjectRemovesItsDataButNotTheDeletionLog) {
  // Puts one row into each table checked below, then deletes the project. The error event names
  // only its group, not the project, so it can go only through two steps: project to group, group
  // to event.
  run(*s_,
      "INSERT INTO reports (id, project_id, kind, name, comment, created_at)"
      "  VALUES ('r_1', 1, 'bug', 'n', 'c', 1);"
      "INSERT INTO tickets (id, project_id, title, created_at, updated_at) VALUES (1, 1, 't', 1, "
      "1);"
      "INSERT INTO test_tasks (id, project_id, title, created_at, updated_at)"
      "  VALUES (1, 1, 't', 1, 1);"
      "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, first_seen, last_seen,"
      "  created_at, updated_at) VALUES (1, 1, 'f', 'error', 't', 1, 1, 1, 1);"
      "INSERT INTO error_events (group_id, created_at) VALUES (1, 1);"
      "INSERT INTO sourcemaps (project_id, release, name, size, created_at)"
      "  VALUES (1, 'v1', 'a.js', 1, 1);"
      "INSERT INTO deletion_log (project_id, project_name, count, reason, deleted_at)"
      "  VALUES (1, 'Alpha', 1, 'manual', 1);"
      "DELETE FROM projects WHERE id = 1;");
  for (const char* table :
       {"reports", "tickets", "test_tasks", "error_groups", "error_events", "sourcemaps"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(scalar(*s_, std::string("SELECT count(*) FROM ") + table), "0");
  }
  // The log entry carries its own copy of the project's id and name, and stays as the record of
  // what was deleted.
  EXPECT_EQ(scalar(*s_, "SELECT count(*) FROM deletion_log"), "1");
}

TEST(SchemaMigrations, TesterStatusOfExistingReports) {
  TempDir dir;
  {
    // The block closes the store before the file is opened again. At version 8 the insert can only
    // give the report's own status and ticket; the tester columns are filled in on the way to 16.
    auto s = openAt(dir.file("t.db"), 8);
    ASSERT_TRUE(s);
    run(*s,
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES (1, 'P', 'k', 1, 1);"
        "INSERT INTO tickets (id, project_id, title, col, created_at, updated_at) VALUES"
        "  (1, 1, 'in test', 'test', 1, 1), (2, 1, 'finished', 'done', 1, 1);"
        "INSERT INTO reports (id, project_id, kind, status, name, comment, created_at, ticket_id)"
        "  VALUES ('r_test', 1, 'bug', 'done', 'n', 'c', 11, 1),"
        "         ('r_done_ticket', 1, 'bug', 'new', 'n', 'c', 12, 2),"
        "         ('r_discarded', 1, 'bug', 'discarded', 'n', 'c', 13, NULL),"
        "         ('r_done', 1, 'bug', 'done', 'n', 'c', 14, NULL),"
        "         ('r_new', 1, 'bug', 'new', 'n', 'c', 15, NULL),"
        "         ('r_other', 1, 'bug', 'triaged', 'n', 'c', 16, NULL);");
  }
  auto s = openAt(dir.file("t.db"), 16);
  ASSERT_TRUE(s);
  struct Case {
    const char* id;
    const char* want;
  };
  // A linked ticket outweighs the report's own status: r_test is done but its ticket is in test,
  // so the tester sees in_progress, and r_done_ticket is new but its ticket is done. Without a
  // ticket, discarded, done and new carry over and triaged becomes new. The time is the report's
  // created_at, 11 to 16.
  const Case cases[] = {
      {"r_test", "in_progress|11"}, {"r_done_ticket", "done|12"}, {"r_discarded", "discarded|13"},
      {"r_done", "done|14"},        {"r_new", "new|15"},          {"r_other", "new|16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(scalar(*s, std::string("SELECT tester_status || '|' || tester_updated_at FROM "
                                     "reports WHERE id = '") +
                             c.id + "'"),
              c.want);
  }
}

TEST(SchemaMigrations, ErrorGroupAliasesAndFirstRelease) {
  TempDir dir;
  {
    auto s = openAt(dir.file("t.db"), 11);
    ASSERT_TRUE(s);
    // Group 1 has two releases first seen at the same time, group 2 has the earlier one inserted
    // last, and group 3 has none.
    run(*s,
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES (1, 'P', 'k', 1, 1);"
        "INSERT INTO error_groups (id, project_id, fingerprint, kind, title, first_seen, last_seen,"
        "  created_at, updated_at) VALUES (1, 1, 'fa', 'error', 'a', 1, 1, 1, 1),"
        "  (2, 1, 'fb', 'error', 'b', 1, 1, 1, 1), (3, 1, 'fc', 'error', 'c', 1, 1, 1, 1);"
        "INSERT INTO error_group_releases (group_id, release, count, first_seen, last_seen) VALUES"
        "  (1, 'v2', 1, 10, 10), (1, 'v10', 1, 10, 10), (1, 'v0', 1, 20, 20),"
        "  (2, 'late', 1, 30, 30), (2, 'early', 1, 5, 5);");
  }
  auto s = openAt(dir.file("t.db"), 16);
  ASSERT_TRUE(s);
  // Each existing group gets one alias, made of its project and its own fingerprint and pointing
  // back to itself.
  EXPECT_EQ(scalar(*s,
                   "SELECT group_concat(project_id || ':' || fingerprint || ':' || group_id, ' ') "
                   "FROM (SELECT * FROM error_group_aliases ORDER BY group_id)"),
            "1:fa:1 1:fb:2 1:fc:3");
  // The release with the lowest first_seen wins. v2 and v10 tie at 10, and v10 is taken, which
  // sorts first as text; early at 5 beats late at 30. Group 3 gets an empty string, hence the
  // trailing comma: group_concat would skip a NULL and leave no comma.
  EXPECT_EQ(scalar(*s,
                   "SELECT group_concat(first_release, ',') FROM "
                   "(SELECT first_release FROM error_groups ORDER BY id)"),
            "v10,early,");
}

TEST(SchemaMigrations, ReleaseUsersSeenWhenTheColumnArrives) {
  TempDir dir;
  {
    auto s = openAt(dir.file("t.db"), 14);
    ASSERT_TRUE(s);
    // The row is written without seen_at, so its value after the upgrade has to come from the
    // migration.
    run(*s,
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES (1, 'P', 'k', 1, 1);"
        "INSERT INTO error_release_users (project_id, release, user_key) VALUES (1, 'v1', 'u');");
  }
  // Read before the store is opened again, as the migration runs during that call and stamps the
  // row with the current time. A reading taken later could already lie past the stamp.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto s = openAt(dir.file("t.db"), 16);
  ASSERT_TRUE(s);
  const auto after = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::int64_t seen = std::stoll(scalar(*s, "SELECT seen_at FROM error_release_users"));
  // Both bounds are inclusive because all three times are whole seconds and often fall within the
  // same one.
  EXPECT_GE(seen, before);
  EXPECT_LE(seen, after);
}

TEST(SchemaIndexes, ReadingIndexesComeWithoutRaisingTheSchemaVersion) {
  TempDir dir;
  auto s = Store::Open(dir.file("t.db"));
  ASSERT_TRUE(s) << s.error().text();
  // Open gives a result that holds a pointer, hence the two dereferences. A count of 7 means that
  // none of the listed indexes is missing.
  EXPECT_EQ(scalar(**s,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                   "('mail_queue_report', 'mail_queue_affected', 'test_results_report', "
                   "'error_groups_ticket', 'tickets_project', 'tickets_assignee', "
                   "'deletion_log_project')"),
            "7");
  // The indexes exist while the version is still 16, so they are not counted as a migration. A new
  // numbered migration would change the value expected here.
  EXPECT_EQ(scalar(**s, "SELECT MAX(version) FROM schema_version"), "16");
}

TEST(SchemaIndexes, AnOlderSchemaOpensWithoutTheTablesTheyNeed) {
  TempDir dir;
  // SQLite refuses to create an index on a table that does not exist, so opening at version 4
  // succeeds only if such indexes are passed over.
  auto s = openAt(dir.file("t.db"), 4);
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM sqlite_master WHERE name = 'tickets_project'"), "0");
}

}  // namespace
}  // namespace tvn
