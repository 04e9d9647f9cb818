#pragma once
// The set-up the dashboard route tests share: the live app at a fixed clock and
// its callers, signed-in accounts and API tokens. Each fixture adds its own rows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "accounts_support.h"
#include "support/live_app.h"

namespace tvn::test {

inline constexpr std::int64_t kNow = 1700000000;

// The report id for a letter: "r_aaaaaaaaaaaaaaa" + c.
inline std::string rid(char c) { return "r_aaaaaaaaaaaaaaa" + std::string(1, c); }

class DashboardAPI : public ::testing::Test {
 protected:
  DashboardAPI()
      : app_([](Config& c) {
          c.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
        }) {}

  // Creates ann (and bob when asked), each signed in with the CSRF header, a
  // read-only token of ann's and a write token. Call through ASSERT_NO_FATAL_FAILURE.
  void signIn(bool withBob) {
    auto ann = app_.store().CreateUser("ann", "password1");
    ASSERT_TRUE(ann);
    annID_ = ann->id;
    ann_ = {sessionFor(app_.store(), ann->id), "X-TVN-CSRF: 1"};
    if (withBob) {
      auto bob = app_.store().CreateUser("bob", "password1");
      ASSERT_TRUE(bob);
      bobID_ = bob->id;
      bob_ = {sessionFor(app_.store(), bob->id), "X-TVN-CSRF: 1"};
    }
    readToken_ = {bearerFor(app_.store(), "ro", false, ann->id)};
    writeToken_ = {bearerFor(app_.store(), "ci", true)};
  }

  // A request as the caller; a body goes as JSON.
  RawResponse call(std::string_view method, std::string_view target,
                   const std::vector<std::string>& caller, std::string_view body = {}) {
    return app_.call(method, target, body.empty() ? caller : with(kJSON, caller), body);
  }

  LiveApp app_;
  std::int64_t annID_ = 0, bobID_ = 0;
  std::vector<std::string> ann_, bob_, readToken_, writeToken_;
};

}  // namespace tvn::test
