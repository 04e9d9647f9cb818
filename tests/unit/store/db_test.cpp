/*
 * Drives the SQLite layer directly: Conn prepares, binds, caches and runs statements, and Tx
 * groups them into a transaction. ConnTest gives its tests a new file with a parent and a child
 * table, and results are read through the same connection that wrote them. A statement goes back
 * to the cache when its result object is destroyed, so the lifetime of the rows decides what the
 * cache tests see. The last test moves up to Store and uses a second thread to show that a
 * transaction keeps other callers waiting.
 */
#include "store/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "store/all/store.h"
#include "unit/store_fixture.h"

namespace tvn::store {
namespace {

using testing::TempDir;

class ConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Conn::open("file:" + dir_.file("t.db"));
    ASSERT_TRUE(c.has_value()) << c.error().text();
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_->execScript(
        "PRAGMA foreign_keys = ON;"
        "CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE child (id INTEGER PRIMARY KEY,"
        "  parent_id INTEGER REFERENCES parent(id), note TEXT, data BLOB, score REAL);"));
  }

  // Declared before conn_ so that the connection is destroyed first and the directory is removed
  // after it.
  TempDir dir_;
  std::unique_ptr<Conn> conn_;
};

TEST_F(ConnTest, ExecReportsRowsAndLastId) {
  auto first = conn_->exec("INSERT INTO parent (name) VALUES (?)", "a");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->lastInsertId, 1);
  ASSERT_TRUE(conn_->exec("INSERT INTO parent (name) VALUES (?), (?)", "b", std::string("c")));
  auto updated = conn_->exec("UPDATE parent SET name = name || '!' WHERE id > ?", 1);
  ASSERT_TRUE(updated.has_value());
  // Three parents exist by now, and id > 1 matches the rows 2 and 3.
  EXPECT_EQ(updated->rowsAffected, 2);
}

TEST_F(ConnTest, BindsEachTypeAndReadsItBack) {
  // An empty optional binds as NULL, and a filled one binds as its value.
  const std::optional<std::int64_t> noParent;
  const std::optional<std::string> note = "hi";
  // The blob is built with an explicit length of 2. Taken as a C string it would end at its first
  // byte, which is zero.
  ASSERT_TRUE(conn_->exec("INSERT INTO child (parent_id, note, data, score) VALUES (?, ?, ?, ?)",
                          noParent, note, Blob{std::string_view("\0\xFF", 2)}, 2.5));
  ASSERT_TRUE(conn_->exec("INSERT INTO child (parent_id, note, data, score) VALUES (?, ?, ?, ?)",
                          nullptr, std::nullopt, std::nullopt, true));
  auto rows =
      conn_->query("SELECT parent_id, note, typeof(data), data, score FROM child ORDER BY id");
  ASSERT_TRUE(rows.has_value());
  ASSERT_TRUE(rows->next().value());
  // Starts with a value so that the check below proves scan clears it for a NULL column.
  std::optional<std::int64_t> parent = 7;
  std::optional<std::string> gotNote;
  std::string type, data;
  double score = 0;
  rows->scan(parent, gotNote, type, data, score);
  EXPECT_EQ(parent, std::nullopt);
  EXPECT_EQ(gotNote, "hi");
  EXPECT_EQ(type, "blob");
  EXPECT_EQ(data, std::string("\0\xFF", 2));
  EXPECT_EQ(score, 2.5);
  ASSERT_TRUE(rows->next().value());
  // The same NULL is read in two ways: an optional keeps it apart from an empty string, text()
  // does not.
  EXPECT_EQ(rows->get<std::optional<std::string>>(1), std::nullopt);
  EXPECT_EQ(rows->text(1), "");
  // The bound true was stored in a REAL column and still reads back as the integer 1.
  EXPECT_EQ(rows->int64(4), 1);
  EXPECT_FALSE(rows->next().value());
}

TEST_F(ConnTest, QueryRowTellsNoRowsFromFailure) {
  auto none = conn_->queryRow("SELECT id FROM parent WHERE name = ?", "nobody");
  ASSERT_FALSE(none.has_value());
  // An empty result has a code of its own that callers can test for. A statement that cannot be
  // prepared gives an error without a code, carrying SQLite's message.
  EXPECT_TRUE(apierr::Is(none.error(), errNotFound()));
  EXPECT_EQ(none.error().code, "common.notFound");
  EXPECT_EQ(none.error().msg, "not found");

  auto broken = conn_->queryRow("SELECT nope FROM parent");
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(broken.error().coded());
  EXPECT_EQ(broken.error().text(), "no such column: nope");
}

