#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sourcemap/map.h"

namespace tvn::sourcemap {
namespace {

Map parse(const std::string& sources, const std::string& mappings, const std::string& extra = "") {
  auto m = Parse(R"({"version":3,"sources":)" + sources + R"(,"mappings":")" + mappings + "\"" +
                 extra + "}");
  EXPECT_TRUE(m) << m.error().text();
  return std::move(*m);
}

TEST(Lookup, Positions) {
  // Line 1: col 0 -> a.js 1:1, col 2 -> a.js 1:2 name f, col 3 without source,
  //         col 6 -> source index 2 (no such source).
  // Line 2: col 9 -> b.js 3:1, then col 4 -> b.js 3:2 (out of column order).
  // Line 3: col 0 without source only.
  const Map m = parse(R"(["a.js","b.js"])", "AAAA,EAACA,C,GEAD;SDEA,LAAC;A", R"(,"names":["f"])");
  struct Case {
    std::int64_t line, col;
    std::optional<Position> want;
  };
  const Case cases[] = {
      {1, 1, Position{"a.js", 1, 1, ""}},
      {1, 2, Position{"a.js", 1, 1, ""}},  // between two: the left one
      {1, 3, Position{"a.js", 1, 2, "f"}},
      {1, 4, Position{"a.js", 1, 2, "f"}},  // left one has no source: walk back
      {1, 6, Position{"a.js", 1, 2, "f"}},
      {1, 7, std::nullopt},  // a source index beyond the list decides: not found
      {1, 1000, std::nullopt},
      {1, 0, std::nullopt},
      {2, 4, std::nullopt},  // before the line's first segment
      {2, 5, Position{"b.js", 3, 2, ""}},
      {2, 9, Position{"b.js", 3, 2, ""}},
      {2, 10, Position{"b.js", 3, 1, ""}},
      {3, 1, std::nullopt},
      {0, 1, std::nullopt},
      {4, 1, std::nullopt},
      {-1, -1, std::nullopt},
      {1, std::numeric_limits<std::int64_t>::min(), std::nullopt},
      {std::numeric_limits<std::int64_t>::max(), 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.line) + ":" + std::to_string(c.col));
    EXPECT_EQ(m.Lookup(c.line, c.col), c.want);
  }
}

TEST(Lookup, NamesAndNegativeIndexes) {
  // A negative source index counts as none; a name outside the list is empty.
  // Columns 0 (name 0), 1 (source -1), 2 (name 1), 3 (name -1).
  const Map m = parse(R"(["a.js"])", "AAAAA,CDAA,CCAAC,CAAAF", R"(,"names":["f"])");
  EXPECT_EQ(m.Lookup(1, 2), (Position{"a.js", 1, 1, "f"}));
  EXPECT_EQ(m.Lookup(1, 3), (Position{"a.js", 1, 1, ""}));
  EXPECT_EQ(m.Lookup(1, 4), (Position{"a.js", 1, 1, ""}));
}

TEST(Lookup, WideValues) {
  // Columns beyond 32 bits are kept exactly.
  const Map m = parse(R"(["a.js"])", "AAAA,ggggggEAAC");
  EXPECT_EQ(m.Lookup(1, std::int64_t{1} << 31), (Position{"a.js", 1, 1, ""}));
  EXPECT_EQ(m.Lookup(1, (std::int64_t{1} << 31) + 1), (Position{"a.js", 1, 2, ""}));
}

TEST(Snippet, Lines) {
  const Map m = parse(R"(["a.js","a.js","b.js","c.js"])", "AAAA",
                      R"(,"sourcesContent":[null,"l1\nl2\nl3\r\nl4","x\n",null])");
  struct Case {
    const char* source;
    std::int64_t line, radius;
    std::optional<Context> want;
  };
  const Case cases[] = {
      {"a.js", 2, 5, Context{1, {"l1", "l2", "l3\r", "l4"}}},
      {"a.js", 4, 1, Context{3, {"l3\r", "l4"}}},
      {"a.js", 2, 0, Context{2, {"l2"}}},
      {"a.js", 3, -2, Context{3, {"l3\r"}}},
      {"a.js", 2, std::numeric_limits<std::int64_t>::max(), Context{1, {"l1", "l2", "l3\r", "l4"}}},
      {"a.js", 5, 5, std::nullopt},
      {"a.js", 0, 5, std::nullopt},
      {"b.js", 2, 1, Context{1, {"x", ""}}},  // a final line feed leaves an empty line
      {"b.js", 3, 1, std::nullopt},
      {"c.js", 1, 1, std::nullopt},  // no content
      {"d.js", 1, 1, std::nullopt},
      {"A.js", 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + ":" + std::to_string(c.line));
    auto got = m.Snippet(c.source, c.line, c.radius);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->start, c.want->start);
    EXPECT_EQ(got->lines, c.want->lines);
  }
}

TEST(Snippet, LongLinesCutAt300CodePoints) {
  std::string exact, longer, want;
  for (int i = 0; i < 300; ++i) exact += "\u00e9";
  longer = exact + "z";
  want = exact + "\u2026";
  const Map m =
      parse(R"(["a.js"])", "AAAA", R"(,"sourcesContent":[")" + exact + "\\n" + longer + "\"]");
  auto got = m.Snippet("a.js", 1, 1);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->lines.size(), 2u);
  EXPECT_EQ(got->lines[0], exact);
  EXPECT_EQ(got->lines[1], want);
}

TEST(Size, Formula) {
  // 2 segments, 2 lines, content 3 bytes, source names 8, names 1.
  const Map m = parse(R"(["a.js","b.js"])", "AAAAA;AAAA",
                      R"(,"sourcesContent":["abc",null],"names":["x"],"file":"ignored.js")");
  EXPECT_EQ(m.Size(), 48u * 2 + 24u * 2 + 3 + 8 + 1);
  // The source root counts as part of the source names.
  const Map rooted = parse(R"(["a.js"])", "", R"(,"sourceRoot":"src/")");
  EXPECT_EQ(rooted.Size(), 24u + 8);
}

}  // namespace
}  // namespace tvn::sourcemap
