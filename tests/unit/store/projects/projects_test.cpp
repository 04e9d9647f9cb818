/*
 * Runs the project methods of the store against a real database file in a temporary directory. The
 * fixture opens the store and ties its clock to now_, so the tests can predict every timestamp and
 * move time forward by hand. Projects go in through CreateProject, which fills in the caller's
 * record, and are read back with GetProject, ProjectByKey or ListProjects. Where the tests need
 * rows of other tables, damaged columns or the raw stored form, they use SQL directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/actor.h"
#include "store/all/store.h"
#include "store/projects/project.h"
#include "store/projects/projects.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::run;
using testing::scalar;
using testing::TempDir;

// from and to default to empty for tests that look only at the field name or at the number of
// entries.
ProjectChange change(std::string field, std::string from = "", std::string to = "") {
  ProjectChange c;
  c.field = std::move(field);
  c.from = std::move(from);
  c.to = std::move(to);
  return c;
}

// A store on a real file whose clock the test sets.
class ProjectStore : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(dir_.file("t.db"));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // store_.
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = std::move(*s);
    // The lambda reads now_ at every call, so a test that advances now_ changes the store's time
    // without setting the clock again. It captures this, so the fixture must outlive the store's
    // use of the clock.
    store_->setClock([this] { return std::chrono::system_clock::time_point(now_); });
  }

  // CreateProject writes the id, key and times into p, so the returned project can be used for
  // later calls. EXPECT is used because ASSERT works only in functions that return void.
  Project create(std::string name) {
    Project p = newProject();
    p.name = std::move(name);
    auto ok = store_->CreateProject(p);
    EXPECT_TRUE(ok.has_value()) << ok.error().text();
    return p;
  }

  void addReport(std::int64_t projectID, const std::string& id) {
    // Inserts just the columns a report row needs here; these tests care only about which project
    // it belongs to.
    run(*store_, "INSERT INTO reports (id, project_id, kind, name, comment, created_at) VALUES ('" +
                     id + "', " + std::to_string(projectID) + ", 'bug', 'n', 'c', 1)");
  }

  // Members are destroyed in reverse order, so store_ goes before dir_ and the database is not
  // left open while its directory object is torn down. Keep this order.
  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::chrono::seconds now_{1700000000};
};

TEST_F(ProjectStore, CreateStoresTheCleanedRecordWithKeyAndTimes) {
  Project p = newProject();
  p.name = "  Shop ";
  p.origins = {"HTTPS://Shop.Example:443/"};
  p.button_color = "#ABC";
  ASSERT_TRUE(store_->CreateProject(p).has_value());
  // The id, key and times were set on the caller's own object, before anything is read back.
  EXPECT_GT(p.id, 0);
  EXPECT_EQ(p.key.size(), 26u);
  EXPECT_EQ(p.created_at, 1700000000);
  EXPECT_EQ(p.updated_at, 1700000000);

  auto got = store_->GetProject(p.id);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->name, "Shop");
  EXPECT_EQ(got->origins, std::vector<std::string>{"https://shop.example"});
  EXPECT_EQ(got->button_color, "#aabbcc");
  EXPECT_EQ(got->key, p.key);
  EXPECT_FALSE(got->identify_signed);
  EXPECT_EQ(got->report_count, 0);
  EXPECT_EQ(got->features, defaultFeatures());
  EXPECT_EQ(got->error_options, defaultErrorOptions());
  EXPECT_EQ(got->request_id_headers, defaultRequestIDHeaders());
  EXPECT_EQ(got->sourcemap_keep, 10);
  EXPECT_EQ(got->retention_days, 90);
  // Reads the raw column to pin down the stored text: a new project gets all its error options
  // written out, not an empty value that would stand for the defaults.
  EXPECT_EQ(scalar(*store_, "SELECT error_options FROM projects"),
            "{\"requests\":true,\"requests_4xx\":false,\"console\":false,\"sample_rate\":100,"
            "\"max_per_session\":10,\"ignore\":[\"ResizeObserver loop\",\"chrome-extension://\","
            "\"moz-extension://\",\"safari-extension://\",\"safari-web-extension://\"]}");

  auto byKey = store_->ProjectByKey(p.key);
  ASSERT_TRUE(byKey.has_value());
  EXPECT_EQ(byKey->id, p.id);
  std::string upper = p.key;
  // The key lookup is case sensitive, so the upper-case form must not be found. The cast to
  // unsigned char is needed because toupper is undefined for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(apierr::Is(store_->ProjectByKey(upper).error(), store::errNotFound()));
}

TEST_F(ProjectStore, ValidationFailureWritesNothing) {
  Project p = newProject();
  p.name = "Shop";
  // 4000 days is above the limit of 3650, so the record fails its check and no row may appear.
  p.retention_days = 4000;
  auto err = store_->CreateProject(p);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().code, "project.retentionInvalid");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM projects"), "0");
}

TEST_F(ProjectStore, NamesAreUniqueRegardlessOfASCIICase) {
  create("Shop");
  Project again = newProject();
  again.name = "SHOP";
  auto clash = store_->CreateProject(again);
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().code, "project.nameTaken");

  // The update path needs the same name rule as creation: renaming "Blog" to "shop" clashes with
  // "Shop".
  Project other = create("Blog");
  other.name = "shop";
  auto renamed = store_->UpdateProject(other);
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().code, "project.nameTaken");

  // Only ASCII letters fold: Ä and ä are different names.
  create("Äpfel");
  Project umlaut = newProject();
  umlaut.name = "äpfel";
  EXPECT_TRUE(store_->CreateProject(umlaut).has_value());
}

TEST_F(ProjectStore, ListCountsReportsAndOrdersByName) {
  // The projects are created out of alphabetical order, so a list sorted by id would fail.
  Project b = create("beta");
  Project a = create("Alpha");
  create("gamma");
  addReport(b.id, "r_aaaaaaaaaaaaaaaa");
  addReport(b.id, "r_bbbbbbbbbbbbbbbb");
  addReport(a.id, "r_cccccccccccccccc");
  auto list = store_->ListProjects();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "Alpha");
  EXPECT_EQ((*list)[0].report_count, 1);
  EXPECT_EQ((*list)[1].name, "beta");
  EXPECT_EQ((*list)[1].report_count, 2);
  // A project without reports must stay in the list with a count of 0.
  EXPECT_EQ((*list)[2].report_count, 0);
  // Only the list counts reports. GetProject leaves report_count at 0 although this project has
  // two, so code that needs the number must not take it from there.
  EXPECT_EQ(store_->GetProject(b.id)->report_count, 0);
}

TEST_F(ProjectStore, DamagedColumnsReadAsDefaultsAndStayUntouched) {
  Project p = create("Shop");
  struct Case {
    const char* column;
    const char* stored;
    void (*check)(const Project&);
  };
  // For request_id_headers, unreadable text and null give the defaults, while a valid "[]" means
  // that no headers are wanted and stays empty. Damaged origins become an empty list. A features
  // object with some members missing is filled up from the defaults.
  const Case cases[] = {
      {"request_id_headers", "",
       [](const Project& q) { EXPECT_EQ(q.request_id_headers, defaultRequestIDHeaders()); }},
      {"request_id_headers", "x[",
       [](const Project& q) { EXPECT_EQ(q.request_id_headers, defaultRequestIDHeaders()); }},
      {"request_id_headers", "null",
       [](const Project& q) { EXPECT_EQ(q.request_id_headers, defaultRequestIDHeaders()); }},
      {"request_id_headers", "[]",
       [](const Project& q) { EXPECT_TRUE(q.request_id_headers.empty()); }},
      {"origins", "", [](const Project& q) { EXPECT_TRUE(q.origins.empty()); }},
      {"origins", "{", [](const Project& q) { EXPECT_TRUE(q.origins.empty()); }},
      {"features", "{\"annotate\":true,\"request_ids\":true,\"tester_feedback\":true}",
       [](const Project& q) { EXPECT_EQ(q.features, defaultFeatures()); }},
      {"features", "garbage", [](const Project& q) { EXPECT_EQ(q.features, defaultFeatures()); }},
      {"error_options", "",
       [](const Project& q) { EXPECT_EQ(q.error_options, defaultErrorOptions()); }},
      {"error_options", "[1]",
       [](const Project& q) { EXPECT_EQ(q.error_options, defaultErrorOptions()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.stored);
    auto set = store_->withConn([&](store::Conn& conn) {
      // The damaged text is bound as a parameter, but a column name cannot be bound and has to be
      // part of the statement. No WHERE is needed with a single project in the table.
      return conn.exec("UPDATE projects SET " + std::string(c.column) + " = ?", c.stored);
    });
    ASSERT_TRUE(set.has_value());
    auto got = store_->GetProject(p.id);
    ASSERT_TRUE(got.has_value());
    c.check(*got);
    // The other two ways of reading must also cope with the damaged row: one bad column may not
    // make the whole list fail.
    ASSERT_TRUE(store_->ListProjects().has_value());
    ASSERT_TRUE(store_->ProjectByKey(p.key).has_value());
    // Reading never rewrites the row.
    EXPECT_EQ(scalar(*store_, "SELECT " + std::string(c.column) + " FROM projects"), c.stored);
  }
}

TEST_F(ProjectStore, UpdateKeepsKeySecretAndCreationTime) {
  Project p = create("Shop");
  ASSERT_TRUE(store_->SetIdentifySecret(p.id, "v1:stored").has_value());
  now_ += std::chrono::seconds(60);
  Project changed = *store_->GetProject(p.id);
  // The key, secret and creation time are changed on purpose in the record passed in. The update
  // must ignore them, which the values read back below confirm.
  changed.key = "aaaaaaaaaaaaaaaaaaaaaaaaaa";
  changed.identify_secret = "";
  changed.created_at = 5;
  changed.button_text = " Help ";
  ASSERT_TRUE(store_->UpdateProject(changed).has_value());
  // UpdateProject also works on the caller's object: it sets the new time, 1700000000 + 60, and
  // leaves the trimmed button text there.
  EXPECT_EQ(changed.updated_at, 1700000060);
  EXPECT_EQ(changed.button_text, "Help");
  auto got = store_->GetProject(p.id);
  EXPECT_EQ(got->key, p.key);
  EXPECT_EQ(got->identify_secret, "v1:stored");
  EXPECT_TRUE(got->identify_signed);
  EXPECT_EQ(got->created_at, 1700000000);
  EXPECT_EQ(got->updated_at, 1700000060);
  EXPECT_EQ(got->button_text, "Help");

  // The copy still has the name "Shop", which another row holds, yet the answer must be "not
  // found" and not "name taken".
  Project missing = changed;
  missing.id = 999;
  EXPECT_TRUE(apierr::Is(store_->UpdateProject(missing).error(), store::errNotFound()));
}

TEST_F(ProjectStore, RotateKeyAndSecret) {
  Project p = create("Shop");
  now_ += std::chrono::seconds(5);
  auto key = store_->RotateProjectKey(p.id);
  ASSERT_TRUE(key.has_value());
  EXPECT_NE(*key, p.key);
  // The old key stops working at once; there is no period in which both are accepted.
  EXPECT_TRUE(apierr::Is(store_->ProjectByKey(p.key).error(), store::errNotFound()));
  // Rotating the key counts as a change of the project, so updated_at moves on by the 5 seconds.
  EXPECT_EQ(store_->ProjectByKey(*key)->updated_at, 1700000005);
  EXPECT_TRUE(apierr::Is(store_->RotateProjectKey(999).error(), store::errNotFound()));

  ASSERT_TRUE(store_->SetIdentifySecret(p.id, "v1:x").has_value());
  EXPECT_TRUE(store_->GetProject(p.id)->identify_signed);
  // An empty secret removes the stored one, and identify_signed follows from whether there is one.
  ASSERT_TRUE(store_->SetIdentifySecret(p.id, "").has_value());
  EXPECT_FALSE(store_->GetProject(p.id)->identify_signed);
  EXPECT_TRUE(apierr::Is(store_->SetIdentifySecret(999, "").error(), store::errNotFound()));
}

TEST_F(ProjectStore, HistoryBatchesAndOrder) {
  Project p = create("Shop");
  // Gives the history entries written for user 7 a user row to refer to.
  run(*store_,
      "INSERT INTO users (id, username, password_hash, created_at) VALUES (7, 'ann', 'x', 1)");
  const std::vector<ProjectChange> three = {
      change("name", "a", "b"),
      change("active", "true", "false"),
      change("replay", "false", "true"),
  };
  ASSERT_TRUE(store_->AddProjectHistory(p.id, Actor{7, "ann"}, three).has_value());
  // One second later, so the next entry is newer than the whole batch of three.
  now_ += std::chrono::seconds(1);
  ASSERT_TRUE(store_
                  ->AddProjectHistory(p.id, Actor{0, "Token: ci"},
                                      std::vector<ProjectChange>{change("key", "", "rotated")})
                  .has_value());
  // An empty batch succeeds and adds nothing, as the total of four entries below shows.
  ASSERT_TRUE(store_->AddProjectHistory(p.id, Actor{7, "ann"}, {}).has_value());

  // All entries of one batch carry the same time, so time alone cannot order them; among equals
  // the later insert is listed first.
  EXPECT_EQ(scalar(*store_,
                   "SELECT count(DISTINCT created_at) FROM project_history WHERE author = 'ann'"),
            "1");
  // An actor with id 0 has no user account, so user_id is stored as NULL and only the author text
  // tells who it was.
  EXPECT_EQ(scalar(*store_, "SELECT user_id FROM project_history WHERE field = 'key'"), "NULL");
  EXPECT_EQ(scalar(*store_, "SELECT user_id FROM project_history WHERE field = 'name'"), "7");

  auto list = store_->ListProjectHistory(p.id, 200);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].field, "key");
  EXPECT_EQ((*list)[0].author, "Token: ci");
  EXPECT_EQ((*list)[1].field, "replay");  // last inserted of the batch first
  EXPECT_EQ((*list)[3].field, "name");
  EXPECT_EQ((*list)[3].from, "a");
  EXPECT_EQ((*list)[3].created_at, 1700000000);
  EXPECT_EQ((*list)[3].project_id, p.id);

  EXPECT_EQ(store_->ListProjectHistory(p.id, 2)->size(), 2u);
  // Asking for an unknown project gives an empty list, not an error.
  EXPECT_TRUE(store_->ListProjectHistory(999, 200)->empty());

  // A failed insert leaves no entry of its batch.
  const std::vector<ProjectChange> two = {change("a"), change("b")};
  EXPECT_FALSE(store_->AddProjectHistory(999, Actor{}, two).has_value());
  // The count is still the four entries from before, so neither "a" nor "b" was written for
  // project 999.
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM project_history"), "4");
}

TEST_F(ProjectStore, HistoryListsTheNewest200Of250) {
  Project p = create("Shop");
  std::vector<ProjectChange> batch(250);
  // The entries are named f0 to f249 in insertion order and share one time. The newest 200
  // therefore run from f249 down to f50, since 249 - 199 = 50.
  for (int i = 0; i < 250; ++i) batch[i].field = "f" + std::to_string(i);
  ASSERT_TRUE(store_->AddProjectHistory(p.id, Actor{0, "x"}, batch).has_value());
  auto list = store_->ListProjectHistory(p.id, 200);
  ASSERT_EQ(list->size(), 200u);
  EXPECT_EQ(list->front().field, "f249");
  EXPECT_EQ(list->back().field, "f50");
}

TEST_F(ProjectStore, DeleteCascadesButKeepsTheDeletionLog) {
  Project p = create("Shop");
  // The second project has a report of its own, to show that deleting the first one leaves other
  // projects' rows alone.
  Project other = create("Blog");
  addReport(p.id, "r_aaaaaaaaaaaaaaaa");
  addReport(other.id, "r_bbbbbbbbbbbbbbbb");
  run(*store_, "INSERT INTO tickets (project_id, title, created_at, updated_at) VALUES (" +
                   std::to_string(p.id) + ", 't', 1, 1)");
  run(*store_,
      "INSERT INTO error_groups (project_id, fingerprint, kind, title, first_seen, last_seen, "
      "created_at, updated_at) VALUES (" +
          std::to_string(p.id) + ", 'f', 'error', 't', 1, 1, 1, 1)");
  // This row also carries the id of the project to be deleted, but it must survive as the record
  // of what was removed.
  run(*store_,
      "INSERT INTO deletion_log (project_id, project_name, count, reason, deleted_at) VALUES (" +
          std::to_string(p.id) + ", 'Shop', 1, 'project', 1)");
  ASSERT_TRUE(
      store_->AddProjectHistory(p.id, Actor{0, "x"}, std::vector<ProjectChange>{change("created")})
          .has_value());

  ASSERT_TRUE(store_->DeleteProject(p.id).has_value());
  const std::string id = std::to_string(p.id);
  for (const char* table : {"reports", "tickets", "error_groups", "project_history"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(
        scalar(*store_, std::string("SELECT count(*) FROM ") + table + " WHERE project_id = " + id),
        "0");
  }
  // The one report left belongs to "Blog".
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM reports"), "1");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM deletion_log"), "1");
  // Deleting the same project again reports "not found" instead of succeeding silently.
  EXPECT_TRUE(apierr::Is(store_->DeleteProject(p.id).error(), store::errNotFound()));
}

}  // namespace
}  // namespace tvn
