// Address patterns of known issues: their normal form and the pages they cover.
#include "store/inbox/known_paths.h"

#include <gtest/gtest.h>

namespace tvn {
namespace {

// Gives "" for success, so a single comparison checks both that a call passed and which error it
// returned.
std::string code(const auto& r) { return r ? "" : r.error().code; }

TEST(KnownPaths, NormalForms) {
  auto kept =
      NormalizePaths({" /a ", "/a", "a", "", "https://shop.example/cart/?ref=1",
                      "https://shop.example", "app#/tickets*?x=1", "/s?q=1#h", "*", "#/tickets*"});
  // " /a ", "/a" and "a" all become "/a" and are kept once, at their first place. Host and query
  // are dropped, but a "?" after the "#" belongs to the fragment and stays.
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(*kept, (std::vector<std::string>{"/a", "/cart/", "/", "/app#/tickets*?x=1", "/s#h", "*",
                                             "#/tickets*"}));
  EXPECT_TRUE(NormalizePaths({})->empty());

  std::vector<std::string> many;
  for (int i = 0; i < 21; ++i) many.push_back("/p" + std::to_string(i));
  EXPECT_EQ(code(NormalizePaths(many)), "ticket.publicPathsInvalid");
  // Blank entries are dropped before counting, so 19 patterns remain and the list passes.
  many[3] = " ";
  many[4] = "";
  EXPECT_EQ(code(NormalizePaths(many)), "") << "21 patterns of which two are blank";
  EXPECT_EQ(code(NormalizePaths({"/a b"})), "ticket.publicPathsInvalid");
  // "/" plus 299 characters makes 300, the longest pattern allowed; one more is refused.
  EXPECT_EQ(code(NormalizePaths({"/" + std::string(299, 'p')})), "");
  EXPECT_EQ(code(NormalizePaths({"/" + std::string(300, 'p')})), "ticket.publicPathsInvalid");
}

TEST(KnownPaths, WorkedExamples) {
  const struct {
    const char* entered;
    const char* page;
    bool match;
  } cases[] = {
      {"/checkout/*", "/checkout/pay?step=2", true},
      {"/checkout/*", "/checkout/", true},
      {"/checkout/*", "/checkouts", false},
      {"https://shop.example/cart/?ref=1", "/cart", true},
      {"app#/tickets*", "/app#/tickets/12", true},
      {"/app#/tickets*", "/app", false},
      {"#/tickets*", "/#/tickets", false},
      {"*", "/anything/at/all?x#y", true},
      {"/Cart", "/cart", false},
      {"/a/*/c", "/a/b/x/c", true},
      {"/a", "/a///", true},
      {"", "/", true},
  };
  for (const auto& c : cases) {
    // Patterns are matched in their normal form, so each goes through NormalizePaths first. The
    // shop address is stored as "/cart/" and still covers "/cart", as trailing slashes don't
    // count. The empty entry leaves no pattern at all, which covers every page.
    auto stored = NormalizePaths({c.entered});
    ASSERT_TRUE(stored) << c.entered;
    EXPECT_EQ(PathMatches(*stored, c.page), c.match) << c.entered << " on " << c.page;
  }
  EXPECT_TRUE(PathMatches({}, "/x")) << "no patterns cover every page";
}

TEST(KnownPaths, GlobStarsAndLineFeeds) {
  EXPECT_TRUE(globMatch("/a*b", "/a/x/b"));
  EXPECT_FALSE(globMatch("/a*b", "/a\nb")) << "a star never spans a line feed";
  // A line feed written in the pattern itself does match; only the stars stop at it.
  EXPECT_TRUE(globMatch("/a*\n*b", "/ax\nyb"));
  EXPECT_FALSE(globMatch("/a*", "/a\n"));
  // Many stars against a long path that almost matches: the walk stays
  // polynomial, where naive backtracking would not finish.
  const std::string path = "/" + std::string(1999, 'a');
  // 140 times "*a" fits the 1999 letters in a vast number of ways. Adding a "b", which the path
  // lacks, makes every one of them fail, the worst case for backtracking.
  std::string pattern = "/";
  for (int i = 0; i < 140; ++i) pattern += "*a";
  EXPECT_TRUE(globMatch(pattern, path));
  EXPECT_FALSE(globMatch(pattern + "*b", path));
  EXPECT_FALSE(PathMatches({pattern + "b"}, path));
}

}  // namespace
}  // namespace tvn
