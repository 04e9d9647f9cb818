/*
 * Checks which handler a method and path reach, when a path is redirected instead, and whether a
 * request may run inline. Most tests share one route table whose handlers write their own names,
 * so the response body shows which pattern won. match() is tested on its own, and serve() for the
 * answers it writes itself.
 */
#include "http/router.h"

#include <gtest/gtest.h>

namespace tvn::http {
namespace {

// The patterns overlap on purpose. A trailing slash takes in everything below it, so "/" catches
// what no other pattern does, while "/mcp" matches that path alone.
Router tableRouter() {
  Router r;
  auto named = [](std::string name) {
    return [name](Response& w, const Request&) { w.write(name); };
  };
  r.handle("GET /healthz", named("health"));
  r.handle("GET /api/v1/version", named("version"));
  r.handle("GET /api/v1/reports/counts", named("reportCounts"));
  r.handle("GET /api/v1/reports/{rid}", named("getReport"));
  r.handle("PATCH /api/v1/reports/{rid}", named("patchReport"));
  r.handle("OPTIONS /api/v1/public/projects/{key}/config", named("preflight"));
  r.handle("/mcp", named("mcp"));
  r.handle("/api/", named("apiFallback"));
  r.handle("/", named("dashboard"));
  return r;
}

TEST(Router, PicksTheMostSpecificPattern) {
  Router r = tableRouter();
  struct Case {
    const char* method;
    const char* path;
    const char* want;  // handler name, or "" for none
    const char* redirect;
  };
  // The method is part of the match: DELETE on the version path skips the GET pattern and lands on
  // "/api/", which is more specific than "/". HEAD is served by GET patterns. "/api" redirects
  // because only "/api/" is registered, and an unclean path redirects to its cleaned form.
  const Case cases[] = {
      {"GET", "/healthz", "health", ""},
      {"HEAD", "/healthz", "health", ""},
      {"POST", "/healthz", "dashboard", ""},
      {"GET", "/api/v1/version", "version", ""},
      {"DELETE", "/api/v1/version", "apiFallback", ""},
      {"GET", "/api/v1/reports/counts", "reportCounts", ""},
      {"GET", "/api/v1/reports/r_abc", "getReport", ""},
      {"PATCH", "/api/v1/reports/r_abc", "patchReport", ""},
      {"PUT", "/api/v1/reports/r_abc", "apiFallback", ""},
      {"OPTIONS", "/api/v1/public/projects/k/config", "preflight", ""},
      {"GET", "/api/v1/public/projects/k/config", "apiFallback", ""},
      {"GET", "/api/v1/nothing", "apiFallback", ""},
      {"GET", "/mcp", "mcp", ""},
      {"POST", "/mcp", "mcp", ""},
      {"GET", "/mcp/anything", "dashboard", ""},
      {"GET", "/", "dashboard", ""},
      {"GET", "/assets/index-1.js", "dashboard", ""},
      {"GET", "/api", "", "/api/"},
      {"GET", "/api/v1/../v1/version", "", "/api/v1/version"},
      {"GET", "//healthz", "", "/healthz"},
      {"GET", "/a/./b/", "", "/a/b/"},
      {"GET", "/api%2Fv1/version", "dashboard", ""},  // one segment "api/v1"
      {"GET", "/healthz/", "dashboard", ""},
      // A Location starting "/\\" or "//" is read by browsers as another host.
      {"GET", "/\\evil.example/.", "", "/%5Cevil.example"},
      {"GET", "/\\/evil.example/.", "", "/%5C/evil.example"},
      {"GET", "/./\\evil.example", "", "/%5Cevil.example"},
      {"GET", "/a/../\\\\evil.example/", "", "/%5C%5Cevil.example/"},
      {"GET", "/%5Cevil.example", "dashboard", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto m = r.match(c.method, c.path, "");
    EXPECT_EQ(m.redirect, c.redirect);
    // A redirect comes without a handler, so there is nothing to run.
    if (*c.want == 0) {
      EXPECT_EQ(m.handler, nullptr);
      continue;
    }
    ASSERT_NE(m.handler, nullptr);
    Response w;
    Request req;
    (*m.handler)(w, req);
    EXPECT_EQ(w.body(), c.want);
  }
}

// A wildcard value is decoded after the path is matched to its segment: a%20b arrives as "a b".
TEST(Router, HandsWildcardsOverDecodedAndKeepsTheQueryOnRedirect) {
  Router r = tableRouter();
  auto m = r.match("GET", "/api/v1/reports/a%20b", "");
  ASSERT_EQ(m.values.size(), 1u);
  EXPECT_EQ(m.values[0].first, "rid");
  EXPECT_EQ(m.values[0].second, "a b");
  EXPECT_EQ(r.match("GET", "/x//y", "q=1").redirect, "/x/y?q=1");
}

TEST(Router, ServeAnswersRedirectsAndNotFound) {
  // A router with no routes is needed here, since the "/" pattern in the shared table would leave
  // nothing unmatched.
  Router empty;
  Request req;
  req.method = "GET";
  req.rawPath = "/nothing";
  Response w;
  empty.serve(w, req);
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "404 page not found\n");

  Router r = tableRouter();
  Request red;
  red.method = "GET";
  red.rawPath = "/api";
  Response w2;
  r.serve(w2, red);
  EXPECT_EQ(w2.status(), 301);
  EXPECT_EQ(w2.header().get("Location"), "/api/");
}

TEST(Router, InlineRunIsDecidedPerRequest) {
  Router r;
  bool ready = false;
  auto noop = [](Response&, const Request&) {};
  r.handle("GET /always", noop, true);
  r.handle("GET /pooled", noop);
  // The lambda captures ready by reference and is asked again for each request, so the same route
  // can change its answer between cases.
  r.handle("GET /when/{key}", noop, Router::InlineWhen([&ready] { return ready; }));
  struct Case {
    const char* path;
    bool ready;
    bool want;
  };
  const Case cases[] = {
      {"/always", false, true}, {"/pooled", true, false},       {"/when/k", false, false},
      {"/when/k", true, true},  {"/nothing/here", false, true},  // the 404 never blocks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.ready ? " ready" : ""));
    ready = c.ready;
    EXPECT_EQ(r.inlineSafe("GET", c.path), c.want);
    // The unmatched path is left out because it has no route whose flag match() could report.
    if (std::string_view(c.path) != "/nothing/here") {
      EXPECT_EQ(r.match("GET", c.path, "").inlineSafe, c.want);
    }
  }
}

}  // namespace
}  // namespace tvn::http
