/*
 * Covers listing, creating and updating projects and the embed code, with exact answers. Calls go
 * through the tools, and the store is read afterwards to confirm what was saved, who is named in
 * the history and that refused calls left nothing behind. Expected texts take IDs, keys and
 * default lists from the stored project or the program, so they hold when those values differ.
 */
#include <gtest/gtest.h>

#include "unit/server/assistant/assistant_fixture.h"

namespace tvn::testing {
namespace {

namespace bj = boost::json;

class ProjectTools : public AssistantFixture {};

TEST_F(ProjectTools, ListProjects) {
  // Without projects the answer is an empty list, not null.
  EXPECT_EQ(ok("list_projects"), "{\n \"projects\": []\n}");
  // Switches off the three features that are on for the other project and switches on
  // claude_review. The expected list for this project is still empty, so that feature is not shown
  // in it.
  Project a = project(
      "beta", ProjectInput{.features = std::map<std::string, bool>{{"annotate", false},
                                                                   {"request_ids", false},
                                                                   {"tester_feedback", false},
                                                                   {"claude_review", true}}});
  // Created second but expected first, which shows that the list is ordered by name and not by
  // creation. The inactive project is listed too.
  Project b = project("Alpha", ProjectInput{.active = false});
  report(b, kToolClock);
  EXPECT_EQ(ok("list_projects"), R"({
 "projects": [
  {
   "active": false,
   "features": [
    "annotate",
    "request_ids",
    "tester_feedback"
   ],
   "id": )" + std::to_string(b.id) + R"(,
   "name": "Alpha",
   "reports": 1
  },
  {
   "active": true,
   "features": [],
   "id": )" + std::to_string(a.id) + R"(,
   "name": "beta",
   "reports": 0
  }
 ]
})");
}

TEST_F(ProjectTools, CreateProjectWithOnlyANameTakesTheDefaults) {
  std::string got = ok("create_project", {{"name", "Shop"}});
  auto stored = store_->ListProjects();
  ASSERT_TRUE(stored && stored->size() == 1);
  const Project& p = stored->front();
  // Compares the full summary, so a new setting or a changed default has to be entered here. The
  // keys inside error_options and features keep a fixed order of their own, while those around
  // them are alphabetical.
  EXPECT_EQ(
      got, R"({
 "next": "call get_embed_code to embed the widget",
 "project": {
  "active": true,
  "button": {
   "color": "",
   "position": "bottom-right",
   "text": ""
  },
  "error_options": {
   "requests": true,
   "requests_4xx": false,
   "console": false,
   "sample_rate": 100,
   "max_per_session": 10,
   "ignore": [)" +
               [] {
                 // Builds the expected lines from the program's own default list, so the test
                 // follows changes to it. The comma goes before every entry but the first, and
                 // serializing adds the quotes and escapes a pattern needs.
                 std::string s;
                 for (const auto& i : defaultErrorIgnore())
                   s += std::string(s.empty() ? "" : ",") + "\n    " + bj::serialize(bj::value(i));
                 return s;
               }() +
               R"(
   ]
  },
  "features": {
   "annotate": true,
   "request_ids": true,
   "traceparent": false,
   "tester_feedback": true,
   "tester_email": false,
   "test_tasks": false,
   "error_capture": false,
   "known_issues": false,
   "claude_review": false
  },
  "id": )" + std::to_string(p.id) +
               R"(,
  "identify_signed": false,
  "key": ")" + p.key +
               R"(",
  "log_link": "",
  "mask_all_text": false,
  "name": "Shop",
  "origins": [],
  "replay": false,
  "request_id_headers": [)" +
               [] {
                 // Same scheme for the header names, which are put in quotes as they are, one
                 // level less indented.
                 std::string s;
                 for (const auto& h : defaultRequestIDHeaders())
                   s += std::string(s.empty() ? "" : ",") + "\n   \"" + h + "\"";
                 return s;
               }() +
               R"(
  ],
  "retention_days": 90,
  "sourcemap_keep": 10
 }
})");
  // Creating a project is itself a change in the history, recorded under the token's name.
  auto history = store_->ListProjectHistory(p.id, 10);
  ASSERT_TRUE(history && history->size() == 1);
  EXPECT_EQ(history->front().author, "Token: ci");
  EXPECT_EQ(history->front().field, "created");
}

