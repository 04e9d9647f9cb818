// Index files: a map read back from its index looks up, lists and cuts
// snippets exactly as the parsed map, and an index that is stale, of another
// format or damaged is refused rather than read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/files.h"
#include "sourcemap/map.h"
#include "unit/store_fixture.h"
#include "unit/test_helpers.h"

namespace tvn::sourcemap {
namespace {

using testing::slurp;

namespace fs = std::filesystem;

const IndexKey kIndexKey{1234, 5678};

fs::path save(const Map& m, const fs::path& dir, const std::string& name) {
  auto temp = TempFile::create(dir, ".tmp-");
  EXPECT_TRUE(temp);
  EXPECT_TRUE(saveIndex(m, kIndexKey, *temp));
  const fs::path dest = dir / name;
  EXPECT_TRUE(temp->commit(dest));
  return dest;
}

void expectSame(const Map& a, const Map& b) {
  EXPECT_EQ(a.File(), b.File());
  ASSERT_EQ(a.Sources().size(), b.Sources().size());
  for (std::size_t i = 0; i < a.Sources().size(); ++i) EXPECT_EQ(a.Sources()[i], b.Sources()[i]);
  ASSERT_EQ(a.SourcesContent().size(), b.SourcesContent().size());
  for (std::size_t i = 0; i < a.SourcesContent().size(); ++i)
    EXPECT_EQ(a.SourcesContent()[i], b.SourcesContent()[i]);
  ASSERT_EQ(a.Names().size(), b.Names().size());
  for (std::size_t i = 0; i < a.Names().size(); ++i) EXPECT_EQ(a.Names()[i], b.Names()[i]);
  ASSERT_EQ(a.LineCount(), b.LineCount());
  ASSERT_EQ(a.SegmentCount(), b.SegmentCount());
  for (std::size_t line = 0; line < a.LineCount(); ++line) {
    const auto segs = a.LineSegments(line);
    ASSERT_EQ(segs, b.LineSegments(line)) << "line " << line;
    for (const Segment& s : segs) {
      const auto pos = a.Lookup(std::int64_t(line) + 1, s.gen_col + 1);
      ASSERT_EQ(pos, b.Lookup(std::int64_t(line) + 1, s.gen_col + 1));
      if (!pos) continue;
      const auto snipA = a.Snippet(pos->source, pos->line, 2);
      const auto snipB = b.Snippet(pos->source, pos->line, 2);
      ASSERT_EQ(snipA.has_value(), snipB.has_value());
      if (snipA) {
        EXPECT_EQ(snipA->lines, snipB->lines);
      }
    }
  }
}

TEST(MapIndex, ReadsBackAsParsed) {
  testing::TempDir dir;
  struct Case {
    std::string name, json;
  };
  std::vector<Case> cases = {
      // Absent and present contents, a source root, a name, a line without segments.
      {"small",
       R"({"version":3,"file":"app.js","sourceRoot":"src","sources":["a.ts","b.ts"],)"
       R"("sourcesContent":[null,"x\ny\nz"],"names":["f"],"mappings":"AAAAA,EACA;;ACEA"})"},
      // Values beyond 32 bits: the segments are held wide.
      {"wide", R"({"version":3,"sources":["a.js"],"names":[],"mappings":"AAAA,ggggggEAAA"})"},
      {"empty", R"({"version":3,"sources":[],"mappings":""})"},
  };
  const fs::path fixtures = fs::path(__FILE__).parent_path() / "fixtures";
  for (const auto& entry : fs::directory_iterator(fixtures))
    if (entry.path().extension() == ".map")
      cases.push_back({entry.path().stem().string(), slurp(entry.path())});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = Parse(c.json);
    ASSERT_TRUE(parsed) << parsed.error().text();
    const fs::path path = save(*parsed, dir.path(), c.name + ".idx");
    auto opened = openIndex(path, kIndexKey);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(opened->Mapped());
    EXPECT_FALSE(parsed->Mapped());
    EXPECT_LT(opened->Size(), parsed->Size() + 1);
    expectSame(*parsed, *opened);
  }
  EXPECT_GE(cases.size(), 4u) << "no fixtures in " << fixtures;
}

TEST(MapIndex, RefusesStaleOtherOrDamagedFiles) {
  testing::TempDir dir;
  auto parsed = Parse(R"({"version":3,"sources":["a.js"],"mappings":"AAAA;AACA;AACA"})");
  ASSERT_TRUE(parsed);
  const fs::path good = save(*parsed, dir.path(), "good.idx");
  const std::string bytes = slurp(good);
  ASSERT_TRUE(openIndex(good, kIndexKey));

  EXPECT_FALSE(
      openIndex(good, IndexKey{kIndexKey.size + 1, kIndexKey.mtime}));  // map file replaced
  EXPECT_FALSE(openIndex(good, IndexKey{kIndexKey.size, kIndexKey.mtime + 1}));
  EXPECT_FALSE(openIndex(dir.path() / "missing.idx", kIndexKey));

  auto variant = [&](const std::string& name, std::string data) {
    EXPECT_TRUE(writePrivateFile(dir.path() / name, data));
    return openIndex(dir.path() / name, kIndexKey);
  };
  std::string other = bytes;
  other[7] = '2';  // a later layout
  EXPECT_FALSE(variant("other.idx", other));
  EXPECT_FALSE(variant("short.idx", bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(variant("long.idx", bytes + "x"));
  EXPECT_FALSE(variant("tiny.idx", bytes.substr(0, 16)));
  EXPECT_FALSE(variant("none.idx", ""));
  // The line offsets start after the header (96 bytes) and the one text
  // reference (16): offsets that fall would index past a line's segments.
  std::string falling = bytes;
  falling[112 + 4] = char(9);
  EXPECT_FALSE(variant("falling.idx", falling));
  // A text reference beyond the text block.
  std::string text = bytes;
  text[96 + 7] = char(0x7f);
  EXPECT_FALSE(variant("text.idx", text));
}

}  // namespace
}  // namespace tvn::sourcemap
