/*
 * Checks how headings get their ids, from the slug of a single text up to whole rendered pages.
 * HeadingSlug reduces source text to a slug, HeadingIDs numbers repeated slugs and remembers ids
 * already in use, and Doc writes the outcome into the HTML, where an attribute block can set an id
 * by hand. HeadingIDs has state, so the order of Generate and Put calls decides the numbers. User
 * is checked to write no ids.
 */
#include <gtest/gtest.h>

#include <string>

#include "markdown/heading_ids.h"
#include "markdown/markdown.h"

namespace tvn::markdown {
namespace {

TEST(HeadingSlug, Examples) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The first row shows the steps together: letters are lowered, ü, ö and ß become ue, oe and ss,
  // "&" is dropped, and the blanks on both sides of it merge into one dash, giving
  // "ueber-groesse-masse". Dashes at either end are not kept, and a text without letters or digits
  // gives an empty slug.
  const Case cases[] = {
      {"Über Größe & Maße", "ueber-groesse-masse"},
      {" -- Hello,  World! -- ", "hello-world"},
      {"Schritt 1: Installation", "schritt-1-installation"},
      {"Crème brûlée", "creme-brulee"},
      {"!!!", ""},
      {"", ""},
      // Upper-case letters are lowered before the table applies.
      {"ÄÖÜ ÆØŒ Ÿ", "aeoeue-aeooe-y"},
      {"\xC4\xB0stanbul", "istanbul"},  // U+0130: simple mapping gives plain i
      // Letters and decimal digits of any script stay as they are.
      {"Ελληνικά Κείμενο", "ελληνικά-κείμενο"},
      {"日本語 テスト", "日本語-テスト"},
      {"Schritt \xD9\xA3", "schritt-\xD9\xA3"},  // Arabic-Indic digit three
      {"Ⅻ Kapitel ½", "kapitel"},                // letter numbers and fractions drop
      // One dash for a run of blanks, "-" and "_", also across dropped characters.
      {"a - _ b", "a-b"},
      {"a!-!_!b", "a-b"},
      {"snake_case__name", "snake-case-name"},
      {"Tab\there\u00A0nbsp", "tab-here-nbsp"},
      {"Party 🎉 time", "party-time"},
      {"__init__", "init"},
      {"Ende -", "ende"},
      {"\xFF bad byte", "bad-byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HeadingSlug(c.in), c.want);
  }
}

TEST(HeadingIDs, GenerateAndPut) {
  // One object serves the whole test, so each expectation depends on the calls above it. Inserting
  // or moving a call shifts the later numbers.
  HeadingIDs ids;
  EXPECT_EQ(ids.Generate("Intro"), "intro");
  EXPECT_EQ(ids.Generate("Intro"), "intro-1");
  // Marks intro-2 as taken, so the next repeat skips it and gets intro-3.
  ids.Put("intro-2");
  EXPECT_EQ(ids.Generate("Intro"), "intro-3");
  // A heading whose own slug is a generated one still gets a fresh id.
  EXPECT_EQ(ids.Generate("Intro 1"), "intro-1-1");
  // The slug is empty here, so a fixed word takes its place; it is then numbered like any other
  // slug.
  EXPECT_EQ(ids.Generate("???"), "abschnitt");
  EXPECT_EQ(ids.Generate(""), "abschnitt-1");
  // Put replaces a counter, but generated ids stay unique.
  ids.Put("intro");
  // By now intro-1 and intro-3 have been generated and intro-2 was put, so 4 is the first free
  // number.
  EXPECT_EQ(ids.Generate("Intro"), "intro-4");
}

// The ids of every heading in a rendered page, in order.
std::vector<std::string> headingIDs(const std::string& html) {
  std::vector<std::string> out;
  for (std::size_t i = 0; (i = html.find("<h", i)) != std::string::npos; ++i) {
    const std::size_t id = html.find(" id=\"", i);
    const std::size_t close = html.find('>', i);
    // An id found beyond this tag's ">" belongs to a later element, so the heading itself has
    // none.
    if (id == std::string::npos || id > close) {
      out.push_back("<none>");
      continue;
    }
    // 5 is the length of the searched text: a blank, "id=" and the opening quote.
    const std::size_t start = id + 5;
    out.push_back(html.substr(start, html.find('"', start) - start));
  }
  return out;
}

TEST(DocHeadingIDs, Pages) {
  struct Case {
    const char* name;
    const char* in;
    std::vector<std::string> want;
  };
  // Ids set by hand take part in the numbering: after {#intro-1}, two headings "Intro" get intro
  // and intro-2. They are written as given, though, even when a generated id already has that
  // name. Generated ids come from the heading's Markdown source, not its rendered text, so a
  // link's address and the letters of "&amp;" end up in the slug. A multi-line setext heading uses
  // only its last line.
  const Case cases[] = {
      {"repeated", "# Intro\n\n# Intro\n\n## Intro\n", {"intro", "intro-1", "intro-2"}},
      {"explicit taken first",
       "# Start {#intro-1}\n\n# Intro\n\n# Intro\n",
       {"intro-1", "intro", "intro-2"}},
      {"punctuation only", "# ?!\n\n# ...\n", {"abschnitt", "abschnitt-1"}},
      {"explicit repeats generated", "# Intro\n\n# Again {#intro}\n", {"intro", "intro"}},
      {"setext",
       "Getting started\n===============\n\nNext step\n---------\n",
       {"getting-started", "next-step"}},
      {"setext uses last line", "First line\nSecond *line*\n---\n", {"second-line"}},
      {"setext attribute block", "Title {#own .x}\n===\n", {"own"}},
      {"atx closing sequence", "## Closed ##\n\n## Hash#tag #\n", {"closed", "hashtag"}},
      {"closing sequence then block", "## Closed ## {#c}\n", {"c"}},
      {"source text with markup",
       "# [Docs](https://x.y/a_b) and `code`\n",
       {"docshttpsxya-b-and-code"}},
      {"source text with dashes", "# a--b\n", {"a-b"}},
      {"entity in source", "# Q&amp;A\n", {"qampa"}},
      {"nested containers",
       "> # Quote\n\n- # Item\n\n1. Multi\n   line\n   ---\n",
       {"quote", "item", "line"}},
      {"non-ASCII",
       "# Überblick\n\n# Überblick\n\n# Ελληνικά\n",
       {"ueberblick", "ueberblick-1", "ελληνικά"}},
      {"empty heading", "#\n\n# {#named}\n", {"abschnitt", "named"}},
      {"escaped brace is text", "# Set \\{#x}\n", {"set-x"}},
      {"malformed block is text", "# Bad {#x\n\n# Also {=y}\n", {"bad-x", "also-y"}},
      {"code fence is no heading", "```\n# not\n```\n\n# Yes\n", {"yes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto html = Doc(c.in);
    ASSERT_TRUE(html.has_value());
    EXPECT_EQ(headingIDs(*html), c.want) << *html;
  }
}

TEST(DocHeadingIDs, SamePageSameIDs) {
  // Mixes repeated, explicit and generated ids. If numbering carried over from one Doc call to the
  // next, the second page would start with intro-2 instead of intro.
  const char* page = "# Intro\n\n# Intro\n\n## Setup {#setup}\n\n## Setup\n";
  auto first = Doc(page);
  auto second = Doc(page);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(headingIDs(*first), (std::vector<std::string>{"intro", "intro-1", "setup", "setup-1"}));
}

TEST(DocHeadingIDs, AttributeBlocks) {
  auto html = Doc("## Install {#install .note .wide data-step=\"2\" title=\"x\"}\n");
  ASSERT_TRUE(html);
  // The two classes are joined into one attribute, and title is left out.
  EXPECT_EQ(*html, "<h2 id=\"install\" class=\"note wide\" data-step=\"2\">Install</h2>\n");

  // Only id, class and data-* are written, with escaped values.
  html = Doc("# T {onclick=\"alert(1)\" style=\"color:red\" data-x=\"\\\"><script>\" #a}\n");
  ASSERT_TRUE(html);
  // The backslash in the block keeps the quote inside the value, and the quote and angle brackets
  // are then escaped on output. The id comes first although the block names it last.
  EXPECT_EQ(*html, "<h1 id=\"a\" data-x=\"&quot;&gt;&lt;script&gt;\">T</h1>\n");
}

TEST(UserHeadings, NoIDsAndNoAttributeBlocks) {
  auto html = User("# Intro {#x .y}\n\nSub\n---\n");
  ASSERT_TRUE(html);
  // The block stays visible as ordinary text in User's output.
  EXPECT_EQ(*html, "<h1>Intro {#x .y}</h1>\n<h2>Sub</h2>\n");
}

}  // namespace
}  // namespace tvn::markdown
