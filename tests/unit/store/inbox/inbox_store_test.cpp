/*
 * Exercises the report inbox on a store filled with a small fixed data set: filtering, searching,
 * paging, stepping to neighbours, status changes, notes and the deletion log. SetUp writes the
 * rows with direct SQL, and add() gives each report an id ending in its letter, so a whole result
 * can be compared as a short string such as "hgf". The letters() helper runs a filter and also
 * checks the reported total against the rows it got. Tests that write through the store then read
 * the tables back with SQL, to see side effects such as notes, timestamps and undone changes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/all/store.h"
#include "store/codes.h"
#include "store/inbox/codes.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using testing::kNow;
using testing::rid;
using testing::run;
using testing::scalar;

// Two projects, tickets in an open and a done column, one test task and
// reports a..h created one second apart (h newest).
class InboxStore : public testing::ClockedStore {
 protected:
  void SetUp() override {
    // The base must have opened store_ before any row can be inserted.
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    run(*store_,
        "INSERT INTO users (id, username, password_hash, created_at) VALUES (1, 'ann', 'x', 1),"
        "(2, 'bob', 'x', 1);"
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1), (2, 'Blog', 'k2', 1, 1);"
        "INSERT INTO tickets (id, project_id, title, col, created_at, updated_at) VALUES "
        "(1, 1, 'Open one', 'open', 1, 1), (2, 1, 'Busy one', 'in_progress', 1, 1),"
        "(3, 1, 'Done one', 'done', 1, 1);"
        "INSERT INTO test_tasks (id, project_id, title, created_at, updated_at) VALUES "
        "(7, 1, 'Checkout', 1, 1);");
    // The reports cover each mix of own status and ticket: a to c have no ticket, d and e hang on
    // tickets not yet done, f and g on the done one. h is the only one in project 2.
    add('a', "1, 'bug', 'new', NULL, '1.0', '{}', NULL");
    add('b', "1, 'bug', 'done', NULL, '1.0', '{}', NULL");
    add('c', "1, 'idea', 'discarded', NULL, '', '{}', NULL");
    add('d', "1, 'bug', 'new', 1, '', '{\"errors\":[{\"message\":\"x\"}]}', 7");
    add('e', "1, 'bug', 'done', 2, '', '{}', NULL");
    add('f', "1, 'bug', 'new', 3, '', '{}', NULL");
    add('g', "1, 'question', 'discarded', 3, '2.0', '{\"errors\":[]}', NULL");
    add('h', "2, 'praise', 'new', NULL, '', '{}', NULL");
  }

  // values: project_id, kind, status, ticket_id, release, context, task_id
  void add(char c, const std::string& values, const std::string& comment = "c",
           std::int64_t createdAt = 0) {
    // The values are pasted into the SQL as they stand, so a comment must not hold a single quote.
    // A createdAt of 0 means the default, 1000 plus the character code: 'a' is 97 and gives 1097,
    // 'b' 1098.
    run(*store_,
        "INSERT INTO reports (id, project_id, kind, status, ticket_id, release, context, "
        "task_id, name, comment, created_at) VALUES ('" +
            rid(c) + "', " + values + ", 'n', '" + comment + "', " +
            std::to_string(createdAt ? createdAt : 1000 + c) + ")");
  }

  // The ids of the page, as letters, newest first.
  std::string letters(const ReportFilter& f) {
    auto page = store_->FindReports(f);
    EXPECT_TRUE(page.has_value()) << page.error().text();
    std::string out;
    for (const Report& r : page->reports) out += r.id.back();
    // This holds only if the page contains every match, so filters with a small Limit or an Offset
    // must not go through this helper.
    EXPECT_EQ(page->total, static_cast<std::int64_t>(out.size()));
    return out;
  }
};

TEST_F(InboxStore, FilterFieldsSelectTheMatchingReports) {
  struct Case {
    const char* name;
    ReportFilter f;
    std::string want;
  };
  // Builds a filter from a lambda that sets a few fields, so each case names only what differs
  // from the default.
  auto with = [](auto set) {
    ReportFilter f;
    set(f);
    return f;
  };
  // Once a report has a ticket, the ticket's column decides and the report's own status no longer
  // counts: e is 'done' itself but its ticket is in progress, so it appears under "ticket".
  // Release "~" asks for reports with an empty release. "With errors" needs a non-empty list, so g
  // with "errors":[] stays out.
  const std::vector<Case> cases = {
      {"none", {}, "hgfedcba"},
      {"new without ticket", with([](auto& f) { f.Status = "new"; }), "ha"},
      {"done without ticket", with([](auto& f) { f.Status = "done"; }), "b"},
      {"discarded without ticket", with([](auto& f) { f.Status = "discarded"; }), "c"},
      {"ticket not done", with([](auto& f) { f.Status = "ticket"; }), "ed"},
      {"ticket done", with([](auto& f) { f.Status = "ticket_done"; }), "gf"},
      {"project", with([](auto& f) { f.ProjectID = 2; }), "h"},
      {"project 0 is all", with([](auto& f) { f.ProjectID = 0; }), "hgfedcba"},
      {"kind", with([](auto& f) { f.Kind = "idea"; }), "c"},
      {"empty release", with([](auto& f) { f.Release = "~"; }), "hfedc"},
      {"named release", with([](auto& f) { f.Release = "1.0"; }), "ba"},
      {"with errors", with([](auto& f) { f.WithErrors = true; }), "d"},
      {"task", with([](auto& f) { f.TaskID = 7; }), "d"},
      {"from inclusive", with([](auto& f) { f.From = 1000 + 'f'; }), "hgf"},
      {"to exclusive", with([](auto& f) { f.To = 1000 + 'c'; }), "ba"},
      {"combined", with([](auto& f) {
         // Of the new bugs in project 1, d and f drop out because they have tickets, which leaves
         // a.
         f.ProjectID = 1;
         f.Kind = "bug";
         f.Status = "new";
       }),
       "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(letters(c.f), c.want) << c.name;
}

TEST_F(InboxStore, ConditionBindsEveryValue) {
  ReportFilter f;
  f.ProjectID = 3;
  f.Kind = "bug'; DROP TABLE reports; --";
  f.Status = "new";
  f.Release = "~";
  f.Query = "  x  ";
  // where() returns SQL text with ? marks and the values apart from it. The kind with its quote
  // and DROP must therefore show up in args and not in the text.
  const Condition c = f.where();
  EXPECT_EQ(c.sql.find("DROP"), std::string::npos);
  EXPECT_TRUE(c.sql.starts_with(" WHERE r.project_id = ? AND r.kind = ? AND "));
  ASSERT_EQ(c.args.size(), 3u + 8u);
  // The search text is trimmed and wrapped for LIKE: "  x  " becomes "%x%".
  EXPECT_EQ(std::get<std::string>(c.args.back()), "%x%");
  EXPECT_EQ(letters(f), "");
  // An empty filter gives no text at all, not a bare WHERE.
  EXPECT_EQ(ReportFilter{}.where().sql, "");
  ReportFilter blank;
  // U+3000 is the ideographic space. A query of nothing but white space, Unicode kinds included,
  // must count as no query.
  blank.Query = " \t\u3000";
  EXPECT_TRUE(blank.where().args.empty());
}

TEST_F(InboxStore, SearchMatchesLiterallyAndWithoutCase) {
  run(*store_, "DELETE FROM reports");
  // As a LIKE wildcard, "50%" would also find "50 percent off" in b. It must find only this one,
  // so % and _ have to be matched as plain characters.
  add('a', "1, 'bug', 'new', NULL, '', '{}', NULL", "50%_off today");
  add('b', "1, 'bug', 'new', NULL, '', '{}', NULL", "50 percent off");
  // SQLite's built-in LIKE folds case for ASCII letters only, so finding both Ärger and ärger with
  // "ÄRGER" needs more than that.
  add('c', "1, 'bug', 'new', NULL, '', '{}', NULL", "Ärger mit C:\\tmp");
  add('d', "1, 'bug', 'new', NULL, '', '{}', NULL", "ärger");
  // e to g hold their text in the context only: request ids and trace ids under network, and
  // request ids under steps, are searched as well as the comment.
  add('e',
      "1, 'bug', 'new', NULL, '', '{\"network\":[{\"rid\":\"REQ-Ü9\",\"trace_id\":\"T1\"}]}', "
      "NULL");
  add('f', "1, 'bug', 'new', NULL, '', '{\"steps\":[{\"rid\":\"step-77\"}]}', NULL");
  add('g', "1, 'bug', 'new', NULL, '', '{\"network\":[{\"trace_id\":\"ABCdef\"}]}', NULL");
  struct Case {
    std::string q;
    std::string want;
  };
  // "\\" is a single backslash and must find c rather than act as an escape character. "  off  "
  // is trimmed first and so finds both a and b.
  const std::vector<Case> cases = {
      {"%_", "a"},      {"50%", "a"},      {"_", "a"},      {"ÄRGER", "dc"},
      {"c:\\tmp", "c"}, {"\\", "c"},       {"req-ü", "e"},  {"STEP-77", "f"},
      {"abcDEF", "g"},  {"  off  ", "ba"}, {"nothing", ""},
  };
  for (const Case& c : cases) {
    ReportFilter f;
    f.Query = c.q;
    EXPECT_EQ(letters(f), c.want) << c.q;
  }
}

TEST_F(InboxStore, PagesOrderTiesByInsertionAndClampLimits) {
  run(*store_, "DELETE FROM reports");
  // Five reports share the time 5000, so only the order of insertion can separate them, latest
  // first. z is inserted last but is older, so it still ends up at the end.
  for (char c = 'a'; c <= 'e'; ++c) add(c, "1, 'bug', 'new', NULL, '', '{}', NULL", "c", 5000);
  add('z', "1, 'bug', 'new', NULL, '', '{}', NULL", "c", 4000);
  ReportFilter f;
  EXPECT_EQ(letters(f), "edcbaz");
  struct Case {
    std::int64_t limit, offset;
    std::string want;
  };
  // Limits of 0 and 501 are out of range and must still give a usable page, here all six rows. An
  // offset of -5 counts as 0, and one past the end gives an empty page. The total stays 6
  // throughout, which is why letters() is not used here.
  for (const Case& c : std::vector<Case>{
           {2, 1, "dc"}, {0, 0, "edcbaz"}, {501, 0, "edcbaz"}, {2, -5, "ed"}, {2, 10, ""}}) {
    f.Limit = c.limit;
    f.Offset = c.offset;
    auto page = store_->FindReports(f);
    ASSERT_TRUE(page.has_value());
    std::string got;
    for (const Report& r : page->reports) got += r.id.back();
    EXPECT_EQ(got, c.want) << c.limit << "/" << c.offset;
    EXPECT_EQ(page->total, 6);
  }
}

TEST_F(InboxStore, ListRowsCarryJoinedMembersAndCounters) {
  // Gives d a context with known counts. Of the requests, status 0 and 404 count as failed and 200
  // does not, which makes 2; of the console lines only level "error" counts, which makes 1.
  run(*store_,
      "UPDATE reports SET context = '{\"errors\":[{},{}],\"network\":[{\"status\":0},"
      "{\"status\":200},{\"status\":404}],\"console\":[{\"level\":\"error\"},"
      "{\"level\":\"warn\"}]}' WHERE id = '" +
          rid('d') + "'");
  ReportFilter f;
  f.TaskID = 7;
  auto page = store_->FindReports(f);
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->reports.size(), 1u);
  const Report& r = page->reports[0];
  EXPECT_EQ(r.project_name, "Shop");
  EXPECT_EQ(r.ticket_id, 1);
  EXPECT_EQ(r.ticket_title, "Open one");
  EXPECT_EQ(r.ticket_column, "open");
  EXPECT_EQ(r.task_title, "Checkout");
  EXPECT_EQ(r.error_count, 2);
  EXPECT_EQ(r.failed_requests, 2);
  EXPECT_EQ(r.console_errors, 1);
  // List rows carry the counters but not the context they are computed from.
  EXPECT_TRUE(r.context.empty());
}

TEST_F(InboxStore, NeighborsWalkTheFilteredOrder) {
  ReportFilter f;
  f.ProjectID = 1;
  struct Case {
    char id;
    std::string prev, next;
    std::int64_t index;
  };
  // Project 1 in list order is g f e d c b a, with the index counted from 0, so d is at 3 between
  // e and c. h exists but is outside the filter: it gets index -1 and no neighbours, while the
  // total still reports the 7 matches.
  for (const Case& c : std::vector<Case>{{'g', "", rid('f'), 0},
                                         {'d', rid('e'), rid('c'), 3},
                                         {'a', rid('b'), "", 6},
                                         {'h', "", "", -1}}) {
    auto n = store_->Neighbors(f, rid(c.id));
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->prev, c.prev) << c.id;
    EXPECT_EQ(n->next, c.next) << c.id;
    EXPECT_EQ(n->index, c.index) << c.id;
    EXPECT_EQ(n->total, 7);
  }
  // An id that matches no report is answered with -1 as well, not with an error.
  EXPECT_EQ(store_->Neighbors(f, "nonsense")->index, -1);
  EXPECT_EQ(store_->NewCount().value_or(-1), 2);  // a and h; d and f have tickets
}

TEST_F(InboxStore, StatusChangesAreAllOrNothing) {
  const Actor ann{1, "ann"};
  // a is named twice and b is already done, so only a and c change. Each real change leaves one
  // note, and the repeated id must not add another.
  const std::vector<std::string> ids = {rid('a'), rid('b'), rid('a'), rid('c')};
  EXPECT_EQ(store_->SetReportStatus(ids, "done", ann).value_or(-1), 2);  // b already done
  EXPECT_EQ(scalar(*store_,
                   "SELECT group_concat(report_id || ':' || from_value || '>' || "
                   "to_value || ':' || user_id || ':' || author, ' ') FROM report_notes"),
            rid('a') + ":new>done:1:ann " + rid('c') + ":discarded>done:1:ann");
  EXPECT_EQ(scalar(*store_, "SELECT updated_at FROM reports WHERE id = '" + rid('a') + "'"),
            std::to_string(kNow));

  // h is valid and comes before the unknown id, so its change may already have been made when the
  // call fails. It must be undone: h stays 'new' and the note count stays at 2.
  const std::vector<std::string> missing = {rid('h'), "r_zzzzzzzzzzzzzzzz"};
  auto failed = store_->SetReportStatus(missing, "discarded", Actor{0, "Token: ci"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(apierr::Is(failed.error(), errs::notFound));
  EXPECT_EQ(scalar(*store_, "SELECT status FROM reports WHERE id = '" + rid('h') + "'"), "new");
  EXPECT_EQ(scalar(*store_, "SELECT count(*) FROM report_notes"), "2");

  // "ticket" works as a filter value but is not a status that can be set.
  auto bad = store_->SetReportStatus(ids, "ticket", ann);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "report.statusInvalid");

  const std::vector<std::string> one = {rid('h')};
  // An actor with id 0 is no user: the note's user_id is NULL, shown here as 'none', and only the
  // author name tells who acted.
  EXPECT_EQ(store_->SetReportStatus(one, "done", Actor{0, "Token: ci"}).value_or(-1), 1);
  EXPECT_EQ(scalar(*store_,
                   "SELECT coalesce(user_id, 'none') || '/' || author FROM report_notes WHERE "
                   "report_id = '" +
                       rid('h') + "'"),
            "none/Token: ci");
}

TEST_F(InboxStore, NotesFollowTheOwnerRule) {
  auto mine = store_->AddNote(rid('a'), "first", Actor{1, "ann"});
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->user_id, 1);
  // An updated_at of 0 marks a note that has not been edited.
  EXPECT_EQ(mine->updated_at, 0);
  auto token = store_->AddNote(rid('a'), "by token", Actor{0, "Token: ci"});
  ASSERT_TRUE(token.has_value());
  EXPECT_FALSE(token->user_id.has_value());
  EXPECT_TRUE(apierr::Is(store_->AddNote("r_zzzzzzzzzzzzzzzz", "x", Actor{1, "ann"}).error(),
                         errs::notFound));
  const std::vector<std::string> ids = {rid('a')};
  // The status change adds a note of its own, so the list holds three entries with that one last.
  ASSERT_TRUE(store_->SetReportStatus(ids, "done", Actor{1, "ann"}).has_value());
  auto list = store_->ListNotes(rid('a'));
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  const std::int64_t statusID = (*list)[2].id;
  EXPECT_EQ((*list)[2].kind, "status");

  // A note with an owner can't be changed by another user. Status notes are reported as not found
  // for both editing and deleting, so the history of changes stays as written.
  EXPECT_EQ(store_->UpdateNote(mine->id, 2, "x").error().code, "note.notOwn");
  EXPECT_TRUE(apierr::Is(store_->UpdateNote(statusID, 1, "x").error(), errs::notFound));
  EXPECT_TRUE(apierr::Is(store_->DeleteNote(statusID, 1).error(), errs::notFound));
  // The token's note belongs to no user, so user 2 may edit it, and the edit stamps updated_at.
  auto changed = store_->UpdateNote(token->id, 2, "edited");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->text, "edited");
  EXPECT_EQ(changed->updated_at, kNow);
  EXPECT_TRUE(store_->DeleteNote(mine->id, 1).has_value());
  EXPECT_TRUE(apierr::Is(store_->DeleteNote(mine->id, 1).error(), errs::notFound));
  EXPECT_TRUE(store_->ListNotes(rid('b'))->empty());
}

TEST_F(InboxStore, DeletionLogNewestFirstPerProject) {
  run(*store_,
      "INSERT INTO deletion_log (project_id, project_name, count, reason, deleted_at) VALUES "
      "(1, 'Shop', 2, 'manual', 10), (2, 'Blog', 1, 'retention', 20), "
      "(1, 'Shop', 5, 'retention', 20)");
  // Project 0 means all projects, and a limit of 0 falls back to a default instead of returning
  // nothing.
  auto all = store_->ListDeletions(0, 0);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].count, 5);  // same time: the later entry first
  EXPECT_EQ((*all)[2].reason, "manual");
  // Project 1 has two entries, so here it is the limit that cuts the list to one.
  EXPECT_EQ(store_->ListDeletions(1, 1)->size(), 1u);
  EXPECT_EQ(store_->ListDeletions(2, 5000)->size(), 1u);
  EXPECT_TRUE(store_->ListDeletions(9, 0)->empty());
}

}  // namespace
}  // namespace tvn
