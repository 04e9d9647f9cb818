/*
 * Checks how minified script positions are turned back into source positions, using a store and
 * map files in a temporary directory. addMap saves a row and its gzipped file, and loadMap then
 * answers from the memory cache, from the index file left by an earlier parse, or by parsing the
 * map file. Only the last way raises parses(), so the tests tell from that counter which way was
 * taken. Stack and grouping lookups first need the list from releaseMaps, while resolveReport
 * starts from the report's own project and release. The last test drives MapCache alone.
 */
#include "server/core/symbolicator.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/json/serialize.hpp>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/files.h"
#include "json/write.h"
#include "server/core/error_files.h"
#include "sourcemap/map.h"
#include "store/all/store.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using testing::gzip;
using testing::run;
using testing::TempDir;

// Line 1: column 1 maps to src/a.ts 1:1 named "load", column 6 to 1:2 named
// "boot"; line 2 column 1 to 2:2 without a name.
constexpr std::string_view kMap =
    R"({"version":3,"sources":["src/a.ts"],"names":["load","boot"],)"
    R"("mappings":"AAAAA,KAACC;AACA","sourcesContent":["one\ntwo\nthree"]})";

// The innermost call comes first. With kMap, frame f (2:1) lands on 2:2 without a name, g (1:6) on
// 1:2 named "boot", and h has no map at all.
constexpr std::string_view kStack =
    "Error: x\n"
    "    at f (https://a.test/assets/app.js:2:1)\n"
    "    at g (https://a.test/assets/app.js:1:6)\n"
    "    at h (https://other.test/lib.js:1:1)\n";

class SymbolicatorTest : public ::testing::Test {
 protected:
  // Row 1 is the project that addMap and the reports refer to. A fatal failure here makes gtest
  // skip the test body, so no test runs on a null store_.
  void SetUp() override {
    auto s = Store::Open(dir_.file("t.db"));
    ASSERT_TRUE(s.has_value());
    store_ = std::move(*s);
    run(*store_,
        "INSERT INTO projects (id, name, key, created_at, updated_at) VALUES "
        "(1, 'Shop', 'k1', 1, 1)");
    symbols_ = std::make_unique<Symbolicator>(*store_, dir_.path());
  }

  // The row must be saved first: SaveSourceMap fills in m.id, and the file's path is derived from
  // that id. The size in the row is that of the plain text, while the file holds it gzipped.
  std::int64_t addMap(std::string release, std::string name, std::string_view text = kMap) {
    SourceMap m;
    m.project_id = 1;
    m.release = std::move(release);
    m.name = std::move(name);
    m.size = static_cast<std::int64_t>(text.size());
    EXPECT_TRUE(store_->SaveSourceMap(m).has_value());
    EXPECT_TRUE(makePrivateDirs(mapDir(dir_.path())).has_value());
    EXPECT_TRUE(writePrivateFile(mapFile(dir_.path(), m.id), gzip(text)).has_value());
    return m.id;
  }

  // Members are destroyed in reverse order, so symbols_ goes before the store it was built on, and
  // the directory holding the database and map files goes last.
  TempDir dir_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Symbolicator> symbols_;
};

// The cache is empty when ten threads ask for the same id. All ten must get a map, yet the counter
// may only reach 1, so the late callers have to share the first one's parse.
TEST_F(SymbolicatorTest, ConcurrentColdLookupsParseOnce) {
  const std::int64_t id = addMap("1.0", "/assets/app.js");
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i)
    threads.emplace_back([&] {
      if (auto m = symbols_->loadMap(id); m && *m) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 10);
  EXPECT_EQ(symbols_->parses(), 1);

  // Dropped maps load again, from the index file the parse left, and fail
  // once their files are gone.
  EXPECT_TRUE(std::filesystem::exists(mapIndexFile(dir_.path(), id)));
  // With the memory copy gone, an unchanged parse count proves that the next load came from the
  // index file.
  symbols_->cache().drop(std::vector<std::int64_t>{id});
  auto again = symbols_->loadMap(id);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE((*again)->Mapped());
  EXPECT_EQ(symbols_->parses(), 1);
  const std::int64_t ids[] = {id};
  // The map was loaded again just above, so removing the files must also stop a copy in memory
  // from answering, or the last check would still find it.
  symbols_->removeMapFiles(ids);
  EXPECT_FALSE(std::filesystem::exists(mapFile(dir_.path(), id)));
  EXPECT_FALSE(std::filesystem::exists(mapIndexFile(dir_.path(), id)));
  EXPECT_FALSE(symbols_->loadMap(id).has_value());
}

