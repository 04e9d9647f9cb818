/*
 * Checks how feature switches and error options are read from stored JSON, changed and limited.
 * Stored text goes through ParseFeatures or ParseErrorOptions, which start from the defaults and
 * take over just the usable members, so damaged text still gives a complete value instead of an
 * error. Merge and Clean handle new settings instead and answer bad ones with an error that
 * carries a code and parameters. The exact strings expected from json::write pin down the member
 * names and their order in the stored form.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/write.h"
#include "store/projects/project_settings.h"

namespace tvn {
namespace {

const std::vector<std::string> kThreeOn = {"annotate", "request_ids", "tester_feedback"};

TEST(ParseFeatures, ReadsOverTheDefaults) {
  struct Case {
    const char* stored;
    std::vector<std::string> active;
  };
  // For {"annotate":"no","traceparent":true,"tester_feedback":1}, "no" and 1 are not booleans, so
  // both switches stay on by default; traceparent turns on, and request_ids stays on because it is
  // absent. The unknown member "other" in the last case is skipped.
  const Case cases[] = {
      {"", kThreeOn},
      {"not json", kThreeOn},
      {"{\"annotate\":false", kThreeOn},  // cut short
      {"[true]", kThreeOn},               // not an object
      {"null", kThreeOn},
      {"{}", kThreeOn},
      {"{\"annotate\":true,\"request_ids\":true,\"tester_feedback\":true}", kThreeOn},
      {"{\"annotate\":false}", {"request_ids", "tester_feedback"}},
      // a member of the wrong type keeps its default, the others still apply
      {"{\"annotate\":\"no\",\"traceparent\":true,\"tester_feedback\":1}",
       {"annotate", "request_ids", "traceparent", "tester_feedback"}},
      {"{\"annotate\":null,\"known_issues\":true,\"other\":5}",
       {"annotate", "request_ids", "tester_feedback", "known_issues"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ParseFeatures(c.stored).Active(), c.active);
  }
}

TEST(Features, ActiveLeavesClaudeReviewOut) {
  Features all;
  // Merge returns a changed copy and leaves its object alone, so each result must be assigned back
  // for the switches to add up.
  for (const std::string& name : featureOrder()) all = *all.Merge({{name, true}});
  EXPECT_EQ(all.Active(), (std::vector<std::string>{"annotate", "request_ids", "traceparent",
                                                    "tester_feedback", "tester_email", "test_tasks",
                                                    "error_capture", "known_issues"}));
  Features onlyReview;
  onlyReview.claude_review = true;
  EXPECT_TRUE(onlyReview.Active().empty());
  // With nothing active the list must still be written as an empty array, not as null.
  EXPECT_EQ(json::write(onlyReview.Active()), "[]");
}

TEST(Features, Merge) {
  const Features base = defaultFeatures();
  auto email = base.Merge({{"tester_email", true}});
  ASSERT_TRUE(email.has_value());
  Features want = base;
  want.tester_email = true;
  EXPECT_EQ(*email, want);

  // An unknown name (case matters) changes nothing, also beside valid names.
  auto unknown = base.Merge({{"Annotate", false}, {"tester_email", true}});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "project.featureUnknown");
  // The error names the refused switch. The valid tester_email beside it is lost too, since no
  // Features value comes back.
  EXPECT_EQ(std::get<std::string>(unknown.error().params.at("feature")), "Annotate");

  auto review = base.Merge({{"claude_review", true}});
  ASSERT_TRUE(review.has_value());
  EXPECT_TRUE(review->claude_review);
  EXPECT_EQ(review->Active(), kThreeOn);
  // asMap includes claude_review, so it has nine entries, while Active can list eight names at
  // most.
  EXPECT_EQ(review->asMap().size(), 9u);

  EXPECT_EQ(*base.Merge({}), base);
}

TEST(Features, StoredFormOfANewProject) {
  EXPECT_EQ(json::write(defaultFeatures()),
            "{\"annotate\":true,\"request_ids\":true,\"traceparent\":false,"
            "\"tester_feedback\":true,\"tester_email\":false,\"test_tasks\":false,"
            "\"error_capture\":false,\"known_issues\":false,\"claude_review\":false}");
}

TEST(ParseErrorOptions, ReadsOverTheDefaults) {
  const ErrorOptions defaults = defaultErrorOptions();
  EXPECT_EQ(defaults.ignore.size(), 5u);
  EXPECT_EQ(ParseErrorOptions(""), defaults);
  EXPECT_EQ(ParseErrorOptions("{oops"), defaults);
  EXPECT_EQ(ParseErrorOptions("\"text\""), defaults);

  ErrorOptions half = defaults;
  half.sample_rate = 50;
  EXPECT_EQ(ParseErrorOptions("{\"sample_rate\":50}"), half);

  // A list that is present replaces the five default patterns instead of adding to them. An
  // explicit null also means no patterns, unlike an absent member, which keeps the defaults.
  EXPECT_TRUE(ParseErrorOptions("{\"ignore\":[]}").ignore.empty());
  EXPECT_TRUE(ParseErrorOptions("{\"ignore\":null}").ignore.empty());
  EXPECT_EQ(ParseErrorOptions("{\"ignore\":[\"x\"]}").ignore, std::vector<std::string>{"x"});

  // Each member of the wrong type keeps its own default.
  struct Case {
    const char* stored;
  };
  // The type check goes deeper than "number" or "array": 1.5 is refused because it is not an
  // integer, and [1,2] because its elements are not strings.
  const Case wrong[] = {
      {"{\"requests\":\"yes\"}"},
      {"{\"requests_4xx\":1}"},
      {"{\"console\":[]}"},
      {"{\"sample_rate\":\"50\"}"},
      {"{\"sample_rate\":1.5}"},
      {"{\"max_per_session\":true}"},
      {"{\"ignore\":\"ResizeObserver\"}"},
      {"{\"ignore\":[1,2]}"},
  };
  for (const Case& c : wrong) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(ParseErrorOptions(c.stored), defaults);
  }
  ErrorOptions mixed = defaults;
  mixed.console = true;
  EXPECT_EQ(ParseErrorOptions("{\"sample_rate\":\"x\",\"console\":true}"), mixed);
}

TEST(ErrorOptionsClean, Limits) {
  // Returns a fresh set of defaults with one change applied, so a case can fail only through the
  // setting it names.
  auto with = [](auto change) {
    ErrorOptions o = defaultErrorOptions();
    change(o);
    return o;
  };
  struct Case {
    const char* label;
    ErrorOptions options;
    const char* code;  // "" = accepted
    const char* msg;
  };
  std::vector<std::string> fiftyOne, sixty;
  for (int i = 0; i < 51; ++i) fiftyOne.push_back("p" + std::to_string(i));
  // i % 50 gives p0 to p49 and then p0 to p9 again: 60 entries, 50 distinct. They pass because
  // repeats do not count towards the limit.
  for (int i = 0; i < 60; ++i) sixty.push_back("p" + std::to_string(i % 50));
  std::string p200, p201;
  // "ß" takes two bytes in UTF-8, so p200 is 400 bytes long. Its acceptance shows that the limit
  // of 200 counts code points.
  for (int i = 0; i < 200; ++i) p200 += "ß";
  p201 = p200 + "x";
  const Case cases[] = {
      {"sample 0", with([](ErrorOptions& o) { o.sample_rate = 0; }), "project.errorSampleInvalid",
       ""},
      {"sample 101", with([](ErrorOptions& o) { o.sample_rate = 101; }),
       "project.errorSampleInvalid", ""},
      {"sample 1", with([](ErrorOptions& o) { o.sample_rate = 1; }), "", ""},
      {"sample 100", with([](ErrorOptions& o) { o.sample_rate = 100; }), "", ""},
      {"max 0", with([](ErrorOptions& o) { o.max_per_session = 0; }), "project.errorMaxInvalid",
       ""},
      {"max 101", with([](ErrorOptions& o) { o.max_per_session = 101; }), "project.errorMaxInvalid",
       ""},
      {"pattern of 200", with([&](ErrorOptions& o) { o.ignore = {p200}; }), "", ""},
      {"pattern of 201", with([&](ErrorOptions& o) { o.ignore = {p201}; }),
       "project.errorIgnoreInvalid", "ignore patterns are too long"},
      {"51 patterns", with([&](ErrorOptions& o) { o.ignore = fiftyOne; }),
       "project.errorIgnoreInvalid", "too many ignore patterns"},
      {"too long before too many", with([&](ErrorOptions& o) {
         // The list now has 52 entries and one of them is too long, so it breaks both limits; the
         // length error must win.
         o.ignore = fiftyOne;
         o.ignore.push_back(p201);
       }),
       "project.errorIgnoreInvalid", "ignore patterns are too long"},
      {"60 entries, 50 distinct", with([&](ErrorOptions& o) { o.ignore = sixty; }), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ErrorOptions o = c.options;
    auto ok = o.Clean();
    // An empty code string starts with the terminating zero, which selects the accepted branch. An
    // empty msg below skips the text check in the same way.
    if (*c.code) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().code, c.code);
      if (*c.msg) {
        EXPECT_EQ(ok.error().msg, c.msg);
      }
    } else {
      EXPECT_TRUE(ok.has_value()) << ok.error().text();
    }
  }
  ErrorOptions max0 = with([](ErrorOptions& o) { o.max_per_session = 0; });
  // The parameter carries the upper limit for use in a message, not the refused value 0.
  EXPECT_EQ(std::get<std::int64_t>(max0.Clean().error().params.at("max")), 100);
}

}  // namespace
}  // namespace tvn
