// Publishing a ticket as a known issue over a real socket: the dashboard's
// PATCH with the public fields and their checks, and the widget's list of the
// tester's page behind the tester check.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "accounts_support.h"
#include "api/intake_support.h"
#include "unit/store_fixture.h"

namespace tvn {
namespace {

using test::codeOf;
using test::kJSON;
using test::kKey;
using test::parse;
using test::with;
namespace bj = boost::json;

// Runs a ticket through the server from both sides: a signed-in account changes it under /api/v1,
// and a tester then asks the project's report routes what is published for a page. SetUp has to
// come first, since it fills the header lists that the later calls send. The tester's answer is
// boiled down to one string, so each change to the ticket can be followed by a single comparison.
class KnownIssuesAPI : public ::testing::Test {
 protected:
  // The project is created inside the store of app_, so app_ has to stay declared before project_;
  // members are initialised in that order.
  KnownIssuesAPI()
      : project_(test::makeProject(app_.store(), [](Project& p) {
          p.features.tester_feedback = true;
          p.features.known_issues = true;
        })) {}

  void SetUp() override {
    auto ann = app_.store().CreateUser("ann", "password1");
    ASSERT_TRUE(ann);
    ann_ = {test::sessionFor(app_.store(), ann->id), "X-TVN-CSRF: 1"};
    // The tester key travels in the body here. The token that comes back joins it in the headers
    // of the later list requests.
    auto res = widget("POST", "tester", {}, R"({"tester_key":")" + kKey + "\"}");
    ASSERT_EQ(res.status, 200) << res.body;
    tester_ = {"X-TVN-Tester-Key: " + kKey,
               "X-TVN-Tester-Token: " + std::string(parse(res).at("tester_token").as_string())};
  }

  test::RawResponse dashboard(std::string_view method, const std::string& path,
                              const std::string& body = "") {
    return app_.call(method, "/api/v1" + path, with(ann_, kJSON), body);
  }
  // The headers are taken by value, so adding Origin here does not grow the tester_ list that
  // known() passes in again and again.
  test::RawResponse widget(std::string_view method, const std::string& what,
                           std::vector<std::string> headers = {}, const std::string& body = "") {
    headers.push_back("Origin: " + test::kSiteOrigin);
    if (!body.empty()) headers.push_back("Content-Type: application/json");
    return app_.call(method, test::reportsPath(project_.key, what), headers, body);
  }
  // The ids of the known issues the widget lists for the page.
  std::string known(const std::string& page) {
    auto res = widget("GET", "known?path=" + page, tester_);
    // A failure becomes its status and error code as text, so it cannot pass for an empty list in
    // a comparison.
    if (res.status != 200) return std::to_string(res.status) + " " + codeOf(res);
    std::string ids;
    // The parsed value needs a name: the loop walks an array inside it, and a temporary would be
    // gone before the first step.
    const bj::value body = parse(res);
    // What gets joined is the title as JSON text, quotes included. An issue with a blank title
    // would still show as a pair of quotes and not look like no issue.
    for (const bj::value& i : body.at("issues").as_array())
      ids += (ids.empty() ? "" : ",") + bj::serialize(i.at("title"));
    return ids;
  }

  test::LiveApp app_;
  Project project_;
  std::vector<std::string> ann_, tester_;
};

TEST_F(KnownIssuesAPI, PublishedTicketShowsOnItsPages) {
  auto res = dashboard("POST", "/tickets",
                       R"({"project_id":)" + std::to_string(project_.id) + R"(,"title":"Cart"})");
  ASSERT_EQ(res.status, 201) << res.body;
  const std::string id = std::to_string(parse(res).at("id").as_int64());
  EXPECT_EQ(known("/cart"), "");

  // Refused changes leave the ticket unpublished.
  const struct {
    // A std::string and not a plain pointer, because the last body is built at run time with 2001
    // letters.
    std::string body;
    std::string code;
  } refused[] = {
      {R"({"public":true})", "ticket.publicTitleRequired"},
      {R"({"public":true,"public_title":"x","public_paths":["/a b"]})",
       "ticket.publicPathsInvalid"},
      {R"({"public_description":")" + std::string(2001, 'd') + "\"}",
       "ticket.publicDescriptionTooLong"},
  };
  // The last body does not mention public at all, so the length check also holds for a ticket that
  // is not being published.
  for (const auto& r : refused) {
    res = dashboard("PATCH", "/tickets/" + id, r.body);
    EXPECT_EQ(res.status, 400) << r.body;
    EXPECT_EQ(codeOf(res), r.code) << r.body;
  }

  // The title loses its outer spaces. The full address drops host and query and becomes /cart/,
  // the same as the second entry, so one path is left of the two.
  res = dashboard("PATCH", "/tickets/" + id,
                  R"({"public":true,"public_title":" Paying fails ","public_description":"soon",)"
                  R"("public_paths":["https://shop.example/cart/?ref=1","/cart/"]})");
  ASSERT_EQ(res.status, 200) << res.body;
  bj::value t = parse(res);
  EXPECT_EQ(t.at("public"), true);
  EXPECT_EQ(t.at("public_title"), "Paying fails");
  EXPECT_EQ(t.at("public_paths"), bj::parse(R"(["/cart/"])"));
  // The stored path ends in a slash and the page asked for does not; they still match. The next
  // line shows that a query on the page makes no difference either.
  EXPECT_EQ(known("/cart"), "\"Paying fails\"");
  EXPECT_EQ(known("/cart/?step=2"), "\"Paying fails\"");
  EXPECT_EQ(known("/home"), "");

  // Done or unpublished, it leaves the widget.
  ASSERT_EQ(dashboard("PATCH", "/tickets/" + id, R"({"column":"done"})").status, 200);
  EXPECT_EQ(known("/cart"), "");
  // Moving the ticket out of done brings the issue back without sending public again, so the
  // column hides it and leaves the published state alone.
  ASSERT_EQ(dashboard("PATCH", "/tickets/" + id, R"({"column":"test"})").status, 200);
  EXPECT_EQ(known("/cart"), "\"Paying fails\"");
  ASSERT_EQ(dashboard("PATCH", "/tickets/" + id, R"({"public":false})").status, 200);
  EXPECT_EQ(known("/cart"), "");
}

}  // namespace
}  // namespace tvn