TEST_F(ProjectTools, ErrorOptionsAreMergedOverTheBase) {
  // Just one option is given; the others must come from the defaults, including the complete
  // ignore list.
  auto created =
      bj::parse(ok("create_project", {{"name", "Shop"}, {"error_options", {{"console", true}}}}));
  const auto& eo = created.at("project").at("error_options");
  EXPECT_EQ(eo.at("requests"), true);
  EXPECT_EQ(eo.at("requests_4xx"), false);
  EXPECT_EQ(eo.at("console"), true);
  EXPECT_EQ(eo.at("sample_rate"), 100);
  EXPECT_EQ(eo.at("ignore").as_array().size(), defaultErrorIgnore().size());
  const std::int64_t id = created.at("project").at("id").as_int64();

  // On an update the base is what is stored, not the defaults: console stays true from the
  // creation above. The list is replaced as a whole, so an empty one clears it and is not taken as
  // missing.
  auto updated = bj::parse(
      ok("update_project", {{"project_id", id}, {"error_options", {{"ignore", bj::array{}}}}}));
  EXPECT_EQ(
      bj::serialize(updated.at("project").at("error_options")),
      R"({"requests":true,"requests_4xx":false,"console":true,"sample_rate":100,"max_per_session":10,"ignore":[]})");
}

TEST_F(ProjectTools, UpdateProjectRecordsTheTokenPerChange) {
  Project p = project("Shop");
  // The later checks compare with this size because creating the project may already have written
  // entries.
  auto before = store_->ListProjectHistory(p.id, 50);
  ASSERT_TRUE(before);
  // Nothing given: the summary again, no history entry.
  auto same = bj::parse(ok("update_project", {{"project_id", p.id}}));
  EXPECT_EQ(same.at("project").at("name"), "Shop");
  EXPECT_EQ(store_->ListProjectHistory(p.id, 50)->size(), before->size());

  // A null name counts as not given, so the project keeps its name and the call adds a single
  // history entry, for the feature.
  auto changed = bj::parse(
      ok("update_project",
         {{"project_id", p.id}, {"features", {{"tester_email", true}}}, {"name", nullptr}}));
  EXPECT_EQ(changed.at("project").at("features").at("tester_email"), true);
  // Features are merged one by one: naming tester_email leaves annotate on.
  EXPECT_EQ(changed.at("project").at("features").at("annotate"), true);
  auto after = store_->ListProjectHistory(p.id, 50);
  ASSERT_EQ(after->size(), before->size() + 1);
  // The newest entry comes first, so the front is the change just made.
  EXPECT_EQ(after->front().author, "Token: ci");
}

