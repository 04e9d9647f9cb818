/*
 * Checks how a submitted report is cleaned before it is kept. The helper tests cover truncate,
 * truncateText, validEmail and langCode on their own, and the rest run whole bodies through
 * cleanReport. Two kinds of rule meet there: a bad kind, name, email, comment or context refuses
 * the report with a code, while other fields are cut, blanked or set to a default. Each
 * cleanReport test starts from validBody and changes fields, so a refusal can be traced to the
 * change.
 */
#include "server/intake/report_clean.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "unit/test_helpers.h"

namespace tvn {
namespace {

using testing::repeat;

// Must itself pass cleanReport: the pixel ratio checks read the result without testing for an
// error first.
ReportBody validBody() {
  ReportBody b;
  b.kind = "bug";
  b.name = "Ada";
  b.comment = "The button is gone.";
  return b;
}

// The order is trim, remove control characters, then cut. A control character in front therefore
// shields the blank behind it from trimming, which is why "\x01 a" keeps its blank.
TEST(Truncate, CleansAndCountsCodePoints) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string want;
  };
  // Some literals are split because a hex escape takes in every hex digit that follows: "\x7fb"
  // would be one escape, not DEL and a "b". Each invalid byte turns into one replacement character
  // and counts as one, so two of them leave room for just "a" under a limit of 3.
  const Case cases[] = {
      {"\t\nabc", 10, "abc"},  // trimmed first
      {"a\rb", 10, "ab"},      // carriage return removed
      {"a\tb", 10, "a\tb"},    // tab kept
      {"a\nb", 10, "ab"},      // line feed removed
      {"\x01 a", 10, " a"},    // removal after trimming keeps the blank
      {"a\x7f"
       "b",
       10,
       "a\x7f"
       "b"},  // DEL stays
      {"aé"
       "bc",
       2, "aé"},  // code points, not bytes
      {"😀😀😀", 2, "😀😀"},
      {"a\xff"
       "b",
       10,
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte becomes U+FFFD
      {"\xff\xfe"
       "abc",
       3,
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "a"},
      {"\u00a0 x \u3000", 10, "x"},  // Unicode white space
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(truncate(c.in, c.n), c.want);
  }
}

TEST(TruncateText, KeepsLineFeedAndDoesNotTrim) {
  EXPECT_EQ(truncateText("a\nb", 10), "a\nb");
  EXPECT_EQ(truncateText(" a\r\n", 10), " a\n");
  // The explicit length is needed, as the string would otherwise end at the NUL and the test would
  // never see it removed.
  EXPECT_EQ(truncateText(std::string("a\0b", 3), 10), "ab");
  // Six bytes go in and four come out: the limit counts code points here too.
  EXPECT_EQ(truncateText("äöü", 2), "äö");
}

TEST(ValidEmail, Forms) {
  struct Case {
    std::string in;
    bool want;
  };
  // Only a bare address passes, not the longer header forms with a display name, a comment or
  // quotes. Letters outside ASCII are fine, but a byte that is not valid UTF-8 is not. The length
  // limit counts bytes: 64 + 1 + 185 + 4 makes 254 and passes, and one more fails. That long
  // domain label also shows that single labels are not measured.
  const Case cases[] = {
      {"ada@example.com", true},
      {"a.b+tag@sub.example.org", true},
      {"o'neil@example.ie", true},
      {"jörg@bücher.example", true},
      {"a@[192.0.2.1]", true},
      {"Ada <ada@example.com>", false},
      {"<ada@example.com>", false},
      {"ada lovelace@example.com", false},
      {"ada@localhost", false},
      {"ada@example.com.", false},
      {"ada@.example.com", false},
      {"ada@example..com", false},
      {".ada@example.com", false},
      {"ada.@example.com", false},
      {"a..b@example.com", false},
      {"\"ada\"@example.com", false},  // quoting would be rewritten
      {"ada(comment)@example.com", false},
      {"ada@example.com (Ada)", false},
      {"ada", false},
      {"@example.com", false},
      {"ada@", false},
      {"a@b@example.com", false},
      {"ada\t@example.com", false},
      {"a\xff@example.com", false},
      {"a@[not an ip]", false},
      {std::string(64, 'a') + "@" + std::string(185, 'b') + ".com", true},   // 254 bytes
      {std::string(64, 'a') + "@" + std::string(186, 'b') + ".com", false},  // 255 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(validEmail(c.in), c.want);
  }
}

TEST(LangCode, Tags) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The part before the first "-" or "_" is put in lower case and must match a known code exactly.
  // Anything else falls back to "en": "deu" is not cut to "de", and " de" is not trimmed.
  const Case cases[] = {
      {"DE-CH", "de"}, {"pt-BR", "en"},  {"", "en"},    {" de", "en"}, {"it_IT", "it"},
      {"fr", "fr"},    {"es-419", "es"}, {"-de", "en"}, {"EN", "en"},  {"deu", "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(langCode(c.in), c.want);
  }
}

TEST(CleanReport, RefusesInRuleOrder) {
  struct Case {
    const char* name;
    void (*edit)(ReportBody&);
    const char* code;
  };
  // The kind is trimmed but its case matters, so " Bug " fails. With two faults at once the kind
  // is reported before the name. Lambdas without captures convert to the plain function pointer in
  // Case.
  const Case cases[] = {
      {"kind capitalised", [](ReportBody& b) { b.kind = " Bug "; }, "report.kindInvalid"},
      {"kind unknown, name empty too",
       [](ReportBody& b) {
         b.kind = "rant";
         b.name = "";
       },
       "report.kindInvalid"},
      {"name blank", [](ReportBody& b) { b.name = " \t "; }, "report.nameRequired"},
      {"name 101 characters", [](ReportBody& b) { b.name = repeat("𝔸", 101); },
       "report.nameRequired"},
      {"email with display name", [](ReportBody& b) { b.email = "Ada <a@b.test>"; },
       "report.emailInvalid"},
      {"email without dot", [](ReportBody& b) { b.email = "a@localhost"; }, "report.emailInvalid"},
      {"comment blank", [](ReportBody& b) { b.comment = " \n\r\n "; }, "report.commentRequired"},
      {"comment too long", [](ReportBody& b) { b.comment = repeat("x", 10001); },
       "report.commentTooLong"},
      {"context a list", [](ReportBody& b) { b.context = boost::json::parse("[]"); },
       "report.contextInvalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh body for each case, since cleanReport writes to the one it is given.
    ReportBody b = validBody();
    c.edit(b);
    auto r = cleanReport(b, false, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, c.code);
  }

  ReportBody b = validBody();
  b.kind = "  Bug ";
  auto r = cleanReport(b, false, false);
  ASSERT_FALSE(r);
  // The error carries the kind trimmed but with its capital, as the sender wrote it.
  EXPECT_EQ(std::get<std::string>(r.error().params.at("kind")), "Bug");
  b = validBody();
  b.name = "";
  r = cleanReport(b, false, false);
  // An empty name and one that is too long share this error, so its text gives the limit in both
  // cases.
  EXPECT_EQ(r.error().msg, "name required (max 100 characters)");
  EXPECT_EQ(std::get<std::int64_t>(r.error().params.at("max")), 100);
}

TEST(CleanReport, AcceptsAndRepairs) {
  ReportBody b = validBody();
  b.kind = " idea\n";
  b.name = repeat("𝔸", 100);  // 400 bytes
  b.email = "   ";
  // Trimming has to come before the length check. The input has 10002 characters, and without the
  // two leading blanks it is 20 + 9980 = 10000, exactly the limit. Blanks inside the text stay.
  b.comment = "  line one\nline two  \n" + repeat("x", 9980);
  b.url = "https://user:pw@shop.test/cart?coupon=ABC#top";
  b.title = repeat("t", 301);
  b.viewport_width = -1;
  b.viewport_height = 100001;
  b.screen_width = 100000;
  b.screen_height = 0;
  b.pixel_ratio = 10.5;
  b.language = " de-CH ";
  b.release = "v1\x01";
  b.user = {" u1 ", "Ada", repeat("e", 300), "sig"};
  auto r = cleanReport(b, false, false);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->kind, "idea");
  EXPECT_EQ(b.kind, "idea");  // the body is left trimmed
  EXPECT_EQ(r->name, b.name);
  EXPECT_EQ(r->email, "");
  EXPECT_EQ(r->comment.size(), 10000u);
  EXPECT_TRUE(r->comment.starts_with("line one\nline two  \nxx"));
  // The login part of the address is removed and the value of the query parameter is masked, while
  // its name and the fragment stay.
  EXPECT_EQ(r->page_url, "https://shop.test/cart?coupon=…#top");
  EXPECT_EQ(r->page_title, repeat("t", 300));
  // Sizes out of range become 0 instead of refusing the report: -1 and 100001 do, but 100000 is
  // still accepted.
  EXPECT_EQ(r->viewport_width, 0);
  EXPECT_EQ(r->viewport_height, 0);
  EXPECT_EQ(r->screen_width, 100000);
  EXPECT_EQ(r->pixel_ratio, 1);
  EXPECT_EQ(r->language, "de-CH");
  EXPECT_EQ(r->release, "v1");
  EXPECT_EQ(r->identify.id, "u1");
  EXPECT_EQ(r->identify.email, repeat("e", 254));  // cut, not checked
  EXPECT_EQ(r->context.text, "{}");

  // The accepted range is above 0 and up to and including 10. Anything outside falls back to 1,
  // which keeps the ratio from ever being zero or negative.
  for (double ratio : {0.0, -2.0, 10.5}) {
    ReportBody p = validBody();
    p.pixel_ratio = ratio;
    EXPECT_EQ(cleanReport(p, false, false)->pixel_ratio, 1) << ratio;
  }
  for (double ratio : {10.0, 0.5}) {
    ReportBody p = validBody();
    p.pixel_ratio = ratio;
    EXPECT_EQ(cleanReport(p, false, false)->pixel_ratio, ratio);
  }
}

TEST(CleanReport, PassesSwitchesToTheContext) {
  ReportBody b = validBody();
  b.context =
      boost::json::parse(R"({"network":[{"t":1,"type":"xhr","rid":"r1","rid_header":"X-Id"}]})");
  // With the second argument off, the request id must not appear anywhere in the stored context.
  // Switched on, the id's header name is kept in lower case, "X-Id" as "x-id".
  auto off = cleanReport(b, false, false);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->context.text.find("r1"), std::string::npos);
  auto on = cleanReport(b, true, false);
  ASSERT_TRUE(on);
  EXPECT_NE(on->context.text.find("\"rid_header\":\"x-id\""), std::string::npos);
}

}  // namespace
}  // namespace tvn
