#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace tvn {
namespace {

// Cuts landing inside, at the end of and right after runs of plain ASCII, with
// controls and multibyte code points between runs.
TEST(TruncateText, CutsAcrossRunsOfPlainText) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  };
  const std::string longRun(5000, 'a');
  const Case cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 3, "abc"},
      {"ab\x01\x02"
       "cd",
       3, "abc"},
      {"ab\ncd\tef\r", 10, "ab\ncd\tef"},
      {"ab\xC3\xA9\x01"
       "fg",
       4,
       "ab\xC3\xA9"
       "f"},
      {"\xC3\xA9"
       "abc\xff"
       "de",
       5,
       "\xC3\xA9"
       "abc\xEF\xBF\xBD"},
      {longRun + "\xC3\xA9", 4000, longRun.substr(0, 4000)},
      {longRun + "\xC3\xA9"
                 "b",
       5001, longRun + "\xC3\xA9"},
      {"\x7f"
       "a",
       1, "\x7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    EXPECT_EQ(truncateText(c.in, c.n), c.want);
  }
  // The trimmed form drops line feeds even inside a run.
  EXPECT_EQ(truncate("  ab\ncd  ", 3), "abc");
}

}  // namespace
}  // namespace tvn