TEST_F(SymbolicatorTest, StaleOrDamagedIndexFilesAreRebuilt) {
  const std::int64_t id = addMap("1.0", "/assets/app.js");
  const std::int64_t ids[] = {id};
  // Dropping the cached copy first forces each call back to the files. Otherwise the map in memory
  // would hide whatever the test did to them.
  auto lookup = [&] {
    symbols_->cache().drop(ids);
    auto m = symbols_->loadMap(id);
    EXPECT_TRUE(m.has_value());
    return m ? (*m)->Lookup(1, 1) : std::nullopt;
  };
  ASSERT_TRUE(lookup());
  EXPECT_EQ(symbols_->parses(), 1);

  // A map file put in place under the same id (a reused row id, a restored
  // backup) makes the index stale: it is parsed and indexed again.
  ASSERT_TRUE(writePrivateFile(mapFile(dir_.path(), id),
                               gzip(R"({"version":3,"sources":["src/new.ts"],"mappings":"AAAA"})"))
                  .has_value());
  auto pos = lookup();
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->source, "src/new.ts");
  EXPECT_EQ(symbols_->parses(), 2);
  // The parse for the replaced file must also have renewed the index: this lookup reads it and the
  // count stays at 2.
  ASSERT_TRUE(lookup());
  EXPECT_EQ(symbols_->parses(), 2);

  // A damaged index likewise.
  ASSERT_TRUE(writePrivateFile(mapIndexFile(dir_.path(), id), "TVNSMIX1 cut short").has_value());
  // A broken index does not fail the lookup. The map file is still there, so it is parsed a third
  // time and gives the same source.
  pos = lookup();
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->source, "src/new.ts");
  EXPECT_EQ(symbols_->parses(), 3);
  EXPECT_TRUE((*symbols_->loadMap(id))->Mapped());
}

TEST_F(SymbolicatorTest, ResolveStackTakesNamesFromTheCaller) {
  addMap("1.0", "/assets/app.js");
  const auto maps = symbols_->releaseMaps(1, "1.0");
  ASSERT_EQ(maps.size(), 1u);
  // A mapping names the position of a call, which lies inside the calling function. The name of a
  // frame's own function is therefore taken from the mapping of the frame below it: f gets "boot"
  // from g's position 1:6.
  auto frames = symbols_->resolveStack(maps, kStack);
  ASSERT_TRUE(frames.has_value());
  ASSERT_EQ(frames->size(), 3u);
  const DisplayFrame& top = (*frames)[0];
  ASSERT_TRUE(top.original.has_value());
  EXPECT_EQ(top.original->function, "boot");  // the caller's mapped name
  EXPECT_EQ(top.original->source, "src/a.ts");
  EXPECT_EQ(top.original->line, 2);
  ASSERT_TRUE(top.original->context.has_value());
  EXPECT_EQ(top.original->context->lines.size(), 3u);
  // The caller's caller does not resolve, so the raw name stays.
  ASSERT_TRUE((*frames)[1].original.has_value());
  EXPECT_EQ((*frames)[1].original->function, "g");
  EXPECT_FALSE((*frames)[2].original.has_value());
  // An unresolved frame must leave the member out of its JSON altogether, not write it as null.
  EXPECT_EQ(json::write((*frames)[2]).find("original"), std::string::npos);

  EXPECT_TRUE(symbols_->releaseMaps(1, "").empty());
  EXPECT_FALSE(symbols_->resolveStack(maps, "at h (https://a.test/assets/app.js:0:1)"));
  EXPECT_FALSE(symbols_->resolveStack(maps, "at h (https://a.test/other.js:1:1)"));
  // A frame without column is looked up at column 1.
  auto nocol = symbols_->resolveStack(maps, "    at h (https://a.test/assets/app.js:1)");
  ASSERT_TRUE(nocol.has_value());
  EXPECT_EQ((*nocol)[0].original->line, 1);
}

