// The project guard, CORS answer, preflight, configuration and the two
// scripts over a real socket.
#include <gtest/gtest.h>

#include "api/intake_support.h"
#include "base/embedded.h"

namespace tvn {
namespace {

// Compared with the whole header value, so the order, the commas and the spaces count. The guard
// test asks for x-anything and still expects exactly this text: the list is fixed and does not
// echo the request.
const std::string kAllowHeaders =
    "Content-Type, X-TVN-Tester-Key, X-TVN-Tester-Token, X-TVN-Tester-Id, X-TVN-Tester-Email, "
    "X-TVN-Tester-Sig";

TEST(PublicGuard, KeysOriginsAndPreflights) {
  test::LiveApp app;
  Project p = test::makeProject(app.store(), [](Project& p) {
    p.origins = {"https://shop.example", "http://localhost:3000"};
  });
  Project off = test::makeProject(app.store(), [](Project& p) { p.active = false; });
  Project none = test::makeProject(app.store(), [](Project& p) { p.origins = {}; });
  const std::string key64(64, 'q');
  // The key is written straight into the row to get one of exactly 64 bytes, the longest length
  // the cases expect to be found. p.key has to follow, because the request paths are built from
  // the struct and not from the store.
  testing::run(app.store(),
               "UPDATE projects SET key = '" + key64 + "' WHERE id = " + std::to_string(p.id));
  p.key = key64;
  // One row is one request for the project's configuration. On success code is "", which errorCode
  // has to return for a configuration body and for the empty 204 alike.
  struct Case {
    const char* label;
    const char* method;
    std::string key;
    std::string origin;  // "-" for none
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"listed origin", "GET", p.key, "https://shop.example", 200, ""},
      {"key of exactly 64 bytes is looked up", "OPTIONS", p.key, "https://shop.example", 204, ""},
      {"key of 65 bytes", "GET", p.key + "q", "https://shop.example", 404, "public.projectUnknown"},
      {"unknown key with a forbidden origin", "GET", "nope", "https://evil.example", 404,
       "public.projectUnknown"},
      {"inactive project", "GET", off.key, "https://shop.example", 404, "public.projectUnknown"},
      {"inactive project on preflight", "OPTIONS", off.key, "https://shop.example", 404,
       "public.projectUnknown"},
      {"no origin", "GET", p.key, "-", 403, "public.originNotAllowed"},
      {"origin null", "GET", p.key, "null", 403, "public.originNotAllowed"},
      {"case, default port and slash", "GET", p.key, "HTTPS://Shop.Example:443/", 200, ""},
      {"another port", "GET", p.key, "https://shop.example:8443", 403, "public.originNotAllowed"},
      {"another scheme", "GET", p.key, "http://shop.example", 403, "public.originNotAllowed"},
      {"listed port", "OPTIONS", p.key, "http://localhost:3000", 204, ""},
      {"empty origin list", "GET", none.key, "https://shop.example", 403,
       "public.originNotAllowed"},
      {"preflight of an unlisted origin", "OPTIONS", p.key, "https://evil.example", 403,
       "public.originNotAllowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Sent with the GET rows too. PATCH and x-anything are deliberately not on offer, so a server
    // that copied the request into its answer would fail the comparisons below.
    std::vector<std::string> headers = {"Access-Control-Request-Headers: x-anything",
                                        "Access-Control-Request-Method: PATCH"};
    // "-" leaves the header out altogether, whereas "null" is sent as a literal value, as browsers
    // do for opaque origins. Both end in 403.
    if (c.origin != "-") headers.push_back("Origin: " + c.origin);
    auto res = app.call(c.method, test::reportsPath(c.key, "config"), headers);
    EXPECT_EQ(res.status, c.status) << res.body;
    EXPECT_EQ(test::errorCode(res), c.code);
    // Expected on refusals as well: the answer depends on the Origin header, and a cache without
    // this hint could hand one site's answer to another.
    EXPECT_EQ(res.header("Vary"), "Origin");
    if (c.status >= 400) {
      // Without this header a browser keeps the error body from the page's script.
      EXPECT_FALSE(res.has("Access-Control-Allow-Origin"));
      if (c.status == 403) {
        auto params = boost::json::parse(res.body).at("params");
        // A 403 names the origin exactly as it was sent, or "" when there was none; a 404 carries
        // no params at all.
        EXPECT_EQ(params.at("origin").as_string(), c.origin == "-" ? "" : c.origin);
      } else {
        EXPECT_FALSE(boost::json::parse(res.body).as_object().contains("params"));
      }
      continue;
    }
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), c.origin);  // as sent
    EXPECT_EQ(res.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(res.header("Access-Control-Allow-Headers"), kAllowHeaders);
    EXPECT_EQ(res.header("Access-Control-Max-Age"), "600");
    EXPECT_FALSE(res.has("Access-Control-Allow-Credentials"));
    if (c.status == 204) {
      EXPECT_EQ(res.body, "");
    }
  }
  // The preflight of report submission passes the same guard.
  auto pre = app.call("OPTIONS", test::reportsPath(p.key), {"Origin: https://shop.example"});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(
      app.call("OPTIONS", test::reportsPath(off.key), {"Origin: https://shop.example"}).status,
      404);
}

TEST(PublicConfig, MembersFollowTheSwitches) {
  test::LiveApp app;
  Project bare = test::makeProject(app.store(), [](Project& p) {
    // Clears whatever switches makeProject turned on. claude_review is then set on purpose: the
    // body below still has "features":[], so this switch is not told to the widget.
    p.features = Features{};
    p.features.claude_review = true;
    p.button_color = "#112233";
  });
  Project rich = test::makeProject(app.store(), [](Project& p) {
    p.features.request_ids = true;
    p.features.error_capture = true;
    p.replay = true;
    p.mask_all_text = true;
  });
  auto get = [&](const Project& p) {
    return app.call("GET", test::reportsPath(p.key, "config"), {"Origin: " + test::kSiteOrigin});
  };
  auto a = get(bare);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Cache-Control"), "no-store");
  // A comparison of bytes, so it also holds the alphabetical member order and the closing newline.
  // 5242880 is 5 * 1024 * 1024. The members request_id_headers and error_capture are absent, not
  // null, while their switches are off.
  EXPECT_EQ(a.body,
            "{\"button\":{\"color\":\"#112233\",\"position\":\"bottom-right\",\"text\":\"\"},"
            "\"features\":[],\"mask_all_text\":false,\"max_comment\":10000,"
            "\"max_screenshot\":5242880,\"replay\":false}\n");
  auto b = get(rich);
  ASSERT_EQ(b.status, 200);
  auto v = boost::json::parse(b.body).as_object();
  EXPECT_TRUE(v.contains("request_id_headers"));
  EXPECT_EQ(v.at("request_id_headers").as_array().size(), defaultRequestIDHeaders().size());
  ASSERT_TRUE(v.contains("error_capture"));
  EXPECT_EQ(v.at("error_capture").at("sample_rate").as_int64(), 100);
  EXPECT_EQ(v.at("replay").as_bool(), true);
  EXPECT_EQ(v.at("mask_all_text").as_bool(), true);
  std::vector<std::string> names;
  for (auto& f : v.at("features").as_array()) names.emplace_back(f.as_string());
  // Order matters here: the widget gets the names in the sequence Active() yields.
  EXPECT_EQ(names, rich.features.Active());
  // The six members of the bare answer plus request_id_headers and error_capture.
  EXPECT_EQ(v.size(), 8u);
}

TEST(PublicConfig, StoreWritesReachTheNextRequest) {
  // A write straight through the store, not through the project routes that
  // publish at once, leaves the snapshot behind: the next widget request must
  // see it (rebuilt off the I/O thread), and the one after it is answered from
  // the fresh snapshot.
  test::LiveApp app;
  Project p = test::makeProject(app.store(), [](Project& p) { p.button_color = "#000000"; });
  const std::string where = " WHERE id = " + std::to_string(p.id);
  struct Step {
    const char* label;
    std::string sql;  // "" for none
    const char* method;
    int status;
    const char* color;  // of a configuration answer
  };
  // The steps build on each other, since the row keeps what earlier ones wrote: "active with a new
  // colour" needs the origin listed again two steps before, or it would end in 403 instead of 200.
  const Step steps[] = {
      {"before any change", "", "GET", 200, "#000000"},
      {"colour changed", "UPDATE projects SET button_color = '#abcdef'" + where, "GET", 200,
       "#abcdef"},
      {"origin removed", "UPDATE projects SET origins = '[]'" + where, "OPTIONS", 403, ""},
      {"origin listed again",
       "UPDATE projects SET origins = '[\"" + test::kSiteOrigin + "\"]'" + where, "OPTIONS", 204,
       ""},
      {"deactivated", "UPDATE projects SET active = 0" + where, "GET", 404, ""},
      {"active with a new colour",
       "UPDATE projects SET active = 1, button_color = '#123456'" + where, "GET", 200, "#123456"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.label);
    if (!s.sql.empty()) testing::run(app.store(), s.sql);
    for (int i = 0; i < 2; ++i) {
      auto res =
          app.call(s.method, test::reportsPath(p.key, "config"), {"Origin: " + test::kSiteOrigin});
      // Fatal on purpose: after a wrong status the body may not be a configuration, and the later
      // steps start from this one.
      ASSERT_EQ(res.status, s.status) << res.body;
      if (s.status == 200) {
        EXPECT_EQ(boost::json::parse(res.body).at("button").at("color").as_string(), s.color);
      }
    }
  }
}

TEST(WidgetScripts, ServedToAnyOriginWithoutThePolicy) {
  // static because a span does not own its elements: the array must outlive the app that serves
  // from it. index.html is there so that a fallback to the dashboard page would be possible, which
  // the /replay.js check at the end rules out.
  static const embedded::File tree[] = {
      {"embed.js", "window.x=1;"}, {"screenshot.js", "window.y=2;"}, {"index.html", "<html>"}};
  test::LiveApp app([](Config& c) { c.adminFS = std::span<const embedded::File>(tree); });
  for (auto [path, body] :
       {std::pair{"/embed.js", "window.x=1;"}, {"/screenshot.js", "window.y=2;"}}) {
    SCOPED_TRACE(path);
    auto res = app.call("GET", path, {"Origin: https://anywhere.example"});
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.body, body);
    EXPECT_EQ(res.header("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(res.header("Cache-Control"), "public, max-age=300");
    // The scripts belong to no project, so there is no key and no origin list to consult; a site
    // that is listed nowhere may load them.
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "*");
    EXPECT_FALSE(res.has("Content-Security-Policy"));
    EXPECT_FALSE(res.has("X-Frame-Options"));
    // With nosniff browsers refuse to run a script under a type that is not JavaScript, so this
    // header relies on the Content-Type checked above.
    EXPECT_EQ(res.header("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(res.has("ETag"));
    auto head = app.call("HEAD", path);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
  }
  // A script the build did not produce is missing, never the dashboard page.
  auto missing = app.call("GET", "/replay.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_TRUE(missing.header("Content-Type").starts_with("text/plain"));
}

}  // namespace
}  // namespace tvn
