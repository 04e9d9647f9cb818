/*
 * Checks what recording one occurrence writes across the group, alias, day, release, user, history
 * and example tables. Tests build an ErrorRecord with rec, pass it through record when success is
 * expected, or call the store directly when refusal is, then read the tables by SQL. Fingerprints
 * decide whether an occurrence joins a group or creates one; the later tests cover what follows
 * from that: reopening, counting users, pruning examples, the group limit and rollback. Replay
 * data and the listing of event ids are checked last.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/all/store.h"
#include "store/errors/codes.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::run;
using testing::scalar;

class RecordErrorTest : public testing::ClockedStore {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    run(*store_, testing::kTwoProjects);
  }

  // The fingerprints, release and user vary; everything else is fixed, so records with a shared
  // fingerprint meet in one group of project 1. Tests change further fields on the returned copy.
  ErrorRecord rec(std::vector<std::string> fps, std::string release = "", std::string user = "") {
    ErrorRecord r;
    r.project_id = 1;
    r.fingerprints = std::move(fps);
    r.kind = "error";
    r.title = "TypeError: x";
    r.culprit = "app.js in f";
    r.user_key = std::move(user);
    r.event.release = std::move(release);
    r.event.message = "x is undefined";
    r.event.stack = "at f (https://a.test/app.js:1:2)";
    return r;
  }

  // On failure the test is marked failed and an empty result returned, so the caller runs on
  // rather than reading a missing value. Calls that are meant to fail go to the store directly.
  RecordResult record(const ErrorRecord& r) {
    auto got = store_->RecordError(r);
    EXPECT_TRUE(got.has_value()) << got.error().text();
    return got.value_or(RecordResult{});
  }

  std::string q(const std::string& sql) { return scalar(*store_, sql); }
};

TEST_F(RecordErrorTest, FirstOccurrenceCreatesGroupWithTallies) {
  RecordResult r = record(rec({"fp1"}, "1.0", "u1"));
  EXPECT_TRUE(r.created);
  EXPECT_FALSE(r.regressed);
  EXPECT_EQ(q("SELECT count || '|' || users || '|' || first_release || '|' || last_release || "
              "'|' || status FROM error_groups"),
            "1|1|1.0|1.0|open");
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_days"), "1");
  EXPECT_EQ(q("SELECT count FROM error_group_releases WHERE release = '1.0'"), "1");
  // Identify and context are stored as empty objects when the record has none, but request stays
  // an empty string.
  EXPECT_EQ(q("SELECT identify || '|' || context || '|' || request FROM error_events"), "{}|{}|");

  // No release: no release tally, last_release kept, a user row for the empty release.
  r = record(rec({"fp1"}, "", "u1"));
  EXPECT_FALSE(r.created);
  // The second occurrence raises count to 2, but the same user leaves users at 1.
  EXPECT_EQ(q("SELECT count || '|' || users || '|' || last_release FROM error_groups"), "2|1|1.0");
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_releases"), "1");
  // quote makes the empty release visible as '' in the joined text, and the inner ordered select
  // fixes the order in which group_concat reads the rows.
  EXPECT_EQ(q("SELECT group_concat(quote(release), ',') FROM "
              "(SELECT release FROM error_release_users ORDER BY release)"),
            "'','1.0'");
  // Without a user key nobody is counted.
  record(rec({"fp2"}));
  EXPECT_EQ(q("SELECT users FROM error_groups WHERE fingerprint = 'fp2'"), "0");
}

TEST_F(RecordErrorTest, AliasesJoinResolvedAndRawFingerprints) {
  RecordResult first = record(rec({"raw"}));
  // The resolved fingerprint is unknown so far, the raw one already belongs to a group. The match
  // on the second must pull the occurrence into that group and add the first as an alias.
  ErrorRecord mapped = rec({"mapped", "raw"});
  mapped.resolved = true;
  mapped.culprit = "src/app.ts in load";
  mapped.title = "another title";
  RecordResult second = record(mapped);
  EXPECT_EQ(second.group_id, first.group_id);
  // The resolved record replaces the culprit, but the title of the first occurrence stays.
  EXPECT_EQ(q("SELECT culprit || '|' || title FROM error_groups"),
            "src/app.ts in load|TypeError: x");
  // The next occurrence is found by its resolved fingerprint alone.
  RecordResult third = record(rec({"mapped"}));
  EXPECT_EQ(third.group_id, first.group_id);
  // Two aliases, mapped and raw, lead to the one group; the third occurrence added none.
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_aliases"), "2");

  // A fingerprint of another group stays with that group.
  RecordResult other = record(rec({"other"}));
  record(rec({"fresh", "other"}));
  EXPECT_EQ(q("SELECT group_id FROM error_group_aliases WHERE fingerprint = 'other'"),
            std::to_string(other.group_id));
  // Another project never shares a group.
  ErrorRecord elsewhere = rec({"raw"});
  // The same raw fingerprint must create a new group here, so the lookup has to include the
  // project.
  elsewhere.project_id = 2;
  EXPECT_TRUE(record(elsewhere).created);
}

// A resolved group reopens when an occurrence comes without a release, or with one that was not
// yet known or was first seen after the resolution. Otherwise the occurrence is just counted. An
// ignored group keeps its status in any case.
TEST_F(RecordErrorTest, RegressionRules) {
  struct Case {
    const char* name;
    const char* status;
    std::int64_t releaseFirstSeen;  // 0: no tally of the release
    const char* release;
    bool reopens;
  };
  // The boundary is strict: a release first seen at exactly this time counts as already known, so
  // the group stays resolved.
  const std::int64_t resolvedAt = 1700000500;
  const Case cases[] = {
      {"release seen after resolution", "resolved", 1700000600, "2.0", true},
      {"release never seen", "resolved", 0, "2.0", true},
      {"release seen before resolution", "resolved", 1700000100, "2.0", false},
      {"release seen at resolution", "resolved", resolvedAt, "2.0", false},
      {"no release", "resolved", 1700000100, "", true},
      {"ignored never reopens", "ignored", 0, "2.0", false},
  };
  std::int64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fingerprint per case gives each its own group, so history and tallies of one case
    // cannot affect the next.
    const std::string fp = "case" + std::to_string(++n);
    RecordResult made = record(rec({fp}));
    const std::string id = std::to_string(made.group_id);
    run(*store_, "UPDATE error_groups SET status = '" + std::string(c.status) +
                     "', resolved_at = " + std::to_string(resolvedAt) + " WHERE id = " + id);
    // The tally is for release 2.0 in every case that has one. In the case without a release it
    // therefore does not match the occurrence, and the group reopens despite its early first-seen
    // time.
    if (c.releaseFirstSeen > 0)
      run(*store_, "INSERT INTO error_group_releases VALUES (" + id + ", '2.0', 1, " +
                       std::to_string(c.releaseFirstSeen) + ", " +
                       std::to_string(c.releaseFirstSeen) + ")");
    RecordResult r = record(rec({fp}, c.release));
    EXPECT_EQ(r.regressed, c.reopens);
    // Holds for every case: the occurrence is counted whether or not it reopens the group.
    EXPECT_EQ(q("SELECT count FROM error_groups WHERE id = " + id), "2");
    if (c.reopens) {
      // Reopening also clears the resolution time to 0.
      EXPECT_EQ(q("SELECT status || '|' || resolved_at FROM error_groups WHERE id = " + id),
                "open|0");
      // The target value holds the release that brought the error back, empty if there was none.
      // quote is needed around user_id because joining a NULL with || would turn the whole text
      // into NULL.
      EXPECT_EQ(q("SELECT kind || '|' || from_value || '|' || to_value || '|' || author || '|' "
                  "|| quote(user_id) FROM error_group_history WHERE group_id = " +
                  id),
                "regression|resolved|" + std::string(c.release) + "||NULL");
    } else {
      EXPECT_EQ(q("SELECT status FROM error_groups WHERE id = " + id), c.status);
      EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_history WHERE group_id = " + id), "0");
    }
  }
}

// The third occurrence brings the same user in a second release: the group still has 1 user, while
// the release table holds two rows, one for 1.0 and one for 2.0.
TEST_F(RecordErrorTest, UsersCountOncePerGroupAndPerRelease) {
  record(rec({"fp"}, "1.0", "u"));
  record(rec({"fp"}, "1.0", "u"));
  record(rec({"fp"}, "2.0", "u"));
  EXPECT_EQ(q("SELECT users FROM error_groups"), "1");
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_release_users"), "2");
}

TEST_F(RecordErrorTest, KeepsTheTwentyNewestExamples) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 20; ++i) {
    RecordResult r = record(rec({"fp"}));
    EXPECT_TRUE(r.pruned.empty());
    ids.push_back(r.event_id);
  }
  // Same created_at everywhere: the lowest id is the oldest.
  RecordResult r = record(rec({"fp"}));
  // The 21st example pushes out exactly one, and its id is handed back to the caller in pruned.
  EXPECT_EQ(r.pruned, std::vector<std::int64_t>{ids.front()});
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_events"), "20");
  // Pruning removes examples, not occurrences, so the count goes on past 20.
  EXPECT_EQ(q("SELECT count FROM error_groups"), "21");
}

TEST_F(RecordErrorTest, GroupLimitRefusesNewErrorsOnly) {
  // Fills project 1 with 5000 groups in one statement, far quicker than recording them. The
  // aliases must be written as well, because a known fingerprint is found through them; without
  // its alias g17 would look new and be refused.
  run(*store_,
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
      "INSERT INTO error_groups (project_id, fingerprint, kind, title, first_seen, last_seen, "
      "created_at, updated_at) SELECT 1, 'g' || i, 'error', 't', 1, 1, 1, 1 FROM n;"
      "INSERT INTO error_group_aliases SELECT project_id, fingerprint, id FROM error_groups");
  auto refused = store_->RecordError(rec({"new"}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(apierr::Is(refused.error(), errs::tooManyErrorGroups));
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_events"), "0");
  // At the limit a known error is still recorded. The seeded rows set no count, so this one
  // occurrence brings g17 to 1.
  EXPECT_FALSE(record(rec({"g17"})).created);
  EXPECT_EQ(q("SELECT count FROM error_groups WHERE fingerprint = 'g17'"), "1");
}

TEST_F(RecordErrorTest, FailingStatementLeavesNoPartialOccurrence) {
  record(rec({"fp"}, "1.0"));
  // The example insert fails at the very end of the transaction.
  run(*store_,
      "CREATE TRIGGER refuse BEFORE INSERT ON error_events BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  // The new release and user would touch the release tally, the user rows and the group's counters
  // before the example is written. The checks below expect all of these at their values from the
  // first occurrence, so the whole must roll back.
  auto failed = store_->RecordError(rec({"fp"}, "2.0", "u"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(q("SELECT count || '|' || last_release || '|' || users FROM error_groups"), "1|1.0|0");
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_group_releases"), "1");
  EXPECT_EQ(q("SELECT COUNT(*) FROM error_release_users"), "0");
  EXPECT_EQ(q("SELECT SUM(count) FROM error_group_days"), "1");
  EXPECT_FALSE(store_->RecordError(rec({})).has_value());
}

TEST_F(RecordErrorTest, ReplayAndEventIDs) {
  RecordResult r = record(rec({"fp"}));
  ASSERT_TRUE(store_->SetEventReplay(r.event_id, "replay.json.gz", 10, 20, 30).has_value());
  // Joins the name with 10, 20 and 30, so a swapped start, end or size changes the text.
  EXPECT_EQ(q("SELECT replay || replay_start || replay_end || replay_size FROM error_events"),
            "replay.json.gz102030");
  // An unknown event id is no error; the update simply has no row to change.
  EXPECT_TRUE(store_->SetEventReplay(9999, "replay.json.gz", 1, 2, 3).has_value());
  auto ids = store_->ErrorEventIDs(1);
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, std::vector<std::int64_t>{r.event_id});
  EXPECT_TRUE(store_->ErrorEventIDs(2)->empty());
}

}  // namespace
}  // namespace tvn
