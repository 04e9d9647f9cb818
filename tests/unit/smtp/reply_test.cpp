/*
 * Feeds server lines one at a time to ReplyReader, which reports after each whether it needs more,
 * is done or gives up. Code and texts collect in reply(), from which extensions() derives the
 * server's abilities.
 */
#include "smtp/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvn::smtp {
namespace {

using Step = ReplyReader::Step;

struct Read {
  Step step;
  // Counts the line that ended the reading too, so a test can see how many were consumed.
  std::size_t linesRead;
  friend bool operator==(const Read&, const Read&) = default;
};

// Feeds lines until the reader stops asking for more.
Read readAll(ReplyReader& r, const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const std::string& l : lines) {
    ++n;
    if (const Step s = r.add(l); s != Step::more) return {s, n};
  }
  return {Step::more, n};
}

TEST(SmtpReply, LinesOfOneReply) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Step step;
    int code;
    std::vector<std::string> texts;
  };
  // A broken first line leaves the code at 0. When a later line breaks the reply, code and texts
  // gathered so far remain: 250 and "a" after "251 b".
  const Case cases[] = {
      {"one line", {"220 mail.example ready"}, Step::done, 220, {"mail.example ready"}},
      {"bare code", {"250"}, Step::done, 250, {""}},
      {"several",
       {"250-mail.example", "250-SIZE 100", "250 STARTTLS"},
       Step::done,
       250,
       {"mail.example", "SIZE 100", "STARTTLS"}},
      {"continued bare", {"250-", "250 x"}, Step::done, 250, {"", "x"}},
      {"too short", {"25"}, Step::malformed, 0, {}},
      {"letter in the code", {"2a0 x"}, Step::malformed, 0, {}},
      {"bad separator", {"250_x"}, Step::malformed, 0, {}},
      {"code changes", {"250-a", "251 b"}, Step::malformed, 250, {"a"}},
      {"not ended", {"250-a", "250-b"}, Step::more, 250, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyReader r;
    EXPECT_EQ(readAll(r, c.lines).step, c.step);
    EXPECT_EQ(r.reply().code, c.code);
    EXPECT_EQ(r.reply().lines, c.texts);
  }
}

TEST(SmtpReply, AtMostTwoHundredLines) {
  // 199 continued lines plus the last make exactly 200.
  std::vector<std::string> lines(ReplyReader::kMaxLines - 1, "250-x");
  lines.push_back("250 last");
  ReplyReader fits;
  EXPECT_EQ(readAll(fits, lines).step, Step::done);
  EXPECT_EQ(fits.reply().lines.size(), 200u);

  lines.back() = "250-more";
  lines.push_back("250 never read");
  ReplyReader over;
  EXPECT_EQ(readAll(over, lines), (Read{Step::tooLong, 200}));
}

TEST(SmtpReply, ExtensionsAreTheUpperCasedFirstWordsAfterTheGreetingLine) {
  ReplyReader r;
  readAll(r,
          {"250-mail.example greets you", "250-starttls", "250-Auth PLAIN LOGIN", "250 8BITMIME"});
  // The greeting line is dropped and parameters such as PLAIN are cut; text() keeps the original
  // spelling.
  EXPECT_EQ(extensions(r.reply()), (std::vector<std::string>{"STARTTLS", "AUTH", "8BITMIME"}));
  EXPECT_EQ(r.reply().text(), "250 mail.example greets you starttls Auth PLAIN LOGIN 8BITMIME");
}

}  // namespace
}  // namespace tvn::smtp
