/*
 * Checks how both renderers treat raw HTML and link or image targets that could run script or
 * reach local files. The tables go through runTable, which looks for wanted and banned pieces of
 * the output instead of comparing all of it, so ids and other differences between User and Doc do
 * not matter. The last test calls DangerousURL directly, without any Markdown parsing in between.
 */
#include <gtest/gtest.h>

#include <string>

#include "markdown/link_safety.h"
#include "markdown/markdown.h"

namespace tvn::markdown {
namespace {

using Renderer = Result<std::string> (*)(std::string_view);

struct Rendered {
  const char* name;
  Renderer render;
};
// Each table runs once per entry, so a renderer added here is held to all of them. It must match
// the Renderer signature.
const Rendered kRenderers[] = {{"User", &User}, {"Doc", &Doc}};

struct SafetyCase {
  const char* in;
  const char* want;    // must appear in the output
  // Choose a piece that cannot also appear as harmless visible text, or a correct output would
  // fail.
  const char* banned;  // must not appear (nullptr: nothing extra)
};

void runTable(const SafetyCase* begin, const SafetyCase* end) {
  for (const Rendered& r : kRenderers) {
    for (const SafetyCase* c = begin; c != end; ++c) {
      // Both renderers share the inputs, so the label needs the name to tell which one failed.
      SCOPED_TRACE(std::string(r.name) + ": " + c->in);
      auto html = r.render(c->in);
      // A failure here leaves the function, so the remaining rows and renderers are not run.
      ASSERT_TRUE(html.has_value());
      EXPECT_NE(html->find(c->want), std::string::npos) << *html;
      // The check has to come first, as std::string::find must not be given a null pointer.
      if (c->banned) {
        EXPECT_EQ(html->find(c->banned), std::string::npos) << *html;
      }
    }
  }
}

TEST(MarkdownSafety, RawHtmlIsOmitted) {
  // In running text only the tags are replaced: the script's content stays as plain words, which
  // is why the second row wants "alert(1)" and bans just "<script". The blank lines in the div row
  // end the HTML block, so *hi* is read as Markdown again.
  const SafetyCase cases[] = {
      {"<script>alert(1)</script>", "<!-- raw HTML omitted -->", "<script"},
      {"text <script>alert(1)</script> more", "text <!-- raw HTML omitted -->alert(1)", "<script"},
      {"<img src=x onerror=alert(1)>", "<!-- raw HTML omitted -->", "onerror"},
      {"a <a href=\"#\" onclick=\"steal()\">b</a>", "<!-- raw HTML omitted -->b", "onclick"},
      {"<div onmouseover=\"x()\">\n\n*hi*\n\n</div>", "<em>hi</em>", "onmouseover"},
      {"<iframe src=\"https://evil.example\"></iframe>", "<!-- raw HTML omitted -->", "<iframe"},
      {"<style>body{display:none}</style>", "<!-- raw HTML omitted -->", "<style"},
      {"<!-- comment --> x", "<!-- raw HTML omitted -->", "comment"},
  };
  runTable(std::begin(cases), std::end(cases));
}

TEST(MarkdownSafety, DangerousTargetsAreEmptied) {
  // A refused target leaves the element in place with an empty href or src, and the link text or
  // alt text is kept. An autolink shows its address as text, so those rows ban the attribute with
  // the scheme, not the scheme alone. The image rows show that the type must match exactly and be
  // followed by a semicolon: pngx, jpg, bmp and "png," are all refused. In the title row the word
  // onmouseover may remain, but not followed by a real quote.
  const SafetyCase cases[] = {
      {"[x](javascript:alert(1))", "<a href=\"\">x</a>", "alert"},
      {"[x](JaVaScRiPt:alert(1))", "<a href=\"\">x</a>", "alert"},
      {"[x](vbscript:msgbox(1))", "<a href=\"\">x</a>", "msgbox"},
      {"[x](VBScript:msgbox(1))", "<a href=\"\">x</a>", "msgbox"},
      {"[x](file:///etc/passwd)", "<a href=\"\">x</a>", "passwd"},
      {"[x](FILE://server/share)", "<a href=\"\">x</a>", "share"},
      {"[x](data:text/html;base64,PHNjcmlwdD4=)", "<a href=\"\">x</a>", "base64"},
      // Entities and escapes are decoded before the check.
      {"[x](&#106;avascript:alert(1))", "<a href=\"\">x</a>", "alert"},
      {"[x](&#x4A;AVASCRIPT&colon;alert(1))", "<a href=\"\">x</a>", "alert"},
      {"[x](javascript\\:alert(1))", "<a href=\"\">x</a>", "alert"},
      {"[x](<javascript:alert(1)>)", "<a href=\"\">x</a>", "alert(1)\""},
      // A control character inside the scheme is percent-encoded, which browsers
      // do not strip, so the target stays a harmless relative address.
      {"[x](java&#9;script:alert(1))", "href=\"java%09script:alert(1)\"", "\t"},
      // Angle-bracket autolinks.
      {"<javascript:alert(1)>", "<a href=\"\">javascript:alert(1)</a>", "href=\"javascript"},
      {"<DATA:text/html,x>", "<a href=\"\">", "href=\"DATA"},
      // Reference definitions.
      {"[x][r]\n\n[r]: javascript:alert(1)", "<a href=\"\">x</a>", "href=\"javascript"},
      {"[x][r]\n\n[r]: <Vbscript:msgbox(1)> \"t\"", "<a href=\"\" title=\"t\">x</a>", "msgbox"},
      {"![x][r]\n\n[r]: file:///etc/passwd", "<img src=\"\" alt=\"x\">", "passwd"},
      // Images.
      {"![i](javascript:alert(1))", "<img src=\"\" alt=\"i\">", "alert"},
      {"![i](data:image/svg+xml;base64,PHN2Zz4=)", "<img src=\"\" alt=\"i\">", "svg"},
      {"![i](data:image/png,iVBOR)", "<img src=\"\" alt=\"i\">", "iVBOR"},
      {"![i](data:image/pngx;base64,iVBOR)", "<img src=\"\" alt=\"i\">", "iVBOR"},
      {"![i](data:image/jpg;base64,/9j/)", "<img src=\"\" alt=\"i\">", "/9j/"},
      {"![i](data:image/bmp;base64,Qk0=)", "<img src=\"\" alt=\"i\">", "Qk0"},
      {"![i](data:image/;png;base64,x)", "<img src=\"\" alt=\"i\">", "base64"},
      // Titles cannot break out of their attribute.
      {"[x](https://example.com \"t\\\" onmouseover=\\\"y()\")",
       "title=\"t&quot; onmouseover=", "onmouseover=\""},
  };
  runTable(std::begin(cases), std::end(cases));
}

TEST(MarkdownSafety, InlineRasterImagesAndOrdinaryTargetsAreKept) {
  // Only the start of an address counts, so "javascript:" inside a query and "data:" inside a path
  // are left alone. Upper and lower case are treated alike in the check, yet the address is
  // written as it was typed. The exception for inline images holds for links as well.
  const SafetyCase cases[] = {
      {"![i](data:image/png;base64,iVBOR)", "<img src=\"data:image/png;base64,iVBOR\" alt=\"i\">",
       nullptr},
      {"![i](data:image/gif;base64,R0lG)", "src=\"data:image/gif;base64,R0lG\"", nullptr},
      {"![i](data:image/jpeg;base64,/9j/)", "src=\"data:image/jpeg;base64,/9j/\"", nullptr},
      {"![i](data:image/webp;base64,UklG)", "src=\"data:image/webp;base64,UklG\"", nullptr},
      {"![i](DATA:Image/PNG;base64,iVBOR)", "src=\"DATA:Image/PNG;base64,iVBOR\"", nullptr},
      {"[x](data:image/png;base64,iVBOR)", "<a href=\"data:image/png;base64,iVBOR\">", nullptr},
      {"[x](https://example.com/?next=javascript:x)",
       "<a href=\"https://example.com/?next=javascript:x\">", nullptr},
      {"[x](/files/data:x)", "<a href=\"/files/data:x\">", nullptr},
      {"[x](mailto:someone@example.com)", "<a href=\"mailto:someone@example.com\">", nullptr},
  };
  runTable(std::begin(cases), std::end(cases));
}

TEST(MarkdownSafety, DangerousURLRule) {
  struct Case {
    const char* url;
    bool dangerous;
  };
  // A scheme matches only with its colon, so "javascript" alone is not dangerous. Every data:
  // address is, unless it goes on with image/ and one of png, gif, jpeg or webp, directly followed
  // by a semicolon: "data:image/png;" passes, while "data:image/png" and "data:image/svg+xml;x" do
  // not.
  const Case cases[] = {
      {"javascript:", true},
      {"jAvAsCrIpT:x", true},
      {"vbscript:x", true},
      {"file:x", true},
      {"data:", true},
      {"data:,x", true},
      {"data:image/png;", false},
      {"data:image/png", true},
      {"data:image/", true},
      {"data:image/webp;x", false},
      {"data:image/jpeg;x", false},
      {"data:image/gif;x", false},
      {"data:image/svg+xml;x", true},
      {"javascript", false},
      {"", false},
      {"https://x", false},
      {" javascript:x", false},
      {"data:image/PNG;x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(DangerousURL(c.url), c.dangerous);
  }
}

}  // namespace
}  // namespace tvn::markdown
