#include "sourcemap/mappings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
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

// A plain reading of the format, digit by digit, to hold the decoder to: the
// decoder reads most segments 64 bytes at a time, and its shortcuts must not
// change a single value or verdict wherever a segment falls in those blocks.
std::optional<Lines> reference(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Lines lines(1);
  std::int64_t col = 0, run[4] = {};
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ',' || text[i] == ';') {
      if (text[i++] == ';') lines.emplace_back(), col = 0;
      continue;
    }
    std::vector<std::int64_t> values;
    while (i < text.size() && text[i] != ',' && text[i] != ';') {
      std::uint64_t n = 0;
      for (int digit = 0;; ++digit) {
        if (digit == 7 || i == text.size()) return std::nullopt;
        const auto d = alphabet.find(text[i++]);
        if (d == std::string::npos) return std::nullopt;
        n |= static_cast<std::uint64_t>(d & 31) << (5 * digit);
        if ((d & 32) == 0) break;
      }
      const auto magnitude = static_cast<std::int64_t>(n >> 1);
      values.push_back((n & 1) ? -magnitude : magnitude);
    }
    if (values.size() != 1 && values.size() != 4 && values.size() != 5) return std::nullopt;
    Segment s{.gen_col = col += values[0]};
    if (values.size() > 1) {
      s.src = run[0] += values[1];
      s.src_line = run[1] += values[2];
      s.src_col = run[2] += values[3];
      if (values.size() == 5) s.name = run[3] += values[4];
    }
    lines.back().push_back(s);
  }
  for (auto& line : lines)
    std::stable_sort(line.begin(), line.end(),
                     [](const Segment& a, const Segment& b) { return a.gen_col < b.gen_col; });
  return lines;
}

TEST(DecodeMappings, AgreesWithPlainReadingOnRandomTexts) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rnd(12345);
  auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
  // A value of `digits` Base64 digits; now and then one that goes on at the
  // end or a byte outside the alphabet.
  auto value = [&](int digits, std::string& out) {
    for (int k = 0; k < digits; ++k) {
      const int d = pick(32) + (k + 1 < digits ? 32 : 0);
      out += alphabet[static_cast<std::size_t>(d)];
    }
    if (pick(1000) == 0) out.back() = alphabet[static_cast<std::size_t>(32 + pick(32))];
    if (pick(1000) == 0) out += "!=\n\x80 "[pick(5)];
  };
  int valid = 0, wide = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int segments = pick(60);
    // Mostly short values, as real maps have; some rounds with long ones, so
    // that segments straddle and outgrow the 64-byte blocks.
    const int longest = pick(4) == 0 ? 9 : pick(2) == 0 ? 4 : 2;
    for (int k = 0; k < segments; ++k) {
      const int fields = pick(40) == 0 ? 1 + pick(6) : (pick(3) == 0 ? 5 : pick(5) == 0 ? 1 : 4);
      for (int f = 0; f < fields; ++f) value(1 + pick(pick(8) == 0 ? longest : 2), text);
      const int seps = pick(10) == 0 ? 2 : 1;
      for (int s = 0; s < seps; ++s) text += pick(6) == 0 ? ';' : ',';
    }
    if (pick(2) == 0 && !text.empty()) text.pop_back();  // ends in a segment
    SCOPED_TRACE(text);
    const auto want = reference(text);
    auto got = decodeMappings(text);
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) {
      EXPECT_TRUE(apierr::Is(got.error(), InvalidMappings()));
      continue;
    }
    ++valid;
    ASSERT_EQ(decoded(*got), *want);
    for (const auto& line : *want)
      for (const Segment& s : line)
        if (s.gen_col > INT32_MAX || s.gen_col < INT32_MIN || s.src_col > INT32_MAX) ++wide;
  }
  // The rounds must have reached both verdicts and the 64-bit layout.
  EXPECT_GT(valid, 1000) << valid;
  EXPECT_LT(valid, 3900) << valid;
  EXPECT_GT(wide, 0);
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
