// Real maps that esbuild made from npm packages, decoded here and compared with
// what @jridgewell/sourcemap-codec and trace-mapping read from the same files
// (fixtures/*.expected.json, written by bench/sourcemap/maps.mjs fixtures).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/crypto.h"
#include "json/read.h"
#include "sourcemap/map.h"
#include "unit/test_helpers.h"

namespace tvn::sourcemap {
namespace {

using testing::slurp;

namespace fs = std::filesystem;
namespace bj = boost::json;

std::string str(const bj::value& v) { return std::string(v.as_string()); }

// An ASSERT here leaves only this function, so the caller still goes on to the next map.
void check(const fs::path& mapFile) {
  SCOPED_TRACE(mapFile.filename().string());
  fs::path expectedFile = mapFile;
  // Only the last extension is replaced: "x.js.map" leads to "x.js.expected.json" in the same
  // directory.
  expectedFile.replace_extension(".expected.json");
  auto want = json::parseWhole(slurp(expectedFile));
  ASSERT_TRUE(want);
  const bj::object& w = want->as_object();

  auto m = Parse(slurp(mapFile));
  ASSERT_TRUE(m) << m.error().text();

  EXPECT_EQ(m->File(), str(w.at("file")));
  const bj::array& sources = w.at("sources").as_array();
  ASSERT_EQ(m->Sources().size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(m->Sources()[i], str(sources[i]));
  const bj::array& names = w.at("names").as_array();
  ASSERT_EQ(m->Names().size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(m->Names()[i], str(names[i]));
  const bj::array& contents = w.at("contents").as_array();
  ASSERT_EQ(m->SourcesContent().size(), contents.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto& c = m->SourcesContent()[i];
    // The expected file stores a SHA-256 of each source text, or null where the map carries none.
    // A missing text and an empty one are therefore different results.
    ASSERT_EQ(c.has_value(), !contents[i].is_null());
    if (c) {
      EXPECT_EQ(crypto::sha256Hex(*c), str(contents[i])) << "content " << i;
    }
  }

  // Segment by segment.
  const bj::array& lines = w.at("lines").as_array();
  ASSERT_EQ(m->LineCount(), lines.size());
  std::size_t segments = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const bj::array& segs = lines[l].as_array();
    const std::vector<Segment> got = m->LineSegments(l);
    ASSERT_EQ(got.size(), segs.size()) << "line " << l;
    segments += segs.size();
    for (std::size_t k = 0; k < segs.size(); ++k) {
      const bj::array& s = segs[k].as_array();
      // A segment is a list of 1, 4 or 5 numbers: generated column, then source index, source line
      // and source column, then name index. -1 marks a missing source or name, so a one-number
      // segment keeps src and name at -1.
      Segment want{s[0].as_int64(), -1, 0, 0, -1};
      if (s.size() >= 4) {
        want.src = s[1].as_int64();
        want.src_line = s[2].as_int64();
        want.src_col = s[3].as_int64();
      }
      if (s.size() == 5) want.name = s[4].as_int64();
      // Stops at the first difference.
      ASSERT_EQ(got[k], want) << "line " << l << " segment " << k;
    }
  }
  EXPECT_EQ(m->SegmentCount(), segments);

  // Lookups where the reference finds a place.
  const bj::array& lookups = w.at("lookups").as_array();
  // With an empty list the loop below would pass without checking anything.
  EXPECT_FALSE(lookups.empty());
  for (const bj::value& v : lookups) {
    // Each entry holds the generated line and column to look up, then the source index, source
    // line, source column and name to expect. The index is turned into a path through Sources(),
    // which was compared above.
    const bj::array& q = v.as_array();
    const std::int64_t line = q[0].as_int64(), col = q[1].as_int64();
    SCOPED_TRACE(std::to_string(line) + ":" + std::to_string(col));
    auto p = m->Lookup(line, col);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->source, m->Sources()[q[2].as_int64()]);
    EXPECT_EQ(p->line, q[3].as_int64());
    EXPECT_EQ(p->col, q[4].as_int64());
    EXPECT_EQ(p->name, str(q[5]));
  }
}

TEST(SourcemapCrosscheck, EsbuildMapsDecodeLikeTheReference) {
  // The directory is found from the path of this source file at build time, so the source tree
  // must still be there when the test runs.
  const fs::path dir = fs::path(__FILE__).parent_path() / "fixtures";
  int maps = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Skips the expected files, which end in ".json".
    if (entry.path().extension() != ".map") continue;
    check(entry.path());
    ++maps;
  }
  // Without this check a directory holding no maps would count as a success.
  EXPECT_GE(maps, 1) << "no fixtures in " << dir;
}

}  // namespace
}  // namespace tvn::sourcemap
