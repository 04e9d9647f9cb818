/*
 * Checks the rules a project's settings must pass before they are stored. normalizeOrigin reduces
 * one origin to a single spelling, NormalizeOrigins applies it to a list and then folds repeats,
 * and validHostname judges a host name by its labels. Project::Clean checks the whole record: it
 * rewrites the fields in place and returns the first failure in a fixed order of checks. The
 * tables use an empty expected string to mean "refused" for origins but "accepted" for error
 * codes.
 */
#include "store/projects/project.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/errors.h"
#include "unit/test_helpers.h"

namespace tvn {
namespace {

using testing::repeat;

TEST(NormalizeOrigin, NormalForms) {
  struct Case {
    std::string in;
    std::string want;  // "" = refused
  };
  // The last label has 61 characters, so the host is 3 * 64 + 61 = 253 bytes. The refused case
  // adds one "a": that label grows to 62, still within 63, so only the total length of 254 can be
  // the reason.
  const std::string label63 = repeat("a", 63);
  // 4 labels of 63 and a dot each: 255 bytes; cut to exactly 253 and 254.
  const std::string host253 = label63 + "." + label63 + "." + label63 + "." + repeat("a", 61);
  // A port is dropped only if it is the default of its own scheme, so https keeps :80. It is
  // compared as a number: 0443 becomes 443 and disappears, 08080 becomes 8080. Ports run from 1 to
  // 65535, and a digit string too long for an integer must be refused, not wrapped around.
  // International names are accepted in their xn-- form, not as raw Unicode or percent escapes.
  const Case cases[] = {
      {"HTTP://LOCALHOST:80/", "http://localhost"},
      {"https://localhost:80", "https://localhost:80"},
      {"https://127.0.0.1:0443", "https://127.0.0.1"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"http://[::1]", "http://[::1]"},
      {"https://Example.COM:443", "https://example.com"},
      {"http://example.com:08080", "http://example.com:8080"},
      {"https://example.com#", "https://example.com"},  // an empty fragment counts as none
      {"http://localhost.", "http://localhost."},       // the trailing dot stays
      {"https://xn--bcher-kva.de", "https://xn--bcher-kva.de"},
      {"https://" + host253, "https://" + host253},
      {"https://a-b.example", "https://a-b.example"},
      // refused
      {"https://example.com/app", ""},
      {"https://example.com?", ""},
      {"https://example.com/?a=1", ""},
      {"https://example.com#top", ""},
      {"https://user@example.com", ""},
      {"https://user:pw@example.com", ""},
      {"https://*.example.com", ""},
      {"ftp://example.com", ""},
      {"example.com", ""},
      {"//example.com", ""},
      {"localhost:8080", ""},
      {"https://example.com:", ""},
      {"https://example.com:0", ""},
      {"https://example.com:65536", ""},
      {"https://example.com:99999999999999999999", ""},
      {"https://example.com:8a", ""},
      {"https://my_host.example", ""},
      {"https://" + repeat("a", 64) + ".example", ""},
      {"https://" + host253 + "a", ""},
      {"https://bücher.de", ""},
      {"https://b%C3%BCcher.de", ""},
      {"https://ex%61mple.com", ""},
      {"https://[fe80::1%25en0]", ""},
      {"https://[zz::1]", ""},
      {"https://[::1", ""},
      {"https://-example.com", ""},
      {"https://example..com", ""},
      {"https://.", ""},
      {"https://", ""},
      {"https:example.com", ""},
      {"null", ""},
      {"http://exa mple.com", ""},
      {"http://example.com\t", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = normalizeOrigin(c.in);
    if (c.want.empty()) {
      // The streamed value is evaluated only when the expectation fails, which is when got does
      // hold a value, so the dereference is valid.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(NormalizeOrigins, ListRules) {
  // Case, default port and trailing "/" fold to one; Unicode white space is trimmed.
  auto merged = NormalizeOrigins({"https://A.example", " https://a.example:443/ ",
                                  "\u3000https://a.example/\u00a0", "", "  ", "http://b.example"});
  ASSERT_TRUE(merged.has_value());
  // The first three entries are one origin in different spellings. The result keeps the order of
  // first appearance.
  EXPECT_EQ(*merged, (std::vector<std::string>{"https://a.example", "http://b.example"}));

  // Blank entries are skipped, not refused, so a list of nothing else succeeds and comes out
  // empty.
  auto blanks = NormalizeOrigins({" ", "\t", "\u2003"});
  ASSERT_TRUE(blanks.has_value());
  EXPECT_TRUE(blanks->empty());

  std::vector<std::string> sixty;  // 50 distinct, 10 repeats in other spellings
  for (int i = 0; i < 50; ++i) sixty.push_back("https://h" + std::to_string(i) + ".example");
  for (int i = 0; i < 10; ++i) sixty.push_back("HTTPS://H" + std::to_string(i) + ".EXAMPLE:443");
  auto fifty = NormalizeOrigins(sixty);
  ASSERT_TRUE(fifty.has_value());
  EXPECT_EQ(fifty->size(), 50u);

  std::vector<std::string> fiftyOne = sixty;
  // h0 to h49 are already in the list, so h50 is the 51st distinct origin and the first one over
  // the limit.
  fiftyOne.push_back("https://h50.example");
  auto tooMany = NormalizeOrigins(fiftyOne);
  ASSERT_FALSE(tooMany.has_value());
  EXPECT_EQ(tooMany.error().code, "project.tooManyOrigins");

  // An invalid entry is reported even when the list is also too long.
  fiftyOne.push_back("  https://bad.example/path ");
  auto invalid = NormalizeOrigins(fiftyOne);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().code, "project.originInvalid");
  // The parameter holds the entry without its surrounding blanks but otherwise as it was typed.
  EXPECT_EQ(std::get<std::string>(invalid.error().params.at("origin")), "https://bad.example/path");
  EXPECT_EQ(invalid.error().msg,
            "invalid origin \"https://bad.example/path\" (expected scheme://host[:port], e.g. "
            "https://example.com)");
}

TEST(ValidHostname, Labels) {
  struct Case {
    std::string host;
    bool ok;
  };
  // The function expects lower case and does not fold, so "Example.com" fails here although
  // normalizeOrigin accepts "Example.COM". One trailing dot is allowed, but an empty label
  // anywhere else is not. A label may begin with a digit, may not end with a hyphen and holds at
  // most 63 characters.
  const Case cases[] = {
      {"example.com", true},
      {"example.com.", true},
      {"a", true},
      {"1-2.example", true},
      {"", false},
      {".", false},
      {"example.com..", false},
      {".example.com", false},
      {"a-.example", false},
      {"Example.com", false},
      {"ex_ample.com", false},
      {repeat("a", 63) + ".x", true},
      {repeat("a", 64), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(validHostname(c.host), c.ok);
  }
}

// A valid project with every setting at the API's defaults.
Project named(std::string name) {
  Project p = newProject();
  p.name = std::move(name);
  return p;
}

TEST(ProjectClean, RefusesWithTheFirstFailure) {
  struct Case {
    const char* label;
    // A plain function pointer is enough because the lambdas capture nothing; each works on the
    // project it is given.
    void (*change)(Project&);
    const char* code;  // "" = accepted
  };
  const Case cases[] = {
      {"100 code points", [](Project& p) { p.name = repeat("ä", 100); }, ""},
      {"101 code points", [](Project& p) { p.name = repeat("ä", 101); }, "project.nameRequired"},
      {"blank name", [](Project& p) { p.name = " \u00a0\u2028 "; }, "project.nameRequired"},
      {"bad origin", [](Project& p) { p.origins = {"https://a.example/x"}; },
       "project.originInvalid"},
      {"position with capitals", [](Project& p) { p.button_position = "Bottom-Left"; },
       "project.positionInvalid"},
      {"position with blanks", [](Project& p) { p.button_position = " bottom-left"; },
       "project.positionInvalid"},
      {"five hex digits", [](Project& p) { p.button_color = "#abcde"; }, "project.colorInvalid"},
      {"colour name", [](Project& p) { p.button_color = "red"; }, "project.colorInvalid"},
      {"beyond f", [](Project& p) { p.button_color = "#abg"; }, "project.colorInvalid"},
      {"text of 40", [](Project& p) { p.button_text = "  " + repeat("é", 40) + " "; }, ""},
      {"text of 41", [](Project& p) { p.button_text = repeat("é", 41); },
       "project.buttonTextTooLong"},
      {"header with _", [](Project& p) { p.request_id_headers = {"X_Request"}; },
       "project.requestHeaderInvalid"},
      {"header of 65", [](Project& p) { p.request_id_headers = {repeat("a", 65)}; },
       "project.requestHeaderInvalid"},
      {"header of 64", [](Project& p) { p.request_id_headers = {repeat("a", 64)}; }, ""},
      {"21 headers",
       [](Project& p) {
         // The headers a new project starts with are removed first, so that the list has exactly
         // 21 entries, H0 to H20.
         p.request_id_headers.clear();
         for (int i = 0; i < 21; ++i) p.request_id_headers.push_back("H" + std::to_string(i));
       },
       "project.tooManyRequestHeaders"},
      {"link without {id}", [](Project& p) { p.log_link = "https://logs.example/"; },
       "project.logLinkInvalid"},
      {"ftp link", [](Project& p) { p.log_link = "ftp://logs.example/{id}"; },
       "project.logLinkInvalid"},
      {"link with user", [](Project& p) { p.log_link = "https://u:p@logs.example/{id}"; },
       "project.logLinkInvalid"},
      {"link without host", [](Project& p) { p.log_link = "https:///{id}"; },
       "project.logLinkInvalid"},
      {"link of 2049 bytes",
       [](Project& p) { p.log_link = "https://l.example/{id}" + repeat("a", 2049 - 22); },
       "project.logLinkInvalid"},
      {"link of 2048 bytes",
       [](Project& p) { p.log_link = "https://l.example/{id}" + repeat("a", 2048 - 22); }, ""},
      {"sample rate 0", [](Project& p) { p.error_options.sample_rate = 0; },
       "project.errorSampleInvalid"},
      {"keep -1", [](Project& p) { p.sourcemap_keep = -1; }, "project.sourcemapKeepInvalid"},
      {"keep 1001", [](Project& p) { p.sourcemap_keep = 1001; }, "project.sourcemapKeepInvalid"},
      {"keep 0", [](Project& p) { p.sourcemap_keep = 0; }, ""},
      {"keep 1000", [](Project& p) { p.sourcemap_keep = 1000; }, ""},
      {"retention -1", [](Project& p) { p.retention_days = -1; }, "project.retentionInvalid"},
      {"retention 3651", [](Project& p) { p.retention_days = 3651; }, "project.retentionInvalid"},
      {"retention 3650", [](Project& p) { p.retention_days = 3650; }, ""},
      {"retention 0", [](Project& p) { p.retention_days = 0; }, ""},
      // the first failure in the order of the checks wins
      {"colour before retention",
       [](Project& p) {
         // The retention is broken first, yet the colour is reported: the order of the checks
         // decides, not the order in which the fields were set.
         p.retention_days = -1;
         p.button_color = "x";
       },
       "project.colorInvalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Every case starts from a new valid project, because Clean changes the record it is called
    // on.
    Project p = named("Shop");
    c.change(p);
    auto ok = p.Clean();
    if (*c.code) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().code, c.code);
    } else {
      EXPECT_TRUE(ok.has_value()) << ok.error().text();
    }
  }
}

TEST(ProjectClean, NormalisesInPlace) {
  Project p = named("  Shop\u2003");
  // An empty position selects the default bottom-right. A position with a blank in front is
  // refused instead, so this field is not trimmed.
  p.button_position = "";
  // The colour is trimmed, put in lower case and expanded by doubling each digit: #ABC becomes
  // #abc and then #aabbcc.
  p.button_color = "  #ABC ";
  p.button_text = "\u00a0 Feedback  ";
  // Header names are compared without regard to case and the first spelling is kept, so
  // "x-request-id" falls away. The blank entry is dropped.
  p.request_id_headers = {" X-Request-Id ", "x-request-id", "Traceparent", ""};
  p.log_link = "  https://logs.example/search?q={id}&x={id} ";
  // Ignore patterns are compared after trimming but with case: " a " and "a" are one pattern,
  // while "A" is a second one.
  p.error_options.ignore = {" a ", "a", "", "A"};
  ASSERT_TRUE(p.Clean().has_value());
  EXPECT_EQ(p.name, "Shop");
  EXPECT_EQ(p.button_position, "bottom-right");
  EXPECT_EQ(p.button_color, "#aabbcc");
  EXPECT_EQ(p.button_text, "Feedback");
  EXPECT_EQ(p.request_id_headers, (std::vector<std::string>{"X-Request-Id", "Traceparent"}));
  EXPECT_EQ(p.log_link, "https://logs.example/search?q={id}&x={id}");
  EXPECT_EQ(p.error_options.ignore, (std::vector<std::string>{"a", "A"}));

  Project blank = named("Shop");
  blank.log_link = " \t ";
  blank.request_id_headers = {};
  ASSERT_TRUE(blank.Clean().has_value());
  EXPECT_EQ(blank.log_link, "");
  EXPECT_TRUE(blank.request_id_headers.empty());  // no fallback to the defaults

  Project bad = named("Shop");
  bad.button_color = " #ABG ";
  auto err = bad.Clean();
  ASSERT_FALSE(err.has_value());
  // The error carries the colour as it was after trimming and lowering, not as it was entered.
  EXPECT_EQ(std::get<std::string>(err.error().params.at("color")), "#abg");
}

TEST(NewProjectKey, Form) {
  // Keys differ from call to call, so one good key proves little; repeating raises the chance of
  // catching a character outside the alphabet.
  for (int i = 0; i < 20; ++i) {
    auto key = newProjectKey();
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->size(), 26u);
    // The alphabet has 32 characters, a to z and 2 to 7, so each one stands for 5 bits. npos means
    // that no character falls outside it.
    EXPECT_EQ(key->find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos)
        << *key;
  }
  EXPECT_NE(*newProjectKey(), *newProjectKey());
}

}  // namespace
}  // namespace tvn
