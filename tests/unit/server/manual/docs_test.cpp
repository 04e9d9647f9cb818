/*
 * Tests listing, reading and titling of manual chapters on small made-up trees. Chapters picks the
 * directory of a language, or English when there is none, and returns its numbered or plain
 * Markdown files in path order. Read looks up one chapter by name in the language picked the same
 * way, and title takes the heading from a file's text. The chosen language is part of both
 * results, so a caller can see that a fallback took place.
 */
#include "server/manual/docs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tvn::docs {
namespace {

// Two languages, files out of order, and the entries a listing must skip.
const embedded::File kTree[] = {
    {"manual-en/02-setup.md", "# Setup {#top}\n\n## Start {#start}\n"},
    {"manual-en/01-intro.md", "Preface line\n#  Intro  \n```sh\n# not a title\n```\n"},
    {"manual-en/notes.txt", "# Not a chapter\n"},
    {"manual-en/img/03-pic.md", "# In a subdirectory\n"},
    {"manual-en/10-no-title.md", "no heading here\n## Only a section\n"},
    {"manual-en/api.md", "# Plain name\n"},
    {"manual-de/01-intro.md", "# Einführung\n"},
    {"manual-xx/readme.txt", "a directory without chapters\n"},
};

std::vector<std::string> names(const ChapterList& l) {
  std::vector<std::string> out;
  for (const Chapter& c : l.chapters) out.push_back(c.name);
  return out;
}

// Names lose a leading number and the extension: 02-setup.md becomes setup, while api.md has no
// number to lose. Sorting goes by path, so 01, 02 and 10 come before api.
TEST(DocsChapters, ListsByPathWithNamesAndTitles) {
  ChapterList l = Chapters(kTree, "en");
  EXPECT_EQ(l.lang, "en");
  EXPECT_EQ(names(l), (std::vector<std::string>{"intro", "setup", "no-title", "api"}));
  ASSERT_EQ(l.chapters.size(), 4u);
  EXPECT_EQ(l.chapters[0].title, "Intro");
  EXPECT_EQ(l.chapters[1].title, "Setup");  // the attribute block is not part of it
  // Without a level-one heading the path itself serves as the title.
  EXPECT_EQ(l.chapters[2].title, "manual-en/10-no-title.md");
  EXPECT_EQ(l.chapters[1].path, "manual-en/02-setup.md");
}

TEST(DocsChapters, FallsBackToEnglishForWhatIsNoDirectory) {
  struct Case {
    const char* lang;
    const char* used;
  } cases[] = {
      {"de", "de"},    {"", "en"},
      {"pt", "en"},    {"DE", "en"},
      {" de", "en"},   {"../manual-de", "en"},
      {"de/..", "en"}, {"de/01-intro.md", "en"},
      {"xx", "xx"},  // listed, though it holds no chapter
  };
  for (const Case& c : cases) EXPECT_EQ(Chapters(kTree, c.lang).lang, c.used) << c.lang;
  EXPECT_TRUE(Chapters(kTree, "xx").chapters.empty());
  EXPECT_EQ(names(Chapters(kTree, "de")), std::vector<std::string>{"intro"});
}

// The fallback reports en even when no English directory exists, and the list is then simply
// empty. Asking for the language that is there still works.
TEST(DocsChapters, NothingWithoutEnglish) {
  const embedded::File only[] = {{"manual-fr/01-a.md", "# A\n"}};
  ChapterList l = Chapters(only, "de");
  EXPECT_EQ(l.lang, "en");
  EXPECT_TRUE(l.chapters.empty());
  EXPECT_EQ(Chapters(only, "fr").lang, "fr");
}

TEST(DocsRead, ExactNamesOnlyAndNoFallbackPerChapter) {
  ChapterText t = Read(kTree, "en", "setup");
  EXPECT_TRUE(t.found);
  EXPECT_EQ(t.lang, "en");
  EXPECT_EQ(t.text, "# Setup {#top}\n\n## Start {#start}\n");

  // A chapter answers to its listed name alone: the file's number, its extension, another letter
  // case or a path in the request all miss.
  for (const char* name : {"02-setup", "Setup", "setup.md", "notes", "pic", "", "../setup"})
    EXPECT_FALSE(Read(kTree, "en", name).found) << name;

  // German exists, so a chapter missing there is not taken from English.
  ChapterText de = Read(kTree, "de", "setup");
  EXPECT_FALSE(de.found);
  EXPECT_EQ(de.lang, "de");
  EXPECT_TRUE(Read(kTree, "pt", "setup").found);
}

TEST(DocsTitle, FirstHashLineAndItsCut) {
  // "#Not" has no space after the hash, so the search goes on to the next line. "# x {#a} {#b}"
  // loses both blocks, leaving x.
  struct Case {
    const char* text;
    const char* title;
  } cases[] = {
      {"# A {#a}\n# B\n", "A"},
      {"#Not\n# Real\n", "Real"},
      {"# {#only}\n", "{#only}"},  // the cut needs text before the block
      {"# Tabs\t \r\n", "Tabs"},
      {"# x {#a} {#b}\n", "x"},
      {"# Last line without break", "Last line without break"},
  };
  for (const Case& c : cases) {
    const embedded::File tree[] = {{"manual-en/01-x.md", c.text}};
    EXPECT_EQ(title(tree, "manual-en/01-x.md"), c.title) << c.text;
  }
  EXPECT_EQ(title(kTree, "manual-en/missing.md"), "manual-en/missing.md");
}

}  // namespace
}  // namespace tvn::docs
