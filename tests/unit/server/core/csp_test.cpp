/*
 * Checks the Content-Security-Policy text and the project origins that can be added to it. The
 * policy is built in two steps: a base derived from the embedded web files, with a hash for each
 * eligible inline script, and then a completed form with extra origins. Policies are compared as
 * whole strings, so directive order and spacing are part of what is tested. The last test reads
 * origins out of a temporary database.
 */
#include <gtest/gtest.h>

#include "server/core/csp.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

// Everything after the script sources. It opens with "; " because it is appended directly to the
// script-src list.
constexpr const char* kBaseTail =
    "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";

// The argument is the complete source list of script-src, including 'self'; only this part of the
// base policy varies between cases.
std::string baseWith(const std::string& scripts) {
  return "default-src 'self'; script-src " + scripts + kBaseTail;
}

// Only a plain lower-case <script> tag without attributes is hashed; one with src and one written
// <SCRIPT> are passed over. Hashes appear in document order. The hash covers every character
// between the tags, so in the last case the line break before the script text gives a different
// hash from the one for the same text without it.
TEST(BuildCSP, HashesEachAttributeLessInlineScript) {
  struct Case {
    const char* name;
    std::string index;  // "" for a tree without index.html
    std::string scripts;
  };
  const std::string lf = "let a = 1;\nlet b = 2;\nlet c = 3;";
  const std::string lfHash = "'sha256-q6jsGztmVM1vktDkKMvyNqL40pGNVQvJz8LoxDOr6zk='";
  const Case cases[] = {
      {"no index.html", "", "'self'"},
      {"LF line breaks", "<html><script>" + lf + "</script></html>", "'self' " + lfHash},
      // An HTML parser turns CR LF and lone CR into LF before the browser hashes.
      {"CR LF and CR line breaks",
       "<html><script>let a = 1;\r\nlet b = 2;\rlet c = 3;</script></html>", "'self' " + lfHash},
      {"module script with src is not hashed, order kept",
       "<script type=\"module\" src=\"/assets/app.js\"></script>\n<script>alert(1)</script>\n"
       "<SCRIPT>ignored()</SCRIPT><script>\n" +
           lf + "</script>",
       "'self' 'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI=' 'sha256-" +
           std::string("WOEvEo+9jAgUrWtNUfTfyMfTgWjqKrjEy7E7LIsNq/Q=") + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tree always holds another file, so the first case tests a tree that lacks index.html
    // rather than an empty one.
    std::vector<embedded::File> files = {{"assets/app.js", "x"}};
    if (!c.index.empty()) files.push_back({"index.html", c.index});
    EXPECT_EQ(buildCSP(std::span<const embedded::File>(files)), baseWith(c.scripts));
  }
  // No tree at all gives the same policy as a tree without the page.
  EXPECT_EQ(buildCSP(std::nullopt), baseWith("'self'"));
}

// Completion adds a media-src directive even when there are no origins. Given origins are
// appended, in their order, to style-src, img-src, font-src and media-src; script-src and
// connect-src must stay as they were, so a project origin never becomes a source of scripts.
TEST(CompleteCSP, AddsOriginsInFourPlaces) {
  const std::string base = baseWith("'self'");
  EXPECT_EQ(completeCSP(base, {}),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; font-src 'self' data:; connect-src 'self'; "
            "media-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'self'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(completeCSP(base, {"https://a.example", "http://localhost:3000"}),
            "default-src 'self'; script-src 'self'; "
            "style-src 'self' 'unsafe-inline' https://a.example http://localhost:3000; "
            "img-src 'self' data: blob: https://a.example http://localhost:3000; "
            "font-src 'self' data: https://a.example http://localhost:3000; connect-src 'self'; "
            "media-src 'self' blob: https://a.example http://localhost:3000; object-src 'none'; "
            "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
}

TEST(AllProjectOrigins, DistinctInNameOrder) {
  testing::TempDir dir;
  auto opened = Store::Open(dir.file("t.db"));
  ASSERT_TRUE(opened) << opened.error().text();
  Store& s = **opened;
  // A store without projects gives an empty list, not an error.
  auto none = s.AllProjectOrigins();
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
  // Names sort without regard to ASCII case: Alpha, beta, Gamma.
  testing::run(s,
               "INSERT INTO projects (name, key, origins, created_at, updated_at) VALUES "
               "('beta', 'k1', '[\"https://b.example\",\"https://c.example\"]', 1, 1),"
               "('Gamma', 'k2', '[]', 1, 1),"
               "('Alpha', 'k3', '[\"https://c.example\",\"http://localhost:3000\"]', 1, 1),"
               "('delta', 'k4', '[\"http://localhost:3000\",\"https://d.example\"]', 1, 1);");
  // Each origin is kept where it first appears. Alpha supplies c.example and localhost, beta adds
  // only b.example, delta adds only d.example, and Gamma has none, which leaves four.
  auto got = s.AllProjectOrigins();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (std::vector<std::string>{"https://c.example", "http://localhost:3000",
                                            "https://b.example", "https://d.example"}));
  // One project with unreadable origins fails the whole call, even though the other rows are still
  // good.
  testing::run(s, "UPDATE projects SET origins = 'not json' WHERE name = 'Gamma'");
  EXPECT_FALSE(s.AllProjectOrigins());
}

}  // namespace
}  // namespace tvn