TEST_F(SymbolicatorTest, ReportResolutionListsResolvedEntriesOnly) {
  addMap("1.0", "/assets/app.js");
  Report rep;
  rep.project_id = 1;
  rep.release = "1.0";
  boost::json::object ctx;
  ctx["errors"] = boost::json::array{
      boost::json::object{{"stack", "at x (https://z.test/none.js:1:1)"}},
      boost::json::object{{"stack", std::string(kStack)}},
      boost::json::object{{"message", "no stack"}},
  };
  rep.context = RawJSON{boost::json::serialize(ctx)};
  auto res = symbols_->resolveReport(rep);
  ASSERT_TRUE(res.has_value());
  // Keys are positions in the errors list written as text. Entry 0 has no matching map and entry 2
  // has no stack, so only "1" remains, not renumbered to "0".
  ASSERT_EQ(res->size(), 1u);
  EXPECT_EQ(res->begin()->first, "1");
  rep.release = "2.0";
  EXPECT_FALSE(symbols_->resolveReport(rep).has_value());
}

TEST_F(SymbolicatorTest, FrameResolverMapsForGrouping) {
  addMap("1.0", "/assets/app.js");
  const auto maps = symbols_->releaseMaps(1, "1.0");
  fingerprint::Frame top{"f", "https://a.test/assets/app.js", 2, 1};
  fingerprint::Frame caller{"g", "https://a.test/assets/app.js", 1, 6};
  // The resolver gets the whole frame list up front because a single frame is not enough: the name
  // for top comes from its caller's position.
  auto resolve = symbols_->frameResolver(maps, {top, caller});
  auto got = resolve(top);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->func, "boot");
  EXPECT_EQ(got->file, "src/a.ts");
  EXPECT_EQ(got->line, 2);
  EXPECT_FALSE(resolve(fingerprint::Frame{"h", "https://other.test/lib.js", 1, 1}));
}

TEST(MapCacheTest, EvictsTheOldestBeyondSixteen) {
  auto parsed = sourcemap::Parse(kMap);
  ASSERT_TRUE(parsed.has_value());
  auto map = std::make_shared<const sourcemap::Map>(std::move(*parsed));
  MapCache cache;
  for (std::int64_t id = 1; id <= 16; ++id) cache.put(id, map);
  // This read does not protect id 1: the next put still evicts it. Age counts from when an id was
  // put in, not from its last use.
  EXPECT_TRUE(cache.get(1));
  cache.put(17, map);
  EXPECT_FALSE(cache.get(1));
  EXPECT_TRUE(cache.get(2));
  EXPECT_TRUE(cache.get(17));
  // All ids share one map object, but its size is counted once for each id held.
  EXPECT_EQ(cache.bytes(), 16 * map->Size());
  // Putting a held id again keeps its place and counts it once.
  cache.put(2, map);
  EXPECT_EQ(cache.bytes(), 16 * map->Size());
  // Id 2 is still the oldest despite being put again, so 18 pushes it out. That leaves 3 to 18,
  // and dropping 3 and 4 leaves 14 entries.
  cache.put(18, map);
  EXPECT_FALSE(cache.get(2));
  const std::int64_t gone[] = {3, 4};
  cache.drop(gone);
  EXPECT_FALSE(cache.get(3));
  EXPECT_EQ(cache.bytes(), 14 * map->Size());
}

}  // namespace
}  // namespace tvn
