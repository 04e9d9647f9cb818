/*
 * Compares the complete HTML of User and Doc with expected text for typography, tables, task
 * lists, automatic links, line breaks and unusual bytes. The tables go through expectBoth, which
 * demands the same output from both renderers. Samples must therefore avoid whatever the two treat
 * differently, above all headings, which get an id from Doc but none from User.
 */
#include <gtest/gtest.h>

#include <string>

#include "markdown/markdown.h"

namespace tvn::markdown {
namespace {

struct RenderCase {
  const char* in;
  const char* want;  // the whole output
};

// Takes a half-open range. A failed ASSERT returns from this function only: the rest of the table
// is skipped, while the calling test carries on.
void expectBoth(const RenderCase* begin, const RenderCase* end) {
  for (const RenderCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->in);
    auto user = User(c->in);
    auto doc = Doc(c->in);
    // Must come before the comparisons, which dereference both results.
    ASSERT_TRUE(user && doc);
    EXPECT_EQ(*user, c->want);
    EXPECT_EQ(*doc, c->want);
  }
}

TEST(MarkdownTypography, NamedEntities) {
  // Two hyphens give an en dash, three an em dash, and the entities are written by name. In
  // "<<b>fett</b>>" the first two characters become one angle quote, so "b>" is left as text,
  // while "</b>" is still a tag and is replaced by the comment for omitted HTML. Table cells
  // follow the same rules as paragraphs.
  const RenderCase cases[] = {
      {"a -- b", "<p>a &ndash; b</p>\n"},
      {"a --- b", "<p>a &mdash; b</p>\n"},
      {"Wait...", "<p>Wait&hellip;</p>\n"},
      {"\"quoted\" and 'single'", "<p>&ldquo;quoted&rdquo; and &lsquo;single&rsquo;</p>\n"},
      {"it's", "<p>it&rsquo;s</p>\n"},
      {"<<Zitat>> here", "<p>&laquo;Zitat&raquo; here</p>\n"},
      {"a << b >> c", "<p>a &laquo; b &raquo; c</p>\n"},
      // Read as a tag by the parser, but an angle quote to the writer.
      {"<<b>fett</b>>", "<p>&laquo;b&gt;fett<!-- raw HTML omitted -->&gt;</p>\n"},
      {"| <<Zitat>> |\n|---|\n",
       "<table>\n<thead>\n<tr>\n<th>&laquo;Zitat&raquo;</th>\n</tr>\n</thead>\n</table>\n"},
      // Characters reserved for the converter's own marks are not entities.
      {"x \uFDD0 \uFDD9 y", "<p>x \uFFFD \uFFFD y</p>\n"},
      {"*a -- b*", "<p><em>a &ndash; b</em></p>\n"},
      {"| a -- b |\n|---|\n| \"c\" |\n",
       "<table>\n<thead>\n<tr>\n<th>a &ndash; b</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n"
       "<td>&ldquo;c&rdquo;</td>\n</tr>\n</tbody>\n</table>\n"},
  };
  expectBoth(std::begin(cases), std::end(cases));
}

TEST(MarkdownTypography, NotInCodeAddressesOrAltText) {
  // Code gets only the escaping that HTML needs, so its quotes become &quot; and its hyphens stay.
  // In a link the text is converted but address and title are not; a bare address shown as its own
  // text is left alone too. Alt text receives the character U+2013 itself instead of the named
  // entity.
  const RenderCase cases[] = {
      {"`a -- \"b\" ... << c >>`",
       "<p><code>a -- &quot;b&quot; ... &lt;&lt; c &gt;&gt;</code></p>\n"},
      {"```\na -- \"b\" ... << c\n```\n",
       "<pre><code>a -- &quot;b&quot; ... &lt;&lt; c\n</code></pre>\n"},
      {"    indented -- code\n", "<pre><code>indented -- code\n</code></pre>\n"},
      {"[a--b](https://x.y/a--b \"t--\")",
       "<p><a href=\"https://x.y/a--b\" title=\"t--\">a&ndash;b</a></p>\n"},
      {"https://x.y/a--b", "<p><a href=\"https://x.y/a--b\">https://x.y/a--b</a></p>\n"},
      {"![a--b](p.png)", "<p><img src=\"p.png\" alt=\"a\u2013b\"></p>\n"},
  };
  expectBoth(std::begin(cases), std::end(cases));
}

TEST(MarkdownGfm, Extensions) {
  const RenderCase cases[] = {
      {"| l | c | r |\n|:--|:-:|--:|\n| 1 | 2 | 3 |\n",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">l</th>\n<th align=\"center\">c</th>\n"
       "<th align=\"right\">r</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td align=\"left\">1</td>\n"
       "<td align=\"center\">2</td>\n<td align=\"right\">3</td>\n</tr>\n</tbody>\n</table>\n"},
      {"~~gone~~", "<p><del>gone</del></p>\n"},
      {"- [ ] open\n- [x] done\n",
       "<ul>\n<li><input type=\"checkbox\" disabled=\"\"> open</li>\n"
       "<li><input type=\"checkbox\" checked=\"\" disabled=\"\"> done</li>\n</ul>\n"},
      {"www.example.com", "<p><a href=\"http://www.example.com\">www.example.com</a></p>\n"},
      {"see http://a.example/x.",
       "<p>see <a href=\"http://a.example/x\">http://a.example/x</a>.</p>\n"},
      {"https://a.example", "<p><a href=\"https://a.example\">https://a.example</a></p>\n"},
      {"ftp://a.example/f", "<p><a href=\"ftp://a.example/f\">ftp://a.example/f</a></p>\n"},
      // Bare e-mail addresses are not among the automatic links; written ones are.
      {"mail me@example.com", "<p>mail me@example.com</p>\n"},
      {"mailto:me@example.com", "<p>mailto:me@example.com</p>\n"},
      {"<me@example.com>", "<p><a href=\"mailto:me@example.com\">me@example.com</a></p>\n"},
      {"[me](mailto:me@example.com)", "<p><a href=\"mailto:me@example.com\">me</a></p>\n"},
      // Soft line breaks stay; output is HTML, not XHTML.
      {"one\ntwo", "<p>one\ntwo</p>\n"},
      {"one  \ntwo\\\nthree", "<p>one<br>\ntwo<br>\nthree</p>\n"},
      {"***", "<hr>\n"},
      {"![](x.png \"t\")", "<p><img src=\"x.png\" alt=\"\" title=\"t\"></p>\n"},
      {"a /> b", "<p>a /&gt; b</p>\n"},
      {"Nul\x01 and \xFF byte", "<p>Nul\x01 and \xEF\xBF\xBD byte</p>\n"},
  };
  expectBoth(std::begin(cases), std::end(cases));
}

TEST(MarkdownGfm, NulByte) {
  // Kept out of the tables because their inputs are C strings, which would end at the NUL; the
  // explicit length of 3 keeps all the bytes.
  auto html = User(std::string("a\0b", 3));
  ASSERT_TRUE(html);
  // The literal is split so that the "b" is not read as a further digit of the \xBD escape.
  EXPECT_EQ(*html,
            "<p>a\xEF\xBF\xBD"
            "b</p>\n");
}

}  // namespace
}  // namespace tvn::markdown