TEST_F(ConnTest, ConstraintViolationsAreRecognisable) {
  ASSERT_TRUE(conn_->exec("INSERT INTO parent (name) VALUES ('a')"));
  auto dup = conn_->exec("INSERT INTO parent (name) VALUES ('a')");
  ASSERT_FALSE(dup.has_value());
  EXPECT_TRUE(isUniqueViolation(dup.error()));
  EXPECT_FALSE(dup.error().coded());
  EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: parent.name");

  // The name is new and only the id collides. SQLite reports a duplicate primary key with a
  // different extended code than a UNIQUE column, and isUniqueViolation has to accept both.
  auto samePK = conn_->exec("INSERT INTO parent (id, name) VALUES (1, 'b')");
  ASSERT_FALSE(samePK.has_value());
  EXPECT_TRUE(isUniqueViolation(samePK.error()));

  auto orphan = conn_->exec("INSERT INTO child (parent_id) VALUES (99)");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_TRUE(isForeignKeyViolation(orphan.error()));
  EXPECT_FALSE(isUniqueViolation(orphan.error()));

  // Wrapping keeps the code reachable.
  EXPECT_TRUE(isUniqueViolation(apierr::Wrap("create", dup.error())));
  // The same words without SQLite's code do not count, so the check does not depend on the message
  // text.
  EXPECT_FALSE(isUniqueViolation(apierr::Internal("UNIQUE constraint failed")));
}

TEST_F(ConnTest, SameStatementWhileItsCursorIsOpen) {
  ASSERT_TRUE(conn_->execScript("INSERT INTO parent (name) VALUES ('a'), ('b'), ('c');"));
  const char* sql = "SELECT name FROM parent WHERE id >= ? ORDER BY id";
  auto outer = conn_->query(sql, 1);
  ASSERT_TRUE(outer.has_value());
  std::string seen;
  while (outer->next().value()) {
    auto inner = conn_->queryRow(sql, 3);  // the cached statement is busy: a fresh one
    ASSERT_TRUE(inner.has_value());
    seen += outer->text(0) + inner->text(0);
  }
  // The outer cursor yields a, b and c while the inner query answers c each time, giving "ac",
  // "bc" and "cc". Sharing one statement would rebind and reset the outer cursor in the middle of
  // its loop.
  EXPECT_EQ(seen, "acbccc");
  // Released statements go back to the cache and start over.
  auto again = conn_->queryRow(sql, 2);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->text(0), "b");
}

TEST_F(ConnTest, StatementCacheEvictsTheLeastRecentlyUsed) {
  auto sql = [](int i) { return "SELECT " + std::to_string(i); };
  const int n = static_cast<int>(Conn::kMaxCachedStatements);
  // Each result is a temporary that dies at the end of its line, so its statement is idle again
  // and can be evicted later.
  for (int i = 0; i < n; ++i) ASSERT_TRUE(conn_->queryRow(sql(i)).has_value());
  ASSERT_TRUE(conn_->queryRow(sql(0)).has_value());  // 0 is now the most recent
  // New statements keep being cached, each pushing out the oldest idle one.
  for (int i = n; i < n + 3; ++i) {
    ASSERT_TRUE(conn_->queryRow(sql(i)).has_value());
    EXPECT_TRUE(conn_->cached(sql(i)));
  }
  // After 0 was used again the eviction order began 1, 2, 3, 4. The three new statements pushed
  // out 1, 2 and 3, so 0 and 4 are still cached.
  EXPECT_TRUE(conn_->cached(sql(0)));
  EXPECT_FALSE(conn_->cached(sql(1)));
  EXPECT_FALSE(conn_->cached(sql(3)));
  EXPECT_TRUE(conn_->cached(sql(4)));
  // An evicted statement is prepared again and still answers.
  auto again = conn_->queryRow(sql(1));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->int64(0), 1);
}

// A search binds its LIKE pattern; the cached statement must be reused as it
// is, not prepared again for each new pattern, and still answer each one.
TEST_F(ConnTest, CachedSearchIsNotPreparedAgainForEachPattern) {
  ASSERT_TRUE(
      conn_->execScript("INSERT INTO parent (name) VALUES ('apple'), ('Grape'), ('kiwi');"));
  // LIKE ignores case for ASCII letters, so "%ap%" and "%AP%" find the same two names. With the
  // escape, "\_" means a real underscore, which no name has; group_concat then yields NULL, read
  // as an empty string.
  const char* sql = "SELECT group_concat(name, ',') FROM parent WHERE name LIKE ? ESCAPE '\\'";
  const std::pair<const char*, const char*> cases[] = {
      {"%ap%", "apple,Grape"}, {"%kiwi%", "kiwi"}, {"%AP%", "apple,Grape"}, {"%i\\_%", ""}};
  sqlite3_stmt* first = nullptr;
  for (const auto& [pattern, names] : cases) {
    auto row = conn_->queryRow(sql, pattern);
    ASSERT_TRUE(row.has_value()) << row.error().text();
    EXPECT_EQ(row->text(0), names) << pattern;
    if (!first) first = row->raw();
    EXPECT_EQ(row->raw(), first);  // the cached statement
    // The same pointer is not proof enough, because SQLite can prepare a statement again inside
    // its existing handle. The last argument 0 reads the counter without resetting it.
    EXPECT_EQ(sqlite3_stmt_status(row->raw(), SQLITE_STMTSTATUS_REPREPARE, 0), 0) << pattern;
  }
}