TEST_F(ProjectTools, ProjectToolErrors) {
  Project p = project("Shop");
  struct Case {
    const char* label;
    const char* tool;
    bj::object args;
    std::string want;
  };
  // A blank name gives a different text on create than on update, where the limit is named as
  // well. The long name has 101 characters, one over the limit of 100.
  const Case cases[] = {
      {"create without name", "create_project", {}, "project.nameRequired: name required"},
      {"create with blanks",
       "create_project",
       {{"name", "  "}},
       "project.nameRequired: name required"},
      {"create, name too long",
       "create_project",
       {{"name", std::string(101, 'n')}},
       "project.nameRequired: name required (max 100 characters)"},
      {"create, taken name",
       "create_project",
       {{"name", "Shop"}},
       "project.nameTaken: a project with this name already exists"},
      {"update, blank name",
       "update_project",
       {{"project_id", p.id}, {"name", " "}},
       "project.nameRequired: name required (max 100 characters)"},
      {"update, missing project",
       "update_project",
       {{"project_id", p.id + 9}},
       "common.notFound: not found"},
      {"embed, missing project",
       "get_embed_code",
       {{"project_id", p.id + 9}},
       "common.notFound: not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fails(c.tool, c.args), c.want);
  }
  // Only the start of the text is checked, so the wording after the error code may change without
  // breaking the test.
  std::string unknown =
      fails("update_project", {{"project_id", p.id}, {"features", {{"teleport", true}}}});
  EXPECT_TRUE(unknown.starts_with("project.featureUnknown: ")) << unknown;
  // Neither the blank name nor the unknown feature has touched the stored project.
  EXPECT_EQ(store_->GetProject(p.id)->name, "Shop");
  for (const char* tool : {"create_project", "update_project"}) {
    bj::object args{{"name", "X"}};
    // An update has to say which project it means; a create has none yet.
    if (tool == std::string("update_project")) args["project_id"] = p.id;
    ToolAnswer a = call(tool, args, true, false);
    EXPECT_TRUE(a.isError);
    EXPECT_EQ(a.text, "auth.readOnlyToken: this token can only read");
  }
  // Still the one project from the start, so none of the refused creates was stored.
  EXPECT_EQ(store_->ListProjects()->size(), 1u);
}

TEST_F(ProjectTools, EmbedCode) {
  // The quotes in the name check the escaping in the heading, where they must appear with a
  // backslash.
  Project p =
      project("Shop \"A\"", ProjectInput{.origins = std::vector<std::string>{
                                             "https://shop.example.com", "https://b.example.com"}});
  const std::string head =
      "Embed Talvenor for project \"Shop \\\"A\\\"\" (ID " + std::to_string(p.id) +
      "). Put both parts into <head>, the placeholder first; the script tag without defer catches "
      "early errors.\n\n"
      "<script>\n"
      "  window.Talvenor = window.Talvenor || { q: [], identify(u) { this.q.push([\"identify\", "
      "u]) }, setRelease(r) { this.q.push([\"setRelease\", r]) }, open() { this.q.push([\"open\"]) "
      "} };\n"
      "  // optional: signed-in user and release (must match the source map uploads)\n";
  // The fixture's public address ends in a slash and the script address must still have just one
  // before embed.js. The sample release is the fixed clock to the minute. The script tag carries
  // the project's key, not its ID.
  EXPECT_EQ(ok("get_embed_code", {{"project_id", p.id}}),
            head +
                "  Talvenor.identify({ id: \"…\", name: \"Robin Example\", email: "
                "\"robin@example.com\" });\n"
                "  Talvenor.setRelease(\"2026-11-10T10:00\");\n"
                "</script>\n"
                "<script src=\"https://fb.example.org/embed.js\" data-project=\"" +
                p.key +
                "\"></script>\n\n"
                "Allowed origins: https://shop.example.com, https://b.example.com – the page must "
                "run on one of them.\n");

  // Inactive, without origins and, after the next line, with a secret: the three states that each
  // add a notice to the text.
  Project q = project("Hidden", ProjectInput{.active = false});
  // Set by SQL, and having a secret is what turns the signature field and its notice on.
  run(*store_, "UPDATE projects SET identify_secret = 'x' WHERE id = " + std::to_string(q.id));
  std::string text = ok("get_embed_code", {{"project_id", q.id}});
  SCOPED_TRACE(text);
  // The hint stands inside a quoted string of the snippet, so its own quotes and the \n must
  // arrive escaped. The C++ literal escapes them once more.
  EXPECT_NE(text.find("email: \"robin@example.com\", signature: \"<HMAC-SHA256 of id + "
                      "\\\"\\\\n\\\" + email, hex, computed in your backend>\" });\n"),
            std::string::npos);
  // Pins the order of the notices, origins first, then signing, then the inactive state, and that
  // nothing follows them.
  EXPECT_TRUE(text.ends_with(
      "\n\nWarning: the project has no allowed origins yet – the widget stays hidden until the "
      "page's origin is added (update_project origins).\n"
      "Signed identify is on: identify only counts with a valid signature (the secret is shown to "
      "signed-in accounts in the dashboard, never via MCP).\n"
      "Note: the project is inactive – the widget does not appear until it is activated.\n"));
}

// A fixture without a public address. The override takes effect because the base class asks for
// the address in SetUp, which runs once the object is fully constructed.
class NoPublicURL : public AssistantFixture {
  std::string publicURL() const override { return ""; }
};

TEST_F(NoPublicURL, EmbedCodeNamesTheMissingAddressWithoutItsCode) {
  Project p = project("Shop");
  // Unlike the other errors in these tests, this text has no code and colon in front.
  EXPECT_EQ(
      fails("get_embed_code", {{"project_id", p.id}}),
      "the instance address for links is unknown – set TVN_PUBLIC_URL or open the dashboard once");
}

}  // namespace
}  // namespace tvn::testing
