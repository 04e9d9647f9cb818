/*
 * Runs source map storage against a real store, then the two name helpers on plain values. The
 * store tests share store_ and the clock now_: each save() moves the clock on one second before it
 * writes, so the order of the calls decides which release counts as newest. Results are read back
 * both through the store's methods and with direct SQL, which also shows rows and log entries that
 * should not be there. The MapNames tests need no store: they clean an uploaded name, then pick
 * the map that belongs to a script path.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "store/all/store.h"
#include "store/codes.h"
#include "store/errors/codes.h"
#include "store/errors/map_names.h"
#include "unit/store/clocked_store.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using testing::run;
using testing::scalar;

class SourcemapStore : public testing::ClockedStore {
 protected:
  void SetUp() override {
    // The base opens store_, so it must run first; a fatal failure there ends this SetUp before
    // run() uses the store.
    ASSERT_NO_FATAL_FAILURE(ClockedStore::SetUp());
    run(*store_, testing::kTwoProjects);
  }

  // Relies on SaveSourceMap writing the new row's id into m, which is what gets returned. The size
  // is fixed at 100, so a release's total is 100 times its number of maps.
  std::int64_t save(std::string release, std::string name, std::int64_t project = 1) {
    ++now_;
    SourceMap m;
    m.project_id = project;
    m.release = std::move(release);
    m.name = std::move(name);
    m.size = 100;
    auto r = store_->SaveSourceMap(m);
    EXPECT_TRUE(r.has_value());
    return m.id;
  }

  // One "project:count:reason" item per log entry, joined by commas. group_concat over no rows
  // yields NULL, which coalesce turns into "" so that an empty log can be compared as text.
  std::string log() {
    return scalar(*store_,
                  "SELECT coalesce(group_concat(project_name || ':' || count || ':' || reason, "
                  "','), '') FROM deletion_log");
  }
};

TEST_F(SourcemapStore, SaveReplacesTheSameNameOfOneRelease) {
  SourceMap m{0, 1, "1.0", "/app.js", 10, 2, true, "ann", 0, false};
  // The result is the id of the map that was replaced, and 0 means there was none. The fallback -1
  // keeps a failed save apart from both.
  ASSERT_EQ(store_->SaveSourceMap(m).value_or(-1), 0);
  const std::int64_t first = m.id;
  // The copy still carries the first map's id, yet saving must give it a new one and report the
  // old id as replaced.
  SourceMap again = m;
  ASSERT_EQ(store_->SaveSourceMap(again).value_or(-1), first);
  EXPECT_NE(again.id, first);
  SourceMap other = m;
  other.release = "2.0";
  EXPECT_EQ(store_->SaveSourceMap(other).value_or(-1), 0);
  // Three saves leave two rows: the second map of 1.0 and the one of 2.0.
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM sourcemaps"), "2");
}

TEST_F(SourcemapStore, FailedPlacementKeepsTheOldMap) {
  const std::int64_t old = save("1.0", "/app.js");
  SourceMap m{0, 1, "1.0", "/app.js", 10, 0, false, "", 0, false};
  // The callback stands for putting the file in place. When it fails, the whole save must fail:
  // the old row is still the only one and nothing is logged as deleted.
  auto r = store_->SaveSourceMap(
      m, [](std::int64_t) -> Result<void> { return Fail(apierr::Internal("disk full")); });
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(scalar(*store_, "SELECT group_concat(id) FROM sourcemaps"), std::to_string(old));
  EXPECT_EQ(log(), "");
}

TEST_F(SourcemapStore, ReleasesNewestFirstWithSizes) {
  save("A", "/a.js");
  save("B", "/b.js");
  save("A", "/c.js");
  auto rel = store_->SourcemapReleases(1);
  ASSERT_TRUE(rel.has_value());
  ASSERT_EQ(rel->size(), 2u);
  // A leads although B was saved after A's first map, because A's latest map, /c.js, is the newest
  // of all. Its size is 2 * 100, and its own maps are listed newest first too.
  EXPECT_EQ((*rel)[0].release, "A");
  EXPECT_EQ((*rel)[0].size, 200);
  EXPECT_EQ((*rel)[0].maps.front().name, "/c.js");
  EXPECT_EQ((*rel)[1].release, "B");
  EXPECT_TRUE(store_->SourcemapReleases(2)->empty());
}

TEST_F(SourcemapStore, DeleteByIdOrReleaseWithOneLogEntry) {
  const std::int64_t a = save("A", "/a.js");
  save("A", "/b.js");
  // Same release and name as the first map but in project 2, so it replaces nothing.
  const std::int64_t other = save("A", "/a.js", 2);
  // An id of another project is not found.
  auto miss = store_->DeleteSourceMaps(1, "", other, "sourcemaps", "ann");
  ASSERT_FALSE(miss.has_value());
  EXPECT_TRUE(apierr::Is(miss.error(), errs::notFound));
  // The id decides over the release.
  auto one = store_->DeleteSourceMaps(1, "B", a, "sourcemaps", "ann");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(*one, std::vector<std::int64_t>{a});
  // With id 0 the release decides. Only /b.js is left in project 1's release A, hence one id.
  auto all = store_->DeleteSourceMaps(1, "A", 0, "sourcemaps", "ann");
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 1u);
  // One entry for each call that deleted something; the call that found nothing left no entry.
  EXPECT_EQ(log(), "Shop:1:sourcemaps,Shop:1:sourcemaps");
  EXPECT_EQ(scalar(*store_, "SELECT COUNT(*) FROM sourcemaps"), "1");
}

TEST_F(SourcemapStore, PruneKeepsTheNewestReleases) {
  save("A", "/a.js");
  const std::int64_t b = save("B", "/b.js");
  save("C", "/c.js");
  save("A", "/a2.js");  // A is the newest release now
  // Keeping 0 releases means no limit, not "delete them all".
  auto none = store_->PruneSourcemaps(1, 0);
  EXPECT_TRUE(none.has_value() && none->empty());
  // By latest map the order is A, C, B. Keeping two drops B with its one map and leaves three: two
  // of A and one of C.
  auto pruned = store_->PruneSourcemaps(1, 2);
  ASSERT_TRUE(pruned.has_value());
  EXPECT_EQ(*pruned, std::vector<std::int64_t>{b});
  EXPECT_EQ(log(), "Shop:1:sourcemaps");
  EXPECT_EQ(store_->SourcemapIDs(1)->size(), 3u);
}

TEST(MapNames, Clean) {
  struct Case {
    std::string in;
    std::string out;  // "" for invalid
  };
  // The first case loses scheme, host, query and fragment, then .gz and .map. A name may be 1000
  // characters long: "/" plus 999 passes, "/" plus 1000 does not. Parent steps, backslashes,
  // control characters and names with nothing left are refused.
  const Case cases[] = {
      {"https://cdn.test:8080/assets/app.js.map.gz?v=1#x", "/assets/app.js"},
      {"  /assets/app.js.map  ", "/assets/app.js"},
      {"js/app.js.map", "js/app.js"},
      {"https://cdn.test", ""},
      {"/a/../b.js", ""},
      {"a\\b.js", ""},
      {"a\nb.js", ""},
      {".map", ""},
      {"/" + std::string(999, 'a'), "/" + std::string(999, 'a')},
      {"/" + std::string(1000, 'a'), ""},
  };
  for (const Case& c : cases) {
    auto got = CleanMapName(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(got.has_value()) << c.in;
    } else {
      EXPECT_EQ(got.value_or("(invalid)"), c.out);
    }
  }
}

TEST(MapNames, MatchPrefersTheLongestEqualEnd) {
  auto named = [](std::vector<std::string> names) {
    std::vector<SourceMap> maps;
    for (auto& n : names) {
      SourceMap m;
      // Ids start at 1, so pick() can use 0 for no match.
      m.id = std::int64_t(maps.size() + 1);
      m.name = n;
      maps.push_back(m);
    }
    return maps;
  };
  auto pick = [](const std::vector<SourceMap>& maps, std::string_view file) -> std::int64_t {
    const SourceMap* m = MatchSourceMap(maps, file);
    return m ? m->id : 0;
  };
  EXPECT_EQ(pick(named({"/other/js/app.js", "/static/js/app.js"}), "/static/js/app.js"), 2);
  // Both names share just app.js with the file, but /x/ contradicts /js/ while the bare name
  // contradicts nothing, so the second wins.
  EXPECT_EQ(pick(named({"/x/app.js", "app.js"}), "/static/js/app.js"), 2);
  EXPECT_EQ(pick(named({"/a/app.js", "/b/app.js"}), "/c/app.js"), 1);  // tie: the first
  // An equal directory is not enough; the file name itself must agree.
  EXPECT_EQ(pick(named({"/a/app.js"}), "/a/vendor.js"), 0);
  EXPECT_EQ(pick(named({"/a/app.js"}), "///"), 0);
}

}  // namespace
}  // namespace tvn