TEST(ConnOpen, RefusesAReadOnlyFile) {
  TempDir dir;
  const std::string path = dir.file("ro.db");
  {
    auto c = Conn::open("file:" + path);
    ASSERT_TRUE(c.has_value());
    ASSERT_TRUE((*c)->execScript("CREATE TABLE t (x INTEGER);"));
  }
  // Opened read-only by the URI, and (unless we are root) by the file's mode.
  auto ro = Conn::open("file:" + path + "?mode=ro");
  ASSERT_FALSE(ro.has_value());
  EXPECT_NE(ro.error().text().find("read-only"), std::string::npos) << ro.error().text();
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  if (::access(path.c_str(), W_OK) == 0) return;  // root writes anyway
  // SQLite on its own falls back to a read-only handle for a file it may not write, so the refusal
  // has to come from Conn::open.
  auto c = Conn::open("file:" + path);
  ASSERT_FALSE(c.has_value());
  EXPECT_NE(c.error().text().find("read-only"), std::string::npos) << c.error().text();
}

TEST_F(ConnTest, RefusesTrailingStatements) {
  auto r = conn_->exec("INSERT INTO parent (name) VALUES ('a'); DROP TABLE parent");
  ASSERT_FALSE(r.has_value());
  // A closing semicolon followed by blanks is not a second statement and is accepted.
  EXPECT_TRUE(conn_->exec("SELECT count(*) FROM parent;  ").has_value());
  auto count = conn_->queryRow("SELECT count(*) FROM parent");
  ASSERT_TRUE(count.has_value());
  // Zero rows show that the first statement was not run either: the text is refused as a whole.
  EXPECT_EQ(count->int64(0), 0);
}

TEST_F(ConnTest, TransactionCommitsOrRollsBack) {
  auto countParents = [&] { return conn_->queryRow("SELECT count(*) FROM parent")->int64(0); };
  {
    auto tx = Tx::begin(*conn_);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->conn().exec("INSERT INTO parent (name) VALUES ('dropped')"));
  }  // destroyed without commit
  // The count runs on the connection that made the insert, which would still see an uncommitted
  // row. Zero therefore means the row was rolled back.
  EXPECT_EQ(countParents(), 0);
  EXPECT_FALSE(conn_->inTransaction());

  auto failing = [&]() -> Result<void> {
    Tx tx = TRY(Tx::begin(*conn_));
    TRY(tx.conn().exec("INSERT INTO parent (name) VALUES ('x')"));
    // TRY returns from the lambda here, so commit is not reached and destroying tx also undoes the
    // first insert.
    TRY(tx.conn().exec("INSERT INTO parent (name) VALUES ('x')"));  // unique violation
    return tx.commit();
  };
  EXPECT_FALSE(failing().has_value());
  EXPECT_EQ(countParents(), 0);

  {
    auto tx = Tx::begin(*conn_);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(tx->conn().exec("INSERT INTO parent (name) VALUES ('kept')"));
    ASSERT_TRUE(tx->commit());
    // A transaction can be committed once; the second attempt is an error and leaves the kept row
    // in place.
    EXPECT_FALSE(tx->commit().has_value());
  }
  EXPECT_EQ(countParents(), 1);
}

TEST(StoreTx, HoldsTheConnectionUntilCommit) {
  TempDir dir;
  auto opened = Store::Open(dir.file("t.db"));
  ASSERT_TRUE(opened.has_value());
  Store& s = **opened;

  auto tx = s.begin();
  ASSERT_TRUE(tx.has_value());
  std::atomic<bool> written = false;
  std::thread other([&] {
    EXPECT_TRUE(s.SetSetting("k", "other"));
    written = true;
  });
  // Gives the other thread time to reach its write. If it is slower than this, the flag is still
  // false and the check below does not fail by mistake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written);  // waits for the transaction, however long it takes
  ASSERT_TRUE(tx->conn().exec("INSERT INTO settings (key, value) VALUES ('k', 'tx')"));
  ASSERT_TRUE(tx->commit());
  // Joining first makes sure the waiting write has landed. It comes after the commit, so "other"
  // replaces "tx".
  other.join();
  EXPECT_EQ(s.Setting("k").value_or("?"), "other");
}

}  // namespace
}  // namespace tvn::store
