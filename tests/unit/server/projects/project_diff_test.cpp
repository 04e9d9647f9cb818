/*
 * Covers what is recorded when a project is edited and how an edit request reaches the project.
 * diffProject compares two Project values and yields field, old and new text in a fixed order; the
 * tests flatten that into Entry values and compare whole lists, so a missing, extra or misplaced
 * change fails. ProjectInput is decoded from JSON first and then applied to an existing project,
 * and both steps can fail separately.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/bind.h"
#include "server/projects/projects.h"

namespace tvn {
namespace {

// Equality lets whole vectors be compared at once, and the stream operator makes a mismatch
// readable in the test output.
struct Entry {
  std::string field, from, to;
  friend bool operator==(const Entry&, const Entry&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << e.field << ": \"" << e.from << "\" -> \"" << e.to << "\"";
  }
};

// Keeps the order diffProject returns, so comparisons against a list check the order too.
std::vector<Entry> entries(const Project& before, const Project& after) {
  std::vector<Entry> out;
  for (const ProjectChange& c : diffProject(before, after)) out.push_back({c.field, c.from, c.to});
  return out;
}

// Each call builds a fresh project, so a test can change one copy and compare it with an untouched
// one. Three origins leave room for removing, replacing and reordering.
Project base() {
  Project p = newProject();
  p.name = "Shop";
  p.origins = {"https://a.example", "https://b.example", "https://c.example"};
  return p;
}

TEST(DiffProject, ListFields) {
  struct Case {
    const char* label;
    std::vector<std::string> origins;
    std::vector<Entry> want;
  };
  const Case cases[] = {
      {"reorder only", {"https://c.example", "https://a.example", "https://b.example"}, {}},
      {"one replaced",
       {"https://a.example", "https://d.example", "https://c.example"},
       {{"origins", "https://b.example", "https://d.example"}}},
      {"two removed",
       {"https://b.example"},
       {{"origins", "https://a.example, https://c.example", ""}}},
      {"two added",
       {"https://a.example", "https://b.example", "https://c.example", "https://e.example",
        "https://d.example"},
       {{"origins", "", "https://e.example, https://d.example"}}},
      {"all gone",
       {},
       {{"origins", "https://a.example, https://b.example, https://c.example", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Project after = base();
    after.origins = c.origins;
    EXPECT_EQ(entries(base(), after), c.want);
  }

  // traceparent and X-Request-Id are among the defaults and stay, so neither side mentions them.
  // The six defaults that were dropped form the old text and x-my-id the new one.
  Project headers = base();
  headers.request_id_headers = {"traceparent", "X-Request-Id", "x-my-id"};
  EXPECT_EQ(entries(base(), headers),
            (std::vector<Entry>{{"request_id_headers",
                                 "X-Correlation-Id, X-Trace-Id, CF-Ray, X-Amzn-Trace-Id, "
                                 "X-Vercel-Id, Fly-Request-Id",
                                 "x-my-id"}}));

  // Five of these are the defaults in another order; "Script error" is the one addition, so the
  // old side is empty.
  Project ignore = base();
  ignore.error_options.ignore = {"moz-extension://",    "Script error",
                                 "ResizeObserver loop", "chrome-extension://",
                                 "safari-extension://", "safari-web-extension://"};
  EXPECT_EQ(entries(base(), ignore),
            (std::vector<Entry>{{"error_options.ignore", "", "Script error"}}));
}

// The fields are assigned in exactly the reverse of the expected order, so the result can only
// come from the order diffProject itself uses. Numbers and booleans appear as plain text, for
// instance "90" -> "0".
TEST(DiffProject, EveryFieldInOrder) {
  Project after = base();
  after.sourcemap_keep = 0;
  after.error_options.sample_rate = 50;
  after.error_options.requests_4xx = true;
  after.log_link = "https://l.example/{id}";
  after.features.traceparent = true;
  after.features.annotate = false;
  // Changed here as well, yet absent from the expected list: 16 assignments give 15 entries.
  after.features.claude_review = true;
  after.mask_all_text = true;
  after.replay = true;
  after.retention_days = 0;
  after.button_text = "Help";
  after.button_color = "#aabbcc";
  after.button_position = "bottom-left";
  after.active = false;
  after.origins.pop_back();
  after.name = "Store";
  EXPECT_EQ(entries(base(), after), (std::vector<Entry>{
                                        {"name", "Shop", "Store"},
                                        {"origins", "https://c.example", ""},
                                        {"active", "true", "false"},
                                        {"button_position", "bottom-right", "bottom-left"},
                                        {"button_color", "", "#aabbcc"},
                                        {"button_text", "", "Help"},
                                        {"retention_days", "90", "0"},
                                        {"replay", "false", "true"},
                                        {"mask_all_text", "false", "true"},
                                        {"features.annotate", "true", "false"},
                                        {"features.traceparent", "false", "true"},
                                        {"log_link", "", "https://l.example/{id}"},
                                        {"error_options.requests_4xx", "false", "true"},
                                        {"error_options.sample_rate", "100", "50"},
                                        {"sourcemap_keep", "10", "0"},
                                    }));
}

TEST(DiffProject, ClaudeReviewIsNeverRecorded) {
  Project after = base();
  after.features.claude_review = true;
  // Both directions are compared, so neither switching it on nor switching it off leaves an entry.
  EXPECT_TRUE(diffProject(base(), after).empty());
  EXPECT_TRUE(diffProject(after, base()).empty());
  EXPECT_TRUE(diffProject(base(), base()).empty());
}

TEST(ProjectInput, AppliesOnlyWhatWasSent) {
  struct Case {
    const char* body;
    void (*check)(const Project&);
    // Receives the project after apply; it may be null when code is set, because the failing
    // branch never calls it.
    const char* code;  // apply's failure, "" = none
  };
  // A null member behaves like a missing one and leaves the project's value alone, whereas an
  // empty list, false or a number is a real value and is written. Project member names match in
  // any case, as "NAME" shows, but feature names must match exactly: "Traceparent" is unknown.
  const Case cases[] = {
      {"{}", [](const Project& p) { EXPECT_EQ(p.origins.size(), 3u); }, ""},
      {"{\"name\":null,\"origins\":null,\"features\":null}",
       [](const Project& p) {
         EXPECT_EQ(p.name, "Shop");
         EXPECT_EQ(p.origins.size(), 3u);
         EXPECT_EQ(p.features, defaultFeatures());
       },
       ""},
      {"{\"features\":{\"traceparent\":true}}",
       [](const Project& p) {
         Features want = defaultFeatures();
         want.traceparent = true;
         EXPECT_EQ(p.features, want);
       },
       ""},
      {"{\"features\":{\"Traceparent\":true},\"name\":\"x\"}", nullptr, "project.featureUnknown"},
      // A partial error_options replaces the whole record: the rest is zero.
      {"{\"error_options\":{\"sample_rate\":50}}",
       [](const Project& p) {
         EXPECT_EQ(p.error_options.sample_rate, 50);
         EXPECT_EQ(p.error_options.max_per_session, 0);
         EXPECT_FALSE(p.error_options.requests);
         EXPECT_TRUE(p.error_options.ignore.empty());
       },
       ""},
      {"{\"NAME\":\"Other\",\"origins\":[],\"retention_days\":7,\"active\":false}",
       [](const Project& p) {
         EXPECT_EQ(p.name, "Other");
         EXPECT_TRUE(p.origins.empty());
         EXPECT_EQ(p.retention_days, 7);
         EXPECT_FALSE(p.active);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ProjectInput in;
    auto bound = json::decodeInto(c.body, in);
    // Decoding succeeds for each body here, even the one with the unknown feature; that error
    // comes from apply.
    ASSERT_TRUE(bound.has_value()) << bound.error();
    Project p = base();
    auto ok = in.apply(p);
    if (*c.code) {
      ASSERT_FALSE(ok.has_value());
      EXPECT_EQ(ok.error().code, c.code);
    } else {
      ASSERT_TRUE(ok.has_value());
      c.check(p);
    }
  }
}

// Strings come out bare, with neither surrounding quotes nor escapes, and null becomes empty text.
TEST(JsonText, Forms) {
  EXPECT_EQ(jsonText(nullptr), "");
  EXPECT_EQ(jsonText("a \"b\""), "a \"b\"");
  EXPECT_EQ(jsonText(true), "true");
  EXPECT_EQ(jsonText(100), "100");
}

}  // namespace
}  // namespace tvn
