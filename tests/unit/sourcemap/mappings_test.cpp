#include "sourcemap/mappings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sourcemap/errors.h"

namespace tvn::sourcemap {
namespace {

using Lines = std::vector<std::vector<Segment>>;

Segment gen(std::int64_t col) { return {col, -1, 0, 0, -1}; }
Segment src(std::int64_t col, std::int64_t s, std::int64_t line, std::int64_t c,
            std::int64_t name = -1) {
  return {col, s, line, c, name};
}

Lines decoded(const Mappings& m) {
  Lines out;
  for (std::size_t i = 0; i < m.lines(); ++i) out.push_back(m.line(i));
  return out;
}

TEST(DecodeMappings, Segments) {
  struct Case {
    std::string text;
    Lines want;
  };
  const Case cases[] = {
      {"", {{}}},
      {"A", {{gen(0)}}},
      {"AAAA", {{src(0, 0, 0, 0)}}},
      {"AAAAA", {{src(0, 0, 0, 0, 0)}}},
      {"AAAA,,CAAC,", {{src(0, 0, 0, 0), src(1, 0, 0, 1)}}},  // empty segments skipped
      {";;AAAA", {{}, {}, {src(0, 0, 0, 0)}}},
      {"AAAA;", {{src(0, 0, 0, 0)}, {}}},
      // The generated column restarts on each line; the others run on.
      {"CACA,C;AACAC,A", {{src(1, 0, 1, 0), gen(2)}, {src(0, 0, 2, 0, 1), gen(0)}}},
      {"ACAA,ADAA", {{src(0, 1, 0, 0), src(0, 0, 0, 0)}}},  // negative deltas
      {"ADAA", {{src(0, -1, 0, 0)}}},
      // Out of column order: sorted, equal columns keeping their order.
      {"KAAA,LAAC", {{src(0, 0, 0, 1), src(5, 0, 0, 0)}}},
      {"CAAA,AACA,DAAC", {{src(0, 0, 1, 1), src(1, 0, 0, 0), src(1, 0, 1, 0)}}},
      // Seven digits whose last ends the value: 35 bits, beyond 32-bit fields.
      {"//////f", {{gen(-((std::int64_t{1} << 34) - 1))}}},
      {"gggggggC", {}},  // seven digits still continuing
      {"ggggggE", {{gen(std::int64_t{1} << 31)}}},
      {"AAAA,ggggggE", {{src(0, 0, 0, 0), src(std::int64_t{1} << 31, -1, 0, 0)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = decodeMappings(c.text);
    if (c.want.empty()) {
      ASSERT_FALSE(m);
      EXPECT_TRUE(apierr::Is(m.error(), InvalidMappings()));
      continue;
    }
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(decoded(*m), c.want);
  }
}

TEST(DecodeMappings, Invalid) {
  const char* cases[] = {
      "AA",        // two fields
      "AAA",       // three
      "AAAAAA",    // six
      "AAAAAAA;",  // seven
      "g",         // cut off while continuing
      "AAAg",      // the same in the last field
      "A!AA",      // outside the alphabet
      "AAAA AAAA", "AAAA=", "AAAA\n", "\xC3\x81",
      "gggggggB",  // a seventh digit that continues
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto m = decodeMappings(text);
    ASSERT_FALSE(m);
    EXPECT_TRUE(apierr::Is(m.error(), InvalidMappings()));
  }
}

TEST(DecodeMappings, Limits) {
  // 2,000,000 completed lines are allowed, a further line break is not.
  auto m = decodeMappings(std::string(kMaxLines, ';'));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->lines(), kMaxLines + 1);
  m = decodeMappings(std::string(kMaxLines + 1, ';'));
  ASSERT_FALSE(m);
  EXPECT_TRUE(apierr::Is(m.error(), TooComplex()));
  // Whatever comes first decides.
  m = decodeMappings("A!;" + std::string(kMaxLines + 1, ';'));
  EXPECT_TRUE(apierr::Is(m.error(), InvalidMappings()));
  m = decodeMappings(std::string(kMaxLines + 1, ';') + "A!");
  EXPECT_TRUE(apierr::Is(m.error(), TooComplex()));

  std::string many(2 * kMaxSegments, ',');  // "C," ten million times
  for (std::size_t i = 0; i < many.size(); i += 2) many[i] = 'C';
  m = decodeMappings(many);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->segments(), kMaxSegments);
  m = decodeMappings(many + "C");
  ASSERT_FALSE(m);
  EXPECT_TRUE(apierr::Is(m.error(), TooComplex()));
}

}  // namespace
}  // namespace tvn::sourcemap
