// The joined search texts kept beside the reports: the searches that read
// them find exactly what the plain search condition finds, through intake,
// edits and deletions, and a database made before the table existed gets it
// filled when it opens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/all/store.h"
#include "store/inbox/filter.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::run;
using testing::scalar;
using testing::TempDir;

// The ids, newest first, that the plain condition selects, read without
// report_search.
std::string plainIDs(Store& s, const ReportFilter& f) {
  const Condition c = f.where();
  auto ids = s.withConn([&](store::Conn& conn) -> Result<std::string> {
    store::Stmt rows = TRY(
        store::queryWith(conn,
                         "SELECT r.id FROM reports r LEFT JOIN tickets t ON t.id = r.ticket_id" +
                             c.sql + " ORDER BY r.created_at DESC, r.rowid DESC",
                         c.args));
    std::string out;
    while (TRY(rows.next())) out += rows.text(0).back();
    return out;
  });
  EXPECT_TRUE(ids.has_value()) << (ids ? "" : ids.error().text());
  return ids.value_or("?");
}

std::string foundIDs(Store& s, ReportFilter f) {
  f.Limit = 500;
  auto page = s.FindReports(f);
  EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().text());
  if (!page) return "?";
  std::string out;
  for (const Report& r : page->reports) out += r.id.back();
  EXPECT_EQ(page->total, static_cast<std::int64_t>(out.size())) << f.Query;
  return out;
}

class SearchText : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  void open() {
    auto s = Store::Open(dir_.file("t.db"));
    ASSERT_TRUE(s.has_value()) << s.error().text();
    store_ = std::move(*s);
  }

  // Reports a.. with the given comment and context; d and e, the oldest, share
  // a second.
  void seed() {
    run(*store_,
        "INSERT OR IGNORE INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1), (2, 'Blog', 'k2', 1, 1)");
    add('a', 1, "Zahlung schlägt fehl", R"({"network":[{"rid":"REQ-Ab","trace_id":"TrX"}]})");
    add('b', 2, "50%_off", R"({"steps":[{"rid":"Step-Ü"}],"network":[]})");
    add('c', 1, "one\x1ftwo", "{}");
    add('d', 2, std::string("plain\0hidden", 12), "{}", 1003);
    add('e', 1, "ÄRGER", R"({"network":[{"rid":7,"trace_id":{"x":"Deep"}}]})", 1003);
  }

  void add(char id, int project, const std::string& comment, const std::string& context,
           std::int64_t at = 0) {
    auto ok = store_->withConn([&](store::Conn& c) {
      return c.exec(
          "INSERT INTO reports (id, project_id, kind, name, email, comment, context, created_at) "
          "VALUES (?, ?, 'bug', 'Ann', 'ann@example.com', ?, ?, ?)",
          std::string("r_") + id, project, comment, context, at ? at : 1000 + id);
    });
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
  }

  // Every query, alone and with a project, finds what the plain condition finds.
  void expectSameAsPlain(const std::vector<std::string>& queries) {
    for (const std::string& q : queries) {
      for (std::int64_t project : {0, 1}) {
        ReportFilter f;
        f.Query = q;
        f.ProjectID = project;
        EXPECT_EQ(foundIDs(*store_, f), plainIDs(*store_, f)) << q << " project " << project;
      }
    }
  }

  TempDir dir_;
  std::unique_ptr<Store> store_;
};

const std::vector<std::string> kQueries = {
    "schlägt", "SCHLÄGT", "req-ab", "trx",        "TRX",     "step-ü", "%_",     "_",
    "\\",      "one",     "two",    "one\x1ftwo", "\x1f",    "e\x1ft", "plain",  "ärger",
    "7",       "deep",    "ann@",   "ann",        "nothing", "off",    "hidden",
};

TEST_F(SearchText, SearchesFindWhatThePlainConditionFinds) {
  seed();
  expectSameAsPlain(kQueries);
  // Spot checks that the comparison itself is not vacuous.
  ReportFilter f;
  f.Query = "SCHLÄGT";
  EXPECT_EQ(foundIDs(*store_, f), "a");
  f.Query = "ann";
  EXPECT_EQ(foundIDs(*store_, f), "cbaed");
  f.Query = "one\x1ftwo";
  EXPECT_EQ(foundIDs(*store_, f), "c");
}

TEST_F(SearchText, StaysInStepWithEditsAndDeletions) {
  seed();
  run(*store_,
      "UPDATE reports SET comment = 'Neuer Text' WHERE id = 'r_a';"
      "UPDATE reports SET context = '{\"network\":[{\"rid\":\"late-rid\"}]}' WHERE id = 'r_c';"
      "DELETE FROM reports WHERE id = 'r_b';");
  expectSameAsPlain({"schlägt", "neuer", "late-rid", "one", "50%", "ann"});
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM report_search"), "4");
  // A project's deletion takes its reports' texts with it.
  run(*store_, "DELETE FROM projects WHERE id = 2");
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(report_id, ',') FROM report_search"),
            "r_e,r_a,r_c");
  expectSameAsPlain({"ann", "plain"});
}

TEST_F(SearchText, FilledForExistingReportsOnOpen) {
  seed();
  // A database of the original layout: no table, no triggers.
  run(*store_,
      "DROP TRIGGER report_search_insert; DROP TRIGGER report_search_update;"
      "DROP TRIGGER report_search_delete; DROP TABLE report_search;");
  add('f', 1, "after the layout", "{}");
  ASSERT_TRUE(store_->Close().has_value());
  open();
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM report_search"), "6");
  expectSameAsPlain(kQueries);
  expectSameAsPlain({"layout"});
  // Texts that cannot stand for their fields are left to the fields.
  EXPECT_EQ(scalar(*store_,
                   "SELECT group_concat(report_id, ',') FROM report_search "
                   "WHERE text IS NULL"),
            "r_d");
}

TEST_F(SearchText, NeighborsWalkTheSearchedOrder) {
  seed();
  ReportFilter f;
  f.Query = "ann";
  auto n = store_->Neighbors(f, "r_d");
  ASSERT_TRUE(n.has_value()) << n.error().text();
  // d and e share a second; e was inserted later and comes first.
  EXPECT_EQ(n->prev, "r_e");
  EXPECT_EQ(n->next, "");
  EXPECT_EQ(n->index, 4);
  EXPECT_EQ(n->total, 5);
}

}  // namespace
}  // namespace tvn
