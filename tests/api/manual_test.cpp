// The manual's two routes over a real socket, on the chapters built into the
// program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts_support.h"

namespace tvn {
namespace {

using test::codeOf;
using test::parse;
namespace bj = boost::json;

// The token is read-only, which is all these routes ask for. It is sent by get(); tests about
// other callers use app_ directly.
class ManualAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ro = app_.store().CreateAPIToken("reader", false, 0);
    ASSERT_TRUE(ro);
    token_ = {"Authorization: Bearer " + ro->secret};
  }
  test::RawResponse get(const std::string& target) { return app_.call("GET", target, token_); }

  test::LiveApp app_;
  std::vector<std::string> token_;
};

TEST_F(ManualAPI, ListFallsBackToEnglishForUnknownLanguages) {
  // The match is exact: upper case or a leading blank already makes a language unknown. The values
  // with an encoded slash would form a path once decoded, and they too end at English with a 200
  // instead of an error.
  for (const char* q : {"", "?lang=", "?lang=pt", "?lang=DE", "?lang=..%2Fmanual-de",
                        "?lang=de%2F..", "?lang=%20de"}) {
    auto res = get(std::string("/api/v1/docs") + q);
    ASSERT_EQ(res.status, 200) << q;
    auto v = parse(res);
    EXPECT_EQ(v.at("lang").as_string(), "en") << q;
    const bj::array& chapters = v.at("chapters").as_array();
    // Fatal, because the last chapter is read by its index 11 below.
    ASSERT_EQ(chapters.size(), 12u) << q;
    EXPECT_EQ(chapters[0].at("name").as_string(), "introduction");
    EXPECT_EQ(chapters[0].at("title").as_string(), "Introduction");
    EXPECT_EQ(chapters[11].at("name").as_string(), "mcp");
  }
}

TEST_F(ManualAPI, ListInALanguageInChapterOrderWithSortedMembers) {
  auto res = get("/api/v1/docs?lang=de");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
  // The raw text is compared because parsing would hide the layout: chapters comes before lang,
  // name before title, and a line feed ends the body.
  EXPECT_TRUE(res.body.starts_with(R"({"chapters":[{"name":"introduction","title":"Einführung"},)"))
      << res.body.substr(0, 120);
  EXPECT_TRUE(res.body.ends_with(R"("}],"lang":"de"})"
                                 "\n"));
  std::vector<std::string> names;
  // The parsed value needs a name of its own. In a range-for over a member of a temporary, the
  // temporary could be gone before the first pass.
  const bj::value list = parse(res);
  for (const bj::value& c : list.at("chapters").as_array())
    names.emplace_back(c.at("name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"introduction", "installation", "accounts", "projects",
                                             "widget", "inbox", "tickets", "tasks", "errors",
                                             "releases", "api", "mcp"}));
}

TEST_F(ManualAPI, ChapterRenderedWithItsAnchors) {
  // The German case gives only the opening tag, so its heading text is left open; the English ones
  // compare the whole heading. The unknown language xx shows that a single chapter falls back as
  // the list does.
  struct Case {
    const char* target;
    const char* lang;
    const char* name;
    const char* heading;
  } cases[] = {
      {"/api/v1/docs/api?lang=de", "de", "api", R"(<h2 id="auth">)"},
      {"/api/v1/docs/mcp", "en", "mcp", R"(<h2 id="rights">Rights</h2>)"},
      {"/api/v1/docs/introduction?lang=xx", "en", "introduction",
       R"(<h1 id="introduction">Introduction</h1>)"},
  };
  for (const Case& c : cases) {
    auto res = get(c.target);
    ASSERT_EQ(res.status, 200) << c.target;
    auto v = parse(res);
    EXPECT_EQ(v.at("lang").as_string(), c.lang);
    EXPECT_EQ(v.at("name").as_string(), c.name);
    std::string html(v.at("html").as_string());
    EXPECT_NE(html.find(c.heading), std::string::npos) << c.target << "\n" << html.substr(0, 300);
    EXPECT_EQ(html.find("{#"), std::string::npos) << "attribute blocks stay out of the page";
  }
}

TEST_F(ManualAPI, NamesThatAreNoChaptersAre404NeverAFile) {
  // Neither a numbered file name, another case, an extension nor an encoded path stands for a
  // chapter; only the exact listed name does.
  for (const char* name :
       {"11-api", "API", "api.md", "..%2Fmanual-en%2F11-api.md", "manual-en%2F11-api.md", "nope"}) {
    auto res = get(std::string("/api/v1/docs/") + name);
    EXPECT_EQ(res.status, 404) << name;
    EXPECT_EQ(codeOf(res), "common.notFound") << name << " " << res.body;
    // A Markdown heading marker in the body would mean that chapter source got into the error
    // answer.
    EXPECT_EQ(res.body.find("# "), std::string::npos) << "no chapter text";
  }
}

TEST_F(ManualAPI, ReadAccessForTokensAndSessionsOnly) {
  EXPECT_EQ(app_.call("GET", "/api/v1/docs").status, 401);
  EXPECT_EQ(app_.call("GET", "/api/v1/docs/api").status, 401);
  auto ann = app_.store().CreateUser("ann", "password1");
  ASSERT_TRUE(ann);
  // The session header alone is enough here, as reading needs no CSRF header.
  auto res = app_.call("GET", "/api/v1/docs/api", {test::sessionFor(app_.store(), ann->id)});
  EXPECT_EQ(res.status, 200);
}

}  // namespace
}  // namespace tvn
