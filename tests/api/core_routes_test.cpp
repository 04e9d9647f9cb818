/*
 * Calls a live app over a real socket without credentials and pins the answers of known and
 * unknown routes, then the defaults that replace an empty version and a negative report limit.
 */
#include <gtest/gtest.h>

#include "support/live_app.h"

namespace tvn {
namespace {

TEST(CoreRoutes, AnswerOverARealSocket) {
  test::LiveApp app;
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;  // exact body, "" to skip
  };
  // No call carries a token, so GET on the version route is 401, while DELETE on the same path is
  // 404.
  const Case cases[] = {
      {"GET", "/healthz", 200, "{\"ok\":true}\n"},
      {"GET", "/api/v1/version", 401, ""},
      {"DELETE", "/api/v1/version", 404, ""},
      {"OPTIONS", "/api/v1/projects", 404, ""},
      {"GET", "/api/v1/nothing", 404,
       "{\"code\":\"common.unknownRoute\",\"error\":\"unknown API route\"}\n"},
      {"GET", "/api", 301, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    auto res = app.call(c.method, c.target);
    EXPECT_EQ(res.status, c.status);
    if (*c.body) {
      EXPECT_EQ(res.body, c.body);
    }
  }
  auto head = app.call("HEAD", "/healthz");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD announces the length GET would send: 11 characters of JSON plus the line break.
  EXPECT_EQ(head.header("Content-Length"), "12");
}

TEST(CoreRoutes, ConfigDefaultsApply) {
  test::LiveApp app([](Config& c) {
    c.version = "";
    c.reportLimit = -5;
  });
  EXPECT_EQ(app.server().config().version, "dev");
  EXPECT_EQ(app.server().config().reportLimit, 20);
}

}  // namespace
}  // namespace tvn
