/*
 * Checks the utf8 functions on valid text and broken bytes, comparing whole results, so a wrong
 * replacement or a byte too many shows up.
 */
#include <gtest/gtest.h>

#include "base/utf8.h"

namespace tvn {
namespace {

TEST(Utf8, LowerIsSimpleMapping) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"ÄBC", "äbc"},
      {"\xC4\xB0", "i"},           // U+0130 capital dotted I
      {"\xCE\xA3\xCE\xA3", "σσ"},  // capital sigma always small sigma
      {"\xFF", "\xEF\xBF\xBD"},    // invalid byte
      {"ABC-xyz", "abc-xyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(utf8::lower(c.in), c.want);
  }
}

TEST(Utf8, LengthPrefixRepairTrim) {
  // An invalid byte counts as one code point, so a, \xFF and ä make 3.
  EXPECT_EQ(utf8::length("a\xFF"
                         "ä"),
            3u);
  // The limit counts code points, not bytes: two of them take three bytes here.
  EXPECT_EQ(utf8::prefix("aäb", 2), "aä");
  EXPECT_EQ(utf8::repair("a\xED\xA0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");  // surrogate
  EXPECT_FALSE(utf8::valid("\xC0\xAF"));                                                // overlong
  EXPECT_EQ(utf8::trimSpace("\xE2\x80\x83 x \xC2\xA0"), "x");
  EXPECT_EQ(utf8::trimSpace("x\xFF"), "x\xFF");
}

}  // namespace
}  // namespace tvn
