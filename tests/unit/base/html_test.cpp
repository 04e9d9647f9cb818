/*
 * Checks that escaping replaces the ampersand, angle brackets and both quotes, leaves other text
 * and UTF-8 bytes alone, and writes the double quote as a number or a name.
 */
#include "base/html.h"

#include <gtest/gtest.h>

namespace tvn::html {
namespace {

TEST(HtmlEscape, EveryMarkupCharacterAndNothingElse) {
  struct Case {
    const char* in;
    const char* numeric;
    const char* named;
  };
  const Case cases[] = {
      {"a&b", "a&amp;b", "a&amp;b"},
      {"&amp;", "&amp;amp;", "&amp;amp;"},  // escaped again, never taken as an entity
      {"<a href=\"x\">", "&lt;a href=&#34;x&#34;&gt;", "&lt;a href=&quot;x&quot;&gt;"},
      {"it's", "it&#39;s", "it&#39;s"},
      {"caf\xc3\xa9 / plain", "caf\xc3\xa9 / plain", "caf\xc3\xa9 / plain"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escape(c.in), c.numeric);
    EXPECT_EQ(escape(c.in, Quote::Named), c.named);
    std::string out = "kept ";
    // Must add to what the string holds, with the numeric quote form.
    appendEscaped(out, c.in);
    EXPECT_EQ(out, std::string("kept ") + c.numeric);
  }
}

}  // namespace
}  // namespace tvn::html
