#include "json/write.h"

#include <gtest/gtest.h>

#include <string>

namespace tvn::json {
namespace {

// Each form of a string, byte by byte where it matters: what could close a
// script element or start markup, quotes and backslashes, control characters,
// the two line separators and bytes that are no UTF-8.
TEST(JsonWrite, StringEscapes) {
  struct Case {
    std::string in;
    const char* htmlSafe;
    const char* readable;
  };
  const Case cases[] = {
      {"a&b", R"("a\u0026b")", R"("a&b")"},
      {"&amp;", R"("\u0026amp;")", R"("&amp;")"},
      {"</script>", R"("\u003c/script\u003e")", R"("</script>")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")", R"("say \"hi\" \\ bye")"},
      {"l1\nl2\r\tx", R"("l1\nl2\r\tx")", R"("l1\nl2\r\tx")"},
      {"\b\f", R"("\b\f")", R"("\u0008\u000c")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")", R"("\u0001\u001f")"},
      {"\u2028\u2029", R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xff", R"("café \ufffd")", R"("café \ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string safe, readable;
    appendString(safe, c.in, Escaping::HtmlSafe);
    appendString(readable, c.in, Escaping::Readable);
    EXPECT_EQ(safe, c.htmlSafe);
    EXPECT_EQ(readable, c.readable);
  }
  EXPECT_EQ(write(std::string("<&>")), R"("\u003c\u0026\u003e")");
}

}  // namespace
}  // namespace tvn::json
