/*
 * Opens Store on SQLite files in a temporary directory and compares what it does with what the
 * database then holds. The migration tests first bring a file to a chosen version with openAt,
 * then hand it to Store::Open and read schema_version and the table list. The later tests take a
 * fresh store and cover its connection, closing, settings, the SQL function ulower and the
 * replaceable clock. Checks on stored data mostly go through scalar, which returns a query's value
 * as text, so numbers are compared as strings.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "base/embedded.h"
#include "store/all/store.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::firstMigrations;
using testing::openAt;
using testing::run;
using testing::scalar;
using testing::TempDir;

// Returns null after recording a failure, because a fatal gtest assertion cannot be used in a
// function that returns a value. Callers therefore assert the pointer before using it.
std::unique_ptr<Store> open(const std::string& path) {
  auto s = Store::Open(path);
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
  return s ? std::move(*s) : nullptr;
}

bool hasTable(Store& s, const std::string& table) {
  // The name is pasted into the SQL, so it must not contain a quote. Indexes and views of that
  // name do not count.
  return scalar(s, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = '" + table +
                       "'") == "1";
}

TEST(StoreMigrations, EmbeddedScriptsAreNumberedOneToSixteen) {
  ASSERT_EQ(embedded::tvn_migration_files.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(embedded::tvn_migration_files[i].path);
    // Index 0 must start with "001_" and index 15 with "016_", so a gap or a wrong order in the
    // list shows up at the first script affected.
    EXPECT_TRUE(embedded::tvn_migration_files[i].path.starts_with(fmt::format("{:03}_", i + 1)));
  }
}

TEST(StoreMigrations, FreshDatabaseReachesSixteenWithOneVersionRow) {
  TempDir dir;
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  // Joining the rows checks their number and value at once: a row left over from an earlier step
  // would give something like "15,16".
  EXPECT_EQ(scalar(*s, "SELECT group_concat(version) FROM schema_version"), "16");
  EXPECT_TRUE(hasTable(*s, "project_history"));
  // The first connection has to end here, since the assignment below opens the second store before
  // it destroys the first.
  ASSERT_TRUE(s->Close());

  // Opening again applies nothing and succeeds.
  s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(*s, "SELECT group_concat(version) FROM schema_version"), "16");
}

TEST(StoreMigrations, ResumesFromAnOlderVersion) {
  TempDir dir;
  {
    // The inner scope closes this store before the full open below continues from version 5.
    auto s = openAt(dir.file("t.db"), 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(scalar(*s, "SELECT version FROM schema_version"), "5");
    EXPECT_TRUE(hasTable(*s, "tickets"));
    EXPECT_FALSE(hasTable(*s, "mail_queue"));
    EXPECT_EQ(scalar(*s, "SELECT count(*) FROM pragma_table_info('reports') WHERE name = 'replay'"),
              "0");
  }
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(*s, "SELECT group_concat(version) FROM schema_version"), "16");
  EXPECT_TRUE(hasTable(*s, "mail_queue"));
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM pragma_table_info('reports') WHERE name = 'replay'"),
            "1");
}

TEST(StoreMigrations, NewerDatabaseIsLeftAlone) {
  TempDir dir;
  {
    auto s = openAt(dir.file("t.db"), 0);
    ASSERT_TRUE(s);
    // Version 17 is one above the last embedded script. Opening must still succeed, and the absent
    // users table shows that no script was run to fill the gap.
    run(*s, "INSERT INTO schema_version (version) VALUES (17)");
  }
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(*s, "SELECT group_concat(version) FROM schema_version"), "17");
  EXPECT_FALSE(hasTable(*s, "users"));
}

TEST(StoreMigrations, FailingMigrationIsRolledBackAndReported) {
  TempDir dir;
  {
    auto s = openAt(dir.file("t.db"), 4);
    ASSERT_TRUE(s);
    run(*s, "CREATE TABLE tickets (x INTEGER)");  // migration 5 creates it
  }
  auto failed = Store::Open(dir.file("t.db"));
  ASSERT_FALSE(failed.has_value());
  // The error carries no code. Its text() puts the migration number in front, while msg keeps only
  // SQLite's own words.
  EXPECT_FALSE(failed.error().coded());
  EXPECT_EQ(failed.error().text(), "migration 5: table tickets already exists");
  EXPECT_EQ(failed.error().msg, "table tickets already exists");  // the cause stays reachable

  // Stopping at 4 again allows a look at the file without running into migration 5 a second time.
  auto s = openAt(dir.file("t.db"), 4);
  ASSERT_TRUE(s);
  EXPECT_EQ(scalar(*s, "SELECT group_concat(version) FROM schema_version"), "4");
  EXPECT_FALSE(hasTable(*s, "ticket_events"));
  EXPECT_TRUE(hasTable(*s, "deletion_log"));
}

TEST(StoreOpen, ConnectionSettings) {
  TempDir dir;
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  // SQLite keeps foreign_keys and busy_timeout for each connection, so they have to be read
  // through the store's own one. WAL mode, in contrast, is recorded in the file.
  EXPECT_EQ(scalar(*s, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(scalar(*s, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(*s, "PRAGMA secure_delete"), "1");
  EXPECT_EQ(scalar(*s, "PRAGMA busy_timeout"), "5000");
}

TEST(StoreOpen, PathWithUriCharactersNamesThatFile) {
  TempDir dir;
  // In a SQLite URI the question mark would start the parameters, # a fragment, and %41 would
  // decode to A. Unescaped, this path would name an in-memory database, so neither the file nor
  // the setting would be there afterwards.
  const std::string path = dir.file("a?mode=memory#x%41.db");
  {
    auto s = open(path);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->SetSetting("k", "kept"));
  }
  EXPECT_TRUE(std::filesystem::exists(path));
  auto s = open(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Setting("k").value_or("?"), "kept");
}

TEST(StoreOpen, UnopenableFileFails) {
  TempDir dir;
  // SQLite creates a missing file but not a missing directory.
  auto s = Store::Open(dir.file("missing-dir/t.db"));
  ASSERT_FALSE(s.has_value());
  EXPECT_FALSE(s.error().coded());
}

TEST(StoreClose, LaterCallsFailCleanly) {
  TempDir dir;
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Close());
  EXPECT_FALSE(s->Setting("k").has_value());
  EXPECT_FALSE(s->SetSetting("k", "v").has_value());
  EXPECT_FALSE(s->begin().has_value());
  auto r = s->withConn([](store::Conn& c) { return c.exec("SELECT 1"); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "database is closed");
  EXPECT_TRUE(s->Close());  // again: nothing to do
}

TEST(StoreSettings, MissingEmptyThenUpsert) {
  TempDir dir;
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  auto missing = s->Setting("smtp");
  // A key without a row is a success with an empty string, so callers cannot tell it from a stored
  // empty value.
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "");

  ASSERT_TRUE(s->SetSetting("smtp", "first"));
  ASSERT_TRUE(s->SetSetting("smtp", "second"));
  EXPECT_EQ(s->Setting("smtp").value_or("?"), "second");
  EXPECT_EQ(scalar(*s, "SELECT count(*) FROM settings WHERE key = 'smtp'"), "1");
}

TEST(StoreSettings, DatabaseFailureIsAnError) {
  TempDir dir;
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  // Without its table the lookup itself fails, which must not be mistaken for a missing key.
  run(*s, "DROP TABLE settings");
  auto v = s->Setting("smtp");
  ASSERT_FALSE(v.has_value());
  EXPECT_FALSE(v.error().coded());
  EXPECT_EQ(v.error().text(), "no such table: settings");
}

TEST(StoreUlower, ValuesOfEveryType) {
  TempDir dir;
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  struct Case {
    const char* name;
    std::function<Result<store::Stmt>(store::Conn&)> query;
    const char* type;
    std::optional<std::string> want;
  };
  // ?1 appears twice, so one bound value supplies both the type and the result. Numbers and null
  // keep their type, while a blob comes back as text with invalid bytes replaced by U+FFFD.
  const std::string sql = "SELECT typeof(ulower(?1)), ulower(?1)";
  const Case cases[] = {
      {"text", [&](store::Conn& c) { return c.queryRow(sql, "ÄBC"); }, "text", "äbc"},
      {"dotted I and sigma", [&](store::Conn& c) { return c.queryRow(sql, "İΣ"); }, "text", "iσ"},
      {"ascii", [&](store::Conn& c) { return c.queryRow(sql, "MiXeD-1"); }, "text", "mixed-1"},
      {"blob", [&](store::Conn& c) { return c.queryRow(sql, store::Blob{"Ä"}); }, "text", "ä"},
      {"invalid blob", [&](store::Conn& c) { return c.queryRow(sql, store::Blob{"\xFF"}); }, "text",
       "\xEF\xBF\xBD"},
      {"integer", [&](store::Conn& c) { return c.queryRow(sql, 42); }, "integer", "42"},
      {"real", [&](store::Conn& c) { return c.queryRow(sql, 1.5); }, "real", "1.5"},
      {"null", [&](store::Conn& c) { return c.queryRow(sql, nullptr); }, "null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = s->withConn(
        [&](store::Conn& conn) -> Result<std::pair<std::string, std::optional<std::string>>> {
          // The values are copied out here because the row's statement ends with this lambda.
          store::Stmt row = TRY(c.query(conn));
          return std::pair{row.text(0), row.get<std::optional<std::string>>(1)};
        });
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->first, c.type);
    EXPECT_EQ(got->second, c.want);
  }
}

TEST(StoreClock, NowDropsTheFraction) {
  TempDir dir;
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  using namespace std::chrono;
  // 1900 ms must give 1; rounding to the nearest second would give 2.
  s->setClock([] { return system_clock::time_point(milliseconds(1900)); });
  EXPECT_EQ(s->now(), 1);
  s->setClock([] { return system_clock::time_point(seconds(1700000000) + milliseconds(999)); });
  EXPECT_EQ(s->now(), 1700000000);
}

// Restores TZ when a test changes it.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    // tzset makes the C library take up the restored zone; changing the variable alone need not do
    // so.
    tzset();
  }

 private:
  // Empty when TZ was not set at all, in which case the destructor removes the variable instead of
  // setting it to an empty string.
  std::optional<std::string> old_;
};

TEST(StoreClock, TodayIsTheLocalDate) {
  TempDir dir;
  auto s = open(dir.file("t.db"));
  ASSERT_TRUE(s);
  struct Case {
    // POSIX zone strings count hours west of Greenwich, so "WEST+5" is UTC-5 and "EAST-9" is
    // UTC+9.
    const char* tz;
    std::int64_t at;
    const char* want;
  };
  const Case cases[] = {
      // 2024-03-10 23:59:30 at UTC-5 is already 2024-03-11 in UTC.
      {"WEST+5", 1710133170, "2024-03-10"},
      // 2024-03-11 00:00:30 at UTC+9 is still 2024-03-10 in UTC.
      {"EAST-9", 1710082830, "2024-03-11"},
      // 2024-03-10 23:59:59 at UTC+9.
      {"EAST-9", 1710082799, "2024-03-10"},
      {"UTC0", 0, "1970-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTZ tz(c.tz);
    // The clock holds a reference to c and the zone lasts for one pass of the loop, so today() has
    // to be called within the same pass.
    s->setClock([&] { return std::chrono::system_clock::time_point(std::chrono::seconds(c.at)); });
    EXPECT_EQ(s->today(), c.want);
  }
}

}  // namespace
}  // namespace tvn
